// The drain, the queue commands and the session commands running together.
// Meant above all for the ThreadSanitizer build (docs/pipeline.md); in the
// plain build it checks that the shared state comes out consistent.
#include <gtest/gtest.h>

#include "commands/queue_commands.h"
#include "commands/sessions.h"
#include "state/store.h"
#include "support/pipeline_fixture.h"

namespace tessavane {
namespace {

using testing::out;

TEST(PipelineConcurrency, CommandsRunWhileTheDrainScans) {
  testing::PipelineEnv env;
  const std::vector<std::string> ids = {"A", "B", "C", "D"};
  for (const std::string& id : ids) {
    env.add_session(id, {out(R"({"type":"progress","percent":10})" "\n"), testing::err("note\n"),
                         out(R"({"type":"result","data":[{"asset":"still.jpg","type":"photo","start":"0:00:01","duration":2}]})" "\n")});
  }
  for (int i = 0; i < 30; ++i) {
    const std::string& id = ids[i % ids.size()];
    enqueue_scan(env.app, env.state, ids);
    (void)list_sessions(env.state);
    (void)rename_session(env.state, id, "name " + std::to_string(i));
    (void)set_start_timecode(env.state, id, "10:00:00:00");
    (void)set_result_rows(env.state, id, {ResultRow{"row-1", "00:00:01:00", "00:00:03:00", "", "still.jpg", "photo", ""}});
    (void)reset_session(env.state, id);  // refused while it is the active one
    if (i % 7 == 6) cancel_queue(env.app, env.state);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  ASSERT_TRUE(env.wait_idle());

  QueueState q = env.queue();
  EXPECT_EQ(q.active, std::nullopt);
  EXPECT_TRUE(q.pending.empty());
  std::lock_guard<std::mutex> lock(env.state.scanner_child->mutex);
  EXPECT_EQ(env.state.scanner_child->value, nullptr);
  for (const std::string& id : ids) {
    Result<Project> stored = load_project(env.sessions_root() / id);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->project_id, id);
  }
}

}  // namespace
}  // namespace tessavane
