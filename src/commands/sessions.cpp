/*
 * Carries out the session commands by editing the in-memory list under its lock, releasing the
 * lock, and then writing files through the session operations. Edits that touch a single record go
 * through change_session; create, rename and delete also rewrite the index and so order their
 * steps themselves. Delete and reset first consult the scan queue, since the drain may be working
 * on the session. The lock must be free before a write step, because the functions that write take
 * the same non-recursive mutex.
 */
#include "commands/sessions.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "commands/session_ops.h"
#include "state/store.h"
#include "util/utf8.h"

namespace tessavane {
namespace fs = std::filesystem;

namespace {

// The common pattern: change the record in memory under the list lock,
// release it, then write the session and return what was written.
Result<Project> change_session(const AppState& state, const std::string& id,
                               const std::function<void(Project&)>& change) {
  {
    std::lock_guard lock(state.session_list->mutex);
    auto& list = state.session_list->value;
    auto pos = find_session_index(list, id);
    if (!pos) return make_error("unknown session");
    // The callback runs with the list lock held, so it must not call anything that takes that
    // lock. It runs at most once, and not at all for an unknown session, which lets callers move
    // their data into the record.
    change(list[*pos]);
  }
  // The record is searched for again here; if it has left the list in the meantime, the result is
  // "unknown session".
  return persist_session(state.arcs(), id);
}

// Compares with the session being scanned only; an id still waiting in pending gives false.
bool is_active(const AppState& state, const std::string& id) {
  std::lock_guard lock(state.scan_queue->mutex);
  return state.scan_queue->value.active == id;
}

}  // namespace

std::vector<Project> list_sessions(const AppState& state) {
  std::lock_guard lock(state.session_list->mutex);
  return state.session_list->value;
}

Result<Project> get_session(const AppState& state, const std::string& id) {
  std::lock_guard lock(state.session_list->mutex);
  const auto& list = state.session_list->value;
  auto pos = find_session_index(list, id);
  if (!pos) return make_error("unknown session");
  return list[*pos];
}

Result<Project> create_session(const AppState& state, const std::string& name) {
  Project project;
  project.project_id = new_uuid();
  project.name = name;
  {
    std::lock_guard lock(state.session_list->mutex);
    // A copy goes into the list; the local project is kept for the save and as the return value.
    state.session_list->value.push_back(project);
  }
  fs::path root;
  {
    std::lock_guard lock(state.sessions_root->mutex);
    root = state.sessions_root->value;
  }
  // The id is a freshly made UUID, hex digits and dashes, so it is joined to the root directly,
  // without the check session_dir makes for ids from outside.
  if (Status s = save_project(root / project.project_id, project); !s.ok()) {
    // Without its file the session would be a blank record once a later
    // index write names it: it is not created.
    std::lock_guard lock(state.session_list->mutex);
    auto& list = state.session_list->value;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Project& p) { return p.project_id == project.project_id; }),
               list.end());
    return make_error(s.error());
  }
  // On failure the record stays in the list and its project.json on disk; the caller gets only the
  // error.
  if (Status s = write_index(state.sessions_root, state.session_list); !s.ok()) {
    return make_error(s.error());
  }
  return project;
}

Result<Project> rename_session(const AppState& state, const std::string& id,
                               const std::string& name) {
  {
    std::lock_guard lock(state.session_list->mutex);
    auto& list = state.session_list->value;
    auto pos = find_session_index(list, id);
    if (!pos) return make_error("unknown session");
    // Not done through change_session, because the index has to be written between this change and
    // the session's own file.
    list[*pos].name = name;
  }
  // write_index reads the names from the list, so the new name must already be there. If this
  // fails, project.json is not written and keeps the old name.
  if (Status s = write_index(state.sessions_root, state.session_list); !s.ok()) {
    return make_error(s.error());
  }
  return persist_session(state.arcs(), id);
}

Status delete_session(const AppState& state, const std::string& id) {
  // One acquisition of the queue lock for the check and the removal from
  // the waiting ids, so that the drain cannot start the session in between.
  {
    std::lock_guard lock(state.scan_queue->mutex);
    QueueState& q = state.scan_queue->value;
    // Checked before anything is changed, so a refused delete leaves queue, list and files as they
    // were.
    if (q.active == id) return make_error("cannot delete a session while it is scanning");
    q.pending.erase(std::remove(q.pending.begin(), q.pending.end(), id), q.pending.end());
  }
  {
    std::lock_guard lock(state.session_list->mutex);
    auto& list = state.session_list->value;
    // An unknown id removes nothing and is no error; the steps below still run.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Project& p) { return p.project_id == id; }),
               list.end());
  }
  fs::path root;
  {
    std::lock_guard lock(state.sessions_root->mutex);
    root = state.sessions_root->value;
  }
  // The index first: until it no longer names the session, its directory
  // stays whole (a crash in between would otherwise leave an entry without
  // a file). When the index cannot be written the directory stays too.
  if (Status s = write_index(state.sessions_root, state.session_list); !s.ok()) return s;
  // Empty when the id cannot name a directory under the root; then no file is touched and the
  // delete still succeeds.
  if (auto dir = session_dir(root, id)) {
    // Only a session directory: an id such as "index.json" names a store
    // file, which must survive.
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a directory is not taken for one and
    // its target is left alone.
    if (fs::symlink_status(*dir, ec).type() == fs::file_type::directory) {
      fs::remove_all(*dir, ec);  // failures are ignored
    }
  }
  return {};
}

