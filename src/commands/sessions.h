// The session commands: list, create, change and delete sessions and their
// assets, broadcast, start timecode and result rows.
//
// Thread: the request thread, one command at a time. Each command takes one
// AppState lock at a time. A change is made in memory first and then
// written; a failed write does not undo it and the command returns the
// write's error text. None of these commands emits an event.
//
// Errors: "unknown session", "cannot reset a session while it is scanning",
// "cannot delete a session while it is scanning", "invalid session id" (an id
// that cannot name a directory under the sessions root), or the store's text.
#pragma once

#include <string>
#include <vector>

#include "model/model.h"
#include "state/app_state.h"
#include "util/result.h"

namespace tessavane {

// Deep copies of every session, in list order.
std::vector<Project> list_sessions(const AppState& state);
Result<Project> get_session(const AppState& state, const std::string& id);

// A new session named `name` (any text) with a new UUID; writes its
// project.json, then the index.
Result<Project> create_session(const AppState& state, const std::string& name);
// Sets the name; writes the index, then the session.
Result<Project> rename_session(const AppState& state, const std::string& id,
                               const std::string& name);
// Refuses the session being scanned. Otherwise takes the id off the queue,
// removes every record with that id and the session's directory (only when
// the id is a single safe path component naming a directory, not a symlink
// or a file such as "index.json"), and rewrites the index.
Status delete_session(const AppState& state, const std::string& id);
// Refuses the session being scanned; otherwise clears its results.
Result<Project> reset_session(const AppState& state, const std::string& id);

Result<Project> set_broadcast(const AppState& state, const std::string& session_id,
                              const std::string& path, const std::string& display_name);
// One new ready local asset per path, in order.
Result<Project> add_local_assets(const AppState& state, const std::string& session_id,
                                 const std::vector<std::string>& paths);
// Removes every asset with that id; no file is deleted.
Result<Project> remove_asset(const AppState& state, const std::string& session_id,
                             const std::string& asset_id);
// Sets the shown name, rights holder and credit of the asset with that id
// (the first one). The name is also how the scanner's blocks name the asset:
// when it changes, the blocks of the last result that named this asset under
// its old name (the asset is the first of that name) take the new one, so
// rows rebuilt from that result still find the asset's rights. Stored result
// rows are left alone (the interface offers to fill them).
// Errors: "unknown session", "unknown asset", "asset name must not be empty".
Result<Project> set_asset_rights(const AppState& state, const std::string& session_id,
                                 const std::string& asset_id, const std::string& display_name,
                                 const std::string& rechthebbende, const std::string& fotobron);
Result<Project> set_result_rows(const AppState& state, const std::string& session_id,
                                std::vector<ResultRow> rows);
Result<Project> set_start_timecode(const AppState& state, const std::string& session_id,
                                   const std::string& timecode);

// Display name of a local asset: the last component of the path ("." and
// trailing separators ignored), or "file" when there is none.
std::string local_display_name(const std::string& path);

}  // namespace tessavane
