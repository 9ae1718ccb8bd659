// A fast reader for the session file form of a Project, built on simdjson's
// DOM parser: the record is made straight from simdjson's document, without
// a generic value tree.
//
// It answers only where its answer is certain to be the reference reader's
// (parse_project in model.h, on nlohmann's SAX parser). It defers, returning
// nothing, on everything else: any syntax simdjson rejects, a byte-order
// mark, nesting deeper than simdjson's limit (set no deeper than
// kMaxJsonDepth), a known key twice in one record, a missing required field,
// a value of the wrong type, an integer outside 0..4294967295, "-0" in an
// integer field. parse_project then reads the text with the reference
// reader, which produces the error message or the record.
//
// Thread: any; each thread keeps its own parser buffers.
#pragma once

#include <optional>
#include <string_view>

#include "model/model.h"

namespace tessavane {

// The Project the reference reader would give for `text`, or nothing when
// the fast reader defers (see above).
std::optional<Project> read_project_fast(std::string_view text);

}  // namespace tessavane
