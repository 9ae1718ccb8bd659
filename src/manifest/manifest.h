// The scanner's manifest: which broadcast to search and which asset files to
// look for in it.
//
// Form: {"assets":[{"displayName","id","mediatype","path"},...],"broadcast":path}
// written compact (no white space, no final line break), UTF-8 as is, only the
// escapes JSON requires. One entry per asset that is "ready" and has a local
// path, in the session's order; nothing else of the session goes in.
//
// Thread: any; these functions touch no shared state.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "model/model.h"
#include "util/result.h"

namespace tessavane {

// Errors: "no broadcast file selected" when the session has no broadcast.
Result<nlohmann::ordered_json> build_manifest(const Project& project);

// The manifest's compact text.
std::string manifest_text(const nlohmann::ordered_json& manifest);

// `session_dir`/manifest.json.
std::filesystem::path manifest_path(const std::filesystem::path& session_dir);

// Writes the manifest's compact text to `path` in place (no temporary file),
// replacing an existing file. Does not create the directory.
// Errors: the operating system's text, e.g. "No such file or directory".
Status write_manifest(const std::filesystem::path& path, const nlohmann::ordered_json& manifest);

}  // namespace tessavane
