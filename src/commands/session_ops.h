// Internal operations on sessions shared by the commands, the queue drain
// and the import. None of them is a command.
//
// Locking: each takes one AppState lock at a time and never two at once.
// persist_session, write_index and set_session_status hold the session-list
// lock across their file write, which keeps writes of one file from
// overlapping.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "run/app.h"
#include "state/app_state.h"
#include "util/result.h"

namespace tessavane {

// Writes the session `id` from memory to its project.json and returns a deep
// copy of what was written. Fails with "unknown session" when no record has
// that id, with "invalid session id" when the id cannot name a directory under
// the sessions root, or with the store's write error.
Result<Project> persist_session(const StateArcs& state, const std::string& id);

// Rewrites index.json from the session list (version 1, one entry per record,
// list order).
Status write_index(const Handle<std::filesystem::path>& sessions_root,
                   const Handle<std::vector<Project>>& session_list);

// Position of the first record whose projectId equals `id` exactly.
std::optional<std::size_t> find_session_index(const std::vector<Project>& sessions,
                                              std::string_view id);

// In memory only: sets the status (and, when given, the localPath) of the
// first asset `asset_id` of the first session `session_id`. Unknown ids
// change nothing.
void set_status(const StateArcs& state, const std::string& session_id, const std::string& asset_id,
                AssetStatus status, std::optional<std::string> path);

// Sets the session's status and writes its project.json. Unknown ids and
// write failures are ignored.
void set_session_status(const StateArcs& state, const std::string& id, SessionStatus status);

// "<binaries_dir>/ffmpeg" when the file system knows that path, else nothing.
std::optional<std::string> ffmpeg_path(const App& app);

// Media type from the text after the last "." of the whole path, lower-cased.
MediaType guess_mediatype(std::string_view path);

// Clears the scan results: lastResult, resultRows and skipped null, status idle.
void reset_session_in_place(Project& project);

// A new random (version 4) UUID, 36 lowercase characters.
std::string new_uuid();

}  // namespace tessavane
