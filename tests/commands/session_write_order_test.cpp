// The order of the writes of create_session and delete_session: whichever
// step fails (or is the last before a crash), the index never names a
// session whose file is not there, so the next start shows no blank record.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "commands/sessions.h"
#include "state/store.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Fails the rename of one file name (errno ENOSPC), as a full disk would.
const char* g_failing_name = nullptr;
int rename_failing_one(const char* from, const char* to) {
  if (g_failing_name && std::strstr(to, g_failing_name)) {
    errno = ENOSPC;
    return -1;
  }
  return ::rename(from, to);
}
struct FailRenamesOf {
  explicit FailRenamesOf(const char* name) {
    g_failing_name = name;
    set_rename_function_for_testing(rename_failing_one);
  }
  ~FailRenamesOf() {
    set_rename_function_for_testing(nullptr);
    g_failing_name = nullptr;
  }
};

std::vector<std::string> reopened_ids(const fs::path& root, std::string* diagnostics = nullptr) {
  std::ostringstream err;
  std::vector<std::string> ids;
  for (const Project& p : open_store(root, err)) ids.push_back(p.project_id);
  if (diagnostics) *diagnostics = err.str();
  return ids;
}

TEST(SessionWriteOrder, CreateWhoseFileCannotBeWrittenLeavesNoSession) {
  TempDir dir;
  const fs::path root = dir.path() / "sessions";
  AppState state = AppState::create(root, {});
  {
    FailRenamesOf fail("project.json");
    auto failed = create_session(state, "lost");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No space left on device");
  }
  EXPECT_TRUE(list_sessions(state).empty());
  // A later index write does not name it.
  auto kept = create_session(state, "kept");
  ASSERT_TRUE(kept.ok()) << kept.error();
  std::string diagnostics;
  EXPECT_EQ(reopened_ids(root, &diagnostics), std::vector<std::string>{kept->project_id});
  EXPECT_EQ(diagnostics, "");
}

TEST(SessionWriteOrder, DeleteKeepsTheDirectoryUntilTheIndexNoLongerNamesIt) {
  TempDir dir;
  const fs::path root = dir.path() / "sessions";
  AppState state = AppState::create(root, {});
  auto a = create_session(state, "a");
  auto b = create_session(state, "b");
  ASSERT_TRUE(a.ok() && b.ok());
  {
    // The index write fails (or the process dies before it): the old index
    // still names the session, so its directory must still be whole.
    FailRenamesOf fail("index.json");
    Status deleted = delete_session(state, a->project_id);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), "No space left on device");
  }
  EXPECT_TRUE(fs::exists(root / a->project_id / "project.json"));
  std::string diagnostics;
  EXPECT_EQ(reopened_ids(root, &diagnostics),
            (std::vector<std::string>{a->project_id, b->project_id}));
  EXPECT_EQ(diagnostics, "");
  // Once the index is written the directory goes.
  ASSERT_TRUE(delete_session(state, a->project_id).ok());
  EXPECT_FALSE(fs::exists(root / a->project_id));
  EXPECT_EQ(reopened_ids(root), std::vector<std::string>{b->project_id});
}

}  // namespace
}  // namespace tessavane
