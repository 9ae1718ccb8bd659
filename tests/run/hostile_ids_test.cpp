// Session and asset ids that try to leave the sessions directory, and a data
// directory that refuses writes, through the dispatcher.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/dispatch.h"
#include "state/store.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every path under `dir` with the content of each regular file. Under
// `inside` only regular files count: yd_import makes the "proxies" directory
// of a plain id before it looks the session up.
std::vector<std::string> snapshot(const fs::path& dir, const fs::path& inside = {}) {
  std::vector<std::string> out;
  const std::string prefix = inside.empty() ? std::string() : inside.string() + "/";
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().string();
    if (!prefix.empty() && line.rfind(prefix, 0) == 0 && !e.is_regular_file()) continue;
    if (e.is_regular_file()) line += "=" + read_file(e.path());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class HostileIds : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "data" / "sessions";
    fs::create_directories(root);
    // What an escaping id could reach: the data directory, a sibling of the
    // sessions root, and a session directory that is not in the index.
    write_file(dir.path() / "data" / "project.json", "outside");
    write_file(dir.path() / "data" / "index.json", "outside");
    write_file(dir.path() / "victim" / "project.json", "victim");
    write_file(root / "stray" / "project.json", "stray");
    state = AppState::create(root, {});
    json created = call_ok("create_session", {{"name", "s"}});
    id = created["projectId"].get<std::string>();
    call_ok("add_local_assets", {{"sessionId", id}, {"paths", {"/m/a.mp4"}}});
  }

  json call_ok(const std::string& name, const json& args) {
    CommandReply r = dispatch_sync(app, state, name, args);
    EXPECT_TRUE(r.ok) << name << " " << args.dump() << ": " << r.body;
    return r.ok ? json::parse(r.body) : json();
  }

  TempDir dir;
  fs::path root;
  App app;
  AppState state;
  std::string id;
};

const std::vector<std::string>& escaping_ids() {
  static const std::vector<std::string> ids = {
      "", ".", "..", "/", "../victim", "../../victim", "..\\victim", "a/b", "/tmp",
      std::string("s\0x", 3), "%2e%2e", "stray/..", std::string(5000, 'a'), std::string(300, '.'),
  };
  return ids;
}

TEST_F(HostileIds, SessionIdsNeverReachOutsideTheSessionsRoot) {
  const auto before = snapshot(dir.path(), root);
  const std::string session_before = dispatch_sync(app, state, "get_session", {{"id", id}}).body;
  for (const std::string& bad : escaping_ids()) {
    const std::vector<std::pair<std::string, json>> calls = {
        {"get_session", {{"id", bad}}},
        {"rename_session", {{"id", bad}, {"name", "x"}}},
        {"reset_session", {{"id", bad}}},
        {"set_broadcast", {{"sessionId", bad}, {"path", "/m/b.mp4"}, {"displayName", "b"}}},
        {"add_local_assets", {{"sessionId", bad}, {"paths", {"/m/c.mp4"}}}},
        {"remove_asset", {{"sessionId", bad}, {"id", "x"}}},
        {"set_result_rows", {{"sessionId", bad}, {"rows", json::array()}}},
        {"set_start_timecode", {{"sessionId", bad}, {"timecode", "01:00:00:00"}}},
        {"set_asset_rights",
         {{"sessionId", bad}, {"id", "x"}, {"displayName", "n"}, {"rechthebbende", ""}, {"fotobron", ""}}},
        {"yd_import", {{"sessionId", bad}, {"episodeUid", "e"}, {"items", json::array()}}},
        {"check_assets", {{"sessionId", bad}}},
        {"yd_retry_download", {{"sessionId", bad}, {"id", "x"}}},
    };
    for (const auto& [name, args] : calls) {
      CommandReply r = dispatch_sync(app, state, name, args);
      EXPECT_FALSE(r.ok) << name << " with id of " << bad.size() << " bytes";
      // yd_import tries the directory first: a too long id fails there.
      if (r.body != "File name too long" || name != "yd_import") {
        EXPECT_EQ(r.body, "unknown session") << name;
      }
    }
  }
  EXPECT_EQ(snapshot(dir.path(), root), before);
  // Deleting an id that no session has succeeds and removes nothing.
  for (const std::string& bad : escaping_ids()) {
    EXPECT_TRUE(dispatch_sync(app, state, "delete_session", {{"id", bad}}).ok);
  }
  EXPECT_EQ(snapshot(dir.path(), root), before);
  EXPECT_EQ(dispatch_sync(app, state, "get_session", {{"id", id}}).body, session_before);
}

