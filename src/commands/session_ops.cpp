/*
 * Looks up, changes and stores sessions in the shared list on behalf of the commands and the
 * import. Functions that write a file first copy the root path under its own lock, then lock the
 * list, look the id up and save. A position in the list holds only while that lock is held, so
 * each call searches again. set_status stops at memory; its caller follows it with persist_session
 * to get the change on disk.
 */
#include "commands/session_ops.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "state/store.h"
#include "util/utf8.h"

namespace tessavane {
namespace fs = std::filesystem;

namespace {
// Returns by value, so the root lock is already released when the caller goes on to lock the list.
fs::path copy_root(const Handle<fs::path>& root) {
  std::lock_guard lock(root->mutex);
  return root->value;
}
}  // namespace

Result<Project> persist_session(const StateArcs& state, const std::string& id) {
  fs::path root = copy_root(state.sessions_root);
  std::lock_guard lock(state.session_list->mutex);
  auto& list = state.session_list->value;
  auto pos = find_session_index(list, id);
  if (!pos) return make_error("unknown session");
  auto dir = session_dir(root, id);
  if (!dir) return make_error("invalid session id");
  // Copied under the same lock as the save, so the returned record is exactly what was written.
  Project copy = list[*pos];
  if (Status s = save_project(*dir, copy); !s.ok()) return make_error(s.error());
  return copy;
}

Status write_index(const Handle<fs::path>& sessions_root,
                   const Handle<std::vector<Project>>& session_list) {
  fs::path root = copy_root(sessions_root);
  std::lock_guard lock(session_list->mutex);
  SessionIndex index;
  index.version = 1;
  index.sessions.reserve(session_list->value.size());
  for (const Project& p : session_list->value) index.sessions.push_back({p.project_id, p.name});
  return save_index(root, index);
}

// Takes no lock; callers working on the shared list hold its lock for as long as they use the
// position.
std::optional<std::size_t> find_session_index(const std::vector<Project>& sessions,
                                              std::string_view id) {
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (sessions[i].project_id == id) return i;
  }
  return std::nullopt;
}

void set_status(const StateArcs& state, const std::string& session_id, const std::string& asset_id,
                AssetStatus status, std::optional<std::string> path) {
  std::lock_guard lock(state.session_list->mutex);
  auto& list = state.session_list->value;
  auto pos = find_session_index(list, session_id);
  if (!pos) return;
  for (Asset& a : list[*pos].assets) {
    if (a.id != asset_id) continue;
    a.status = status;
    // Without a path the earlier local_path stays. Moving from it is fine inside the loop because
    // the function returns right after the first match.
    if (path) a.local_path = std::move(path);
    return;
  }
}

void set_session_status(const StateArcs& state, const std::string& id, SessionStatus status) {
  fs::path root = copy_root(state.sessions_root);
  std::lock_guard lock(state.session_list->mutex);
  auto& list = state.session_list->value;
  auto pos = find_session_index(list, id);
  if (!pos) return;
  // The new status stays in memory even when the directory is refused or the save fails.
  list[*pos].status = status;
  auto dir = session_dir(root, id);
  if (!dir) return;
  (void)save_project(*dir, list[*pos]);
}

std::optional<std::string> ffmpeg_path(const App& app) {
  if (app.binaries_dir.empty()) return std::nullopt;
  fs::path p = app.binaries_dir / "ffmpeg";
  struct stat st {};
  // stat follows links, so a dangling link counts as absent.
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return to_valid_utf8(p.native());
}

MediaType guess_mediatype(std::string_view path) {
  auto dot = path.rfind('.');
  // Without a dot the whole text is the extension. "/x/Clip.MP4" gives "mp4" and Video;
  // "/a.b/clip" gives "b/clip", which is in neither table and ends as Photo.
  std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const kAudio[] = {"mp3", "wav", "aac", "m4a", "ogg", "flac", "opus", "aiff"};
  static const char* const kVideo[] = {"mp4", "mov", "m4v", "mkv", "avi", "webm"};
  for (const char* e : kAudio) {
    if (ext == e) return MediaType::Audio;
  }
  for (const char* e : kVideo) {
    if (ext == e) return MediaType::Video;
  }
  return MediaType::Photo;
}

// Neither locks nor writes; reset_session runs it through change_session, which does both.
void reset_session_in_place(Project& project) {
  project.last_result.reset();
  project.result_rows.reset();
  project.skipped.reset();
  project.status = SessionStatus::Idle;
}

std::string new_uuid() {
  // GLib allocates the string; the unique_ptr frees it even if building the std::string throws.
  std::unique_ptr<gchar, decltype(&g_free)> s(g_uuid_string_random(), &g_free);
  return std::string(s.get());
}

}  // namespace tessavane