Result<Project> reset_session(const AppState& state, const std::string& id) {
  // This check takes and releases the queue lock before change_session takes the list lock, so the
  // two are not nested.
  if (is_active(state, id)) return make_error("cannot reset a session while it is scanning");
  return change_session(state, id, reset_session_in_place);
}

Result<Project> set_broadcast(const AppState& state, const std::string& session_id,
                              const std::string& path, const std::string& display_name) {
  // Replaces any earlier broadcast whole. enqueue_scan drops a session until it has one.
  return change_session(state, session_id,
                        [&](Project& p) { p.broadcast = Broadcast{path, display_name}; });
}

// Walks the components from left to right and remembers the last useful one. For "/a/b.mp4/./" the
// parts are "", "a", "b.mp4", "." and "", so the result is "b.mp4".
std::string local_display_name(const std::string& path) {
  std::string last;
  std::size_t i = 0;
  // With <= an empty path or a trailing slash gets one last pass with an empty part, which is
  // skipped. Then j equals the size, i becomes size + 1 and the loop ends.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string_view part(path.data() + i, j - i);
    if (!part.empty() && part != ".") last = std::string(part);
    i = j + 1;
  }
  // A path ending in ".." or in a name that is not valid UTF-8 also falls back to "file".
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return "file";
  return last;
}

Result<Project> add_local_assets(const AppState& state, const std::string& session_id,
                                 const std::vector<std::string>& paths) {
  // Built before the list lock is taken, so the lock is held only for the append.
  std::vector<Asset> assets;
  assets.reserve(paths.size());
  for (const std::string& path : paths) {
    Asset a;
    a.id = new_uuid();
    a.display_name = local_display_name(path);
    a.mediatype = guess_mediatype(path);
    a.source = AssetSource::Local;
    a.local_path = path;
    // Ready at once, as nothing has to be downloaded; one such asset meets the asset condition of
    // enqueue_scan.
    a.status = AssetStatus::Ready;
    assets.push_back(std::move(a));
  }
  return change_session(state, session_id, [&](Project& p) {
    p.assets.insert(p.assets.end(), std::make_move_iterator(assets.begin()),
                    std::make_move_iterator(assets.end()));
  });
}

Result<Project> remove_asset(const AppState& state, const std::string& session_id,
                             const std::string& asset_id) {
  return change_session(state, session_id, [&](Project& p) {
    // An unknown asset id is no error: the session is written and returned unchanged.
    p.assets.erase(std::remove_if(p.assets.begin(), p.assets.end(),
                                  [&](const Asset& a) { return a.id == asset_id; }),
                   p.assets.end());
  });
}

Result<Project> set_asset_rights(const AppState& state, const std::string& session_id,
                                 const std::string& asset_id, const std::string& display_name,
                                 const std::string& rechthebbende, const std::string& fotobron) {
  if (display_name.empty()) return make_error("asset name must not be empty");
  // The callback returns nothing, so it reports a missing asset through this variable.
  // change_session still writes the unchanged session, and the check after it puts this error
  // ahead of the write's outcome. For an unknown session the callback does not run and the error
  // is in written.
  std::optional<std::string> failure;
  Result<Project> written = change_session(state, session_id, [&](Project& p) {
    auto it = std::find_if(p.assets.begin(), p.assets.end(),
                           [&](const Asset& a) { return a.id == asset_id; });
    if (it == p.assets.end()) {
      failure = "unknown asset";
      return;
    }
    const std::string old_name = it->display_name;
    // The range stops before the asset itself. With two assets named "clip", renaming the first to
    // "intro" also renames the blocks of "clip"; renaming the second leaves them, since they count
    // as the first one's.
    bool first_of_name = std::none_of(p.assets.begin(), it, [&](const Asset& a) {
      return a.display_name == old_name;
    });
    // Must run before the new name is stored below, while old_name still matches the blocks.
    if (old_name != display_name && first_of_name && p.last_result) {
      std::vector<Block> blocks = *p.last_result;
      for (Block& b : blocks) {
        if (b.asset == old_name) b.asset = display_name;
      }
      p.last_result = std::move(blocks);
    }
    it->display_name = display_name;
    it->rechthebbende = rechthebbende;
    it->fotobron = fotobron;
  });
  if (failure) return make_error(*failure);
  return written;
}

Result<Project> set_result_rows(const AppState& state, const std::string& session_id,
                                std::vector<ResultRow> rows) {
  // The given rows replace the stored ones whole; an empty vector is stored as an empty set of
  // rows, unlike the null that a reset leaves.
  return change_session(state, session_id,
                        [&](Project& p) { p.result_rows = std::move(rows); });
}

Result<Project> set_start_timecode(const AppState& state, const std::string& session_id,
                                   const std::string& timecode) {
  return change_session(state, session_id, [&](Project& p) { p.start_timecode = timecode; });
}

}  // namespace tessavane
