/*
 * Checks which problem text a path gets and which assets of a session are reported, using real
 * files in a temporary directory. file_problem is run over a table of paths; check_assets is run
 * on a session holding a good, a missing, a relative and a pending asset, and must leave that
 * session as it was.
 */
#include "commands/asset_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "commands/sessions.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends.
void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(FileProblem, NamesWhatKeepsAFileFromBeingScanned) {
  testing::TempDir dir;
  const fs::path good = dir.path() / "clip.mp4";
  const fs::path empty = dir.path() / "empty.mp4";
  const fs::path locked = dir.path() / "locked.mp4";
  write(good, "data");
  write(empty, "");
  // Written before the chmod, since a file with mode 0 could no longer be opened for writing by an
  // ordinary user.
  write(locked, "data");
  ::chmod(locked.c_str(), 0);
  struct Case {
    std::string path;
    std::optional<std::string> problem;
  };
  // A missing parent directory counts as "file not found", but a path below a regular file gives
  // the system's "Not a directory" instead.
  std::vector<Case> cases = {
      {good.string(), std::nullopt},
      {"", "not an absolute path"},
      {"clip.mp4", "not an absolute path"},
      {"media/clip.mp4", "not an absolute path"},
      {(dir.path() / "gone.mp4").string(), "file not found"},
      {(dir.path() / "no-dir" / "x.mp4").string(), "file not found"},
      {(good / "x.mp4").string(), "cannot be read: Not a directory"},
      {dir.path().string(), "not a regular file"},
      {empty.string(), "empty file"},
  };
  // A process with the privilege to read anything cannot see the lock.
  if (::geteuid() != 0) cases.push_back({locked.string(), "cannot be read: Permission denied"});
  for (const Case& c : cases) EXPECT_EQ(file_problem(c.path), c.problem) << c.path;
}

TEST(CheckAssets, ListsTheProblemsOfTheAssetsAScanWouldUseAndChangesNothing) {
  testing::TempDir dir;
  AppState state = AppState::create(dir.path() / "sessions", {});
  auto created = create_session(state, "s");
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created->project_id;
  const fs::path good = dir.path() / "clip.mp4";
  write(good, "data");
  // Adding accepts missing and relative paths. Only assets[1] and assets[2] may show up in the
  // list below, in this order.
  auto added = add_local_assets(state, id, {good.string(), "/nonexistent/a.mp4", "relative.mp4"});
  ASSERT_TRUE(added.ok()) << added.error();
  {
    // An imported asset that is not ready is not looked at.
    std::lock_guard<std::mutex> lock(state.session_list->mutex);
    Asset pending;
    pending.id = "pending";
    pending.local_path = "/nonexistent/p.mp4";
    pending.status = AssetStatus::Pending;
    state.session_list->value.back().assets.push_back(pending);
  }
  // Comparing the serialized session before and after shows that the check stores nothing in it.
  const std::string before = dump_compact(*get_session(state, id));
  auto problems = check_assets(state, id);
  ASSERT_TRUE(problems.ok()) << problems.error();
  EXPECT_EQ(dump_compact(to_json(*problems)),
            R"([{"id":")" + added->assets[1].id + R"(","problem":"file not found"},)" + R"({"id":")" +
                added->assets[2].id + R"(","problem":"not an absolute path"}])");
  EXPECT_EQ(dump_compact(*get_session(state, id)), before);
  EXPECT_EQ(check_assets(state, "other").error(), "unknown session");
}

}  // namespace
}  // namespace tessavane
