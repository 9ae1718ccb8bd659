// The pre-scan check of a session's media files: which of the assets that
// the next scan would look for cannot be read, and why.
//
// Thread: the request thread. Takes the session-list lock only to copy the
// assets; the file system is looked at without any lock. Changes nothing:
// an asset's stored status stays as it is, since a file that comes back
// (a drive mounted again, a file restored) is usable at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "util/result.h"

namespace tessavane {

struct AssetProblem {
  std::string id;       // the asset's id
  std::string problem;  // one of the texts of file_problem
};

// Why the media file at `path` cannot be scanned, or nothing when it is a
// non-empty regular file that can be opened for reading. Texts: "not an
// absolute path", "file not found", "not a regular file", "empty file",
// "cannot be read: " followed by the operating system's text.
std::optional<std::string> file_problem(const std::string& path);

// Command check_assets {sessionId}: the problems of the session's assets
// that a scan would use (status "ready" with a local path), in asset order;
// assets without a problem are not listed. Errors: "unknown session".
Result<std::vector<AssetProblem>> check_assets(const AppState& state, const std::string& session_id);

// [{"id","problem"}, ...] for the command bridge.
nlohmann::ordered_json to_json(const std::vector<AssetProblem>& problems);

}  // namespace tessavane
