// The on-disk session store: "index.json" in the sessions directory and one
// directory per session holding "project.json".
//
// Files are UTF-8 JSON in the file layout (two-space indent, no final line
// break). Reading a missing file yields the default record. A file is
// replaced whole: the new content goes to "<name>.tmp" in the same
// directory, is flushed to stable storage, and is renamed over the old file;
// the directory is flushed after the rename. A reader therefore sees the
// whole old file or the whole new one, also after a crash or power cut.
//
// Errors: the operating system's text ("Permission denied"), "stream did not
// contain valid UTF-8", or "corrupt index.json: " / "corrupt project.json: "
// followed by the JSON reader's message.
//
// Thread: any. Writes of the same file must not run concurrently (callers
// hold the session-list lock, see commands/session_ops.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "util/result.h"

namespace tessavane {

inline constexpr const char* kApplicationId = "app.tessavane.desktop";

// The per-user application data directory: $XDG_DATA_HOME/<application id>,
// else $HOME/.local/share/<application id>. Fails with "app data dir" when
// neither variable gives an absolute path.
Result<std::filesystem::path> app_data_dir();

// True when `id` can name a directory directly under the sessions root: a
// single non-empty path component other than "." and "..", without "/" or
// NUL.
bool is_safe_session_id(std::string_view id);

// sessions_root / id, or nothing when the id is not safe (see above). Every
// place where a session id (or an asset id) becomes a path goes through this
// check, so that no id can reach outside the sessions directory.
std::optional<std::filesystem::path> session_dir(const std::filesystem::path& sessions_root,
                                                 std::string_view id);

// Replaces dir/name whole (dir created when missing): writes dir/name.tmp,
// flushes it, renames it over dir/name and flushes the directory. On failure
// dir/name is untouched and the temporary file removed. Errors: the
// operating system's text.
Status replace_file(const std::filesystem::path& dir, const std::string& name,
                    std::string_view bytes);

// Store files are read only when they are regular files ("not a regular
// file") of at most this size ("file larger than 256 MiB").
inline constexpr std::uintmax_t kMaxStoreFileBytes = 256u << 20;

Result<SessionIndex> load_index(const std::filesystem::path& sessions_root);
Status save_index(const std::filesystem::path& sessions_root, const SessionIndex& index);
Result<Project> load_project(const std::filesystem::path& session_dir);
Status save_project(const std::filesystem::path& session_dir, const Project& project);

// Start-up: creates the sessions directory (a failure is ignored), reads the
// index and every project it lists, in index order. For each project that
// cannot be read one line "skipping unreadable session <id>: <reason>" goes
// to `diagnostics`; so does an entry whose project.json is missing ("No such
// file or directory") or names no projectId ("no projectId"), which a write
// interrupted by a crash can leave and which would load as a blank record.
// When the index cannot be read, the sessions are those directories below
// the root that hold a project.json, in the order of their names, and one
// line "cannot read index.json (<reason>): listing the N session directories
// instead" goes to `diagnostics`; nothing is written.
std::vector<Project> open_store(const std::filesystem::path& sessions_root,
                                std::ostream& diagnostics);

// Test seam: the function that renames the temporary file over the target
// (::rename by default). Tests use it to make a rename fail.
using RenameFunction = int (*)(const char* from, const char* to);
void set_rename_function_for_testing(RenameFunction fn);

}  // namespace tessavane