TEST_F(HostileIds, AssetIdsOnlyMatchAssetsAndTouchNoFile) {
  const auto before = snapshot(dir.path());
  for (const std::string& bad : escaping_ids()) {
    CommandReply r = dispatch_sync(app, state, "remove_asset", {{"sessionId", id}, {"id", bad}});
    EXPECT_TRUE(r.ok) << r.body;
    EXPECT_EQ(json::parse(r.body)["assets"].size(), 1u);
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(HostileIds, DeletingAnUnknownIdThatNamesAStoreFileKeepsIt) {
  // "index.json" is a single safe component, but it names the index file,
  // not a session directory: deleting it must not remove the index, also
  // when rewriting the index then fails.
  const std::string index_before = read_file(root / "index.json");
  fs::create_directory(root / "index.json.tmp");  // the rewrite fails
  CommandReply r = dispatch_sync(app, state, "delete_session", {{"id", "index.json"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(read_file(root / "index.json"), index_before);
  fs::remove(root / "index.json.tmp");
  // The index still lists the session on the next start.
  std::ostringstream diagnostics;
  std::vector<Project> reopened = open_store(root, diagnostics);
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0].project_id, id);
}

// ---- a data directory that refuses writes ----

TEST_F(HostileIds, FailedWritesReportTheSystemTextKeepMemoryAndDamageNothing) {
  // A directory where the temporary file must go makes every replace fail
  // the way a full or read-only disk does, with the system's text. (Root
  // ignores file modes, so chmod cannot show this.)
  const fs::path session = root / id;
  const std::string project_before = read_file(session / "project.json");
  const std::string index_before = read_file(root / "index.json");
  fs::create_directory(session / "project.json.tmp");
  fs::create_directory(root / "index.json.tmp");

  CommandReply renamed = dispatch_sync(app, state, "rename_session", {{"id", id}, {"name", "new"}});
  EXPECT_FALSE(renamed.ok);
  EXPECT_EQ(renamed.body, "Is a directory");
  CommandReply timecode = dispatch_sync(app, state, "set_start_timecode",
                                        {{"sessionId", id}, {"timecode", "10:00:00:00"}});
  EXPECT_FALSE(timecode.ok);
  EXPECT_EQ(timecode.body, "Is a directory");
  CommandReply created = dispatch_sync(app, state, "create_session", {{"name", "other"}});
  EXPECT_FALSE(created.ok);
  EXPECT_EQ(created.body, "Is a directory");

  // Nothing on disk changed...
  EXPECT_EQ(read_file(session / "project.json"), project_before);
  EXPECT_EQ(read_file(root / "index.json"), index_before);
  // ...while memory keeps the changes.
  json now = json::parse(dispatch_sync(app, state, "get_session", {{"id", id}}).body);
  EXPECT_EQ(now["name"], "new");
  EXPECT_EQ(now["startTimecode"], "10:00:00:00");

  // Once writes work again the next change stores everything.
  fs::remove(session / "project.json.tmp");
  fs::remove(root / "index.json.tmp");
  call_ok("rename_session", {{"id", id}, {"name", "newer"}});
  Result<Project> stored = load_project(session);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->name, "newer");
  EXPECT_EQ(stored->start_timecode, "10:00:00:00");
}

TEST(FullDisk, WritesFailWithTheSystemTextAndTheStoredFilesStayWhole) {
  // A 64 KiB file system; needs the right to mount (root in CI containers).
  TempDir dir;
  const fs::path mnt = dir.path() / "small";
  fs::create_directory(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount(p.c_str()); }
  } unmount{mnt};
  const fs::path root = mnt / "sessions";
  App app;
  AppState state = AppState::create(root, {});
  CommandReply created = dispatch_sync(app, state, "create_session", {{"name", "s"}});
  ASSERT_TRUE(created.ok) << created.body;
  const std::string id = json::parse(created.body)["projectId"].get<std::string>();
  const std::string project_before = read_file(root / id / "project.json");
  const std::string index_before = read_file(root / "index.json");
  ASSERT_FALSE(project_before.empty());

  // Rows far larger than the file system.
  json rows = json::array();
  for (int i = 0; i < 400; ++i) {
    rows.push_back({{"id", "r" + std::to_string(i)}, {"start", "00:00:00:00"}, {"end", "00:00:01:00"},
                    {"reference", "a"}, {"description", std::string(300, 'd')}, {"type", "video"},
                    {"rightholder", "x"}});
  }
  CommandReply r = dispatch_sync(app, state, "set_result_rows", {{"sessionId", id}, {"rows", rows}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "No space left on device");
  EXPECT_EQ(read_file(root / id / "project.json"), project_before);
  EXPECT_EQ(read_file(root / "index.json"), index_before);
  EXPECT_FALSE(fs::exists(root / id / "project.json.tmp"));  // no partial copy holds the space
  json now = json::parse(dispatch_sync(app, state, "get_session", {{"id", id}}).body);
  EXPECT_EQ(now["resultRows"].size(), 400u);  // memory keeps the change

  // A small change fits again once the rows are gone from memory.
  CommandReply cleared = dispatch_sync(app, state, "set_result_rows",
                                       {{"sessionId", id}, {"rows", json::array()}});
  EXPECT_TRUE(cleared.ok) << cleared.body;
}

}  // namespace
}  // namespace tessavane
