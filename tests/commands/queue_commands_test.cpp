#include "commands/queue_commands.h"

#include "commands/drain.h"
#include "run/dispatch.h"

#include <gtest/gtest.h>

#include "support/pipeline_fixture.h"

namespace tessavane {
namespace {

using testing::exit_with;
using testing::out;
using testing::PipelineEnv;
using testing::Steps;
using Texts = std::vector<std::string>;

// The newline is a separate ordinary literal because a raw string would keep \n as two characters.
const char* kResult = R"({"type":"result","data":[]})"
                      "\n";

Texts snapshots(PipelineEnv& env) {
  Texts out;
  for (const std::string& t : env.sink->texts()) {
    if (t.rfind("queue://state ", 0) == 0) out.push_back(t.substr(14));
  }
  return out;
}

TEST(EnqueueScan, IneligibleIdsAreDroppedSilently) {
  PipelineEnv env;
  env.add_session("nobroadcast", {out(kResult)});
  env.add_session("noready", {out(kResult)});
  env.add_session("Ready", {out(kResult)});
  {
    // list[0] is "nobroadcast" and list[1] is "noready". The second ends up with one pending and
    // one failed asset, so having several assets does not make it eligible when none is ready.
    std::lock_guard<std::mutex> lock(env.state.session_list->mutex);
    auto& list = env.state.session_list->value;
    list[0].broadcast.reset();
    list[1].assets[0].status = AssetStatus::Pending;
    Asset a = list[1].assets[0];
    a.status = AssetStatus::Error;
    list[1].assets.push_back(a);
  }
  // In turn: no ids, an id that is not in the list, two sessions that cannot be scanned, "ready"
  // where the session is called "Ready", and an empty id.
  for (const std::vector<std::string>& ids : std::vector<std::vector<std::string>>{
           {}, {"unknown"}, {"nobroadcast", "noready"}, {"ready"}, {""}}) {
    enqueue_scan(env.app, env.state, ids);
  }
  // Not even a snapshot is sent when no id is accepted, and no drain is started. An id skipped
  // because it is being scanned does cause a snapshot, as the test of enqueuing during a run
  // shows.
  EXPECT_EQ(env.sink->texts(), Texts{});
  QueueState q = env.queue();
  EXPECT_FALSE(q.drain_running);
  EXPECT_TRUE(q.pending.empty());
}

TEST(EnqueueScan, RepeatedIdsAreQueuedOnce) {
  PipelineEnv env;
  env.add_session("A", {out(kResult)});
  env.add_session("B", {out(kResult)});
  // The five ids come down to A and B in order of first appearance: the repeats of A and the
  // unknown x add nothing, so total is 2.
  enqueue_scan(env.app, env.state, {"A", "A", "x", "B", "A"});
  ASSERT_TRUE(env.wait_idle());
  Texts snaps = snapshots(env);
  ASSERT_GE(snaps.size(), 2u);
  EXPECT_EQ(snaps[0], R"({"active":null,"done":[],"remaining":["A","B"],"total":2})");
  EXPECT_EQ(snaps[1], R"({"active":"A","done":[],"remaining":["B"],"total":2})");
  EXPECT_EQ(snaps.back(), R"({"active":null,"done":["A","B"],"remaining":[],"total":2})");
}

TEST(EnqueueScan, DuringARunAppendsAndANewRunClearsDone) {
  PipelineEnv env;
  const auto go = env.root() / "go";
  // The script stops after its progress line until the file "go" exists. Once that progress event
  // has been seen, A is certain to be active while the next two enqueues happen.
  env.add_session("A", {out(R"({"type":"progress"})" "\n"), testing::step("wait_file", go.string()), out(kResult)});
  env.add_session("B", {out(kResult)});
  env.add_session("C", {out(kResult)});
  enqueue_scan(env.app, env.state, {"A"});
  ASSERT_TRUE(env.sink->wait_for_text(R"(scan://event {"sessionId":"A","type":"progress"})"));

  enqueue_scan(env.app, env.state, {"A"});  // being scanned: skipped, still a snapshot
  enqueue_scan(env.app, env.state, {"B", "A"});
  testing::write_text(go, "");
  ASSERT_TRUE(env.wait_idle());
  Texts snaps = snapshots(env);
  // Two snapshots come from starting A, two from the enqueues during its run, and three from
  // finishing A and scanning B. The exact count shows that nothing else was sent.
  ASSERT_EQ(snaps.size(), 7u);
  EXPECT_EQ(snaps[2], R"({"active":"A","done":[],"remaining":[],"total":1})");
  EXPECT_EQ(snaps[3], R"({"active":"A","done":[],"remaining":["B"],"total":2})");
  EXPECT_EQ(snaps[6], R"({"active":null,"done":["A","B"],"remaining":[],"total":2})");

  enqueue_scan(env.app, env.state, {"C"});
  ASSERT_TRUE(env.wait_idle());
  snaps = snapshots(env);
  // The sink still holds the first run's seven texts, so the new run begins at index 7. Its done
  // list is empty and total is 1, not 3, because A and B belong to the finished run.
  EXPECT_EQ(snaps[7], R"({"active":null,"done":[],"remaining":["C"],"total":1})");
  EXPECT_EQ(snaps.back(), R"({"active":null,"done":["C"],"remaining":[],"total":1})");
}

TEST(CancelQueue, WhileIdleSendsASnapshotAndTheNextEnqueueRunsNormally) {
  PipelineEnv env;
  env.add_session("A", {out(kResult)});
  enqueue_scan(env.app, env.state, {"A"});
  ASSERT_TRUE(env.wait_idle());
  cancel_queue(env.app, env.state);
  EXPECT_EQ(snapshots(env).back(), R"({"active":null,"done":["A"],"remaining":[],"total":1})");
  // With no drain running, the flag stays set after the cancel. The enqueue that follows must not
  // be stopped by it, and the run it starts leaves the flag false.
  EXPECT_TRUE(env.queue().cancelled);

  enqueue_scan(env.app, env.state, {"A"});
  ASSERT_TRUE(env.wait_idle());
  EXPECT_EQ(snapshots(env).back(), R"({"active":null,"done":["A"],"remaining":[],"total":1})");
  EXPECT_FALSE(env.queue().cancelled);
  EXPECT_EQ(env.session("A").status, SessionStatus::Done);
}

// Ids enqueued while a cancelled run is still ending are scanned as soon as
// it has ended, in a new run.
TEST(CancelQueue, IdsEnqueuedWhileACancelledRunEndsAreScannedNext) {
  PipelineEnv env;
  // The hang step never finishes by itself, so A can end only through the kill that cancel_queue
  // causes.
  env.add_session("A", {out(R"({"type":"progress"})" "\n"), testing::hang()});
  env.add_session("B", {out(kResult)});
  enqueue_scan(env.app, env.state, {"A"});
  ASSERT_TRUE(env.sink->wait_for_text(R"(scan://event {"sessionId":"A","type":"progress"})"));
  {
    // The drain sees the kill but cannot end the run before B is enqueued.
    std::unique_lock<std::mutex> hold(env.state.sessions_root->mutex);
    // cancel_queue and enqueue_scan are called on the thread that holds the sessions_root mutex,
    // so neither may lock it; doing so would block the test for good.
    cancel_queue(env.app, env.state);
    ASSERT_TRUE(env.sink->wait_for_text(R"(scan://terminated {"code":null,"sessionId":"A"})"));
    enqueue_scan(env.app, env.state, {"B"});
  }
  ASSERT_TRUE(env.wait_idle());
  Texts snaps = snapshots(env);
  // A is dropped when its cancelled run ends and does not enter done, so total falls from 2 to 1
  // before B starts.
  EXPECT_EQ(snaps, (Texts{
      R"({"active":null,"done":[],"remaining":["A"],"total":1})",
      R"({"active":"A","done":[],"remaining":[],"total":1})",
      R"({"active":"A","done":[],"remaining":[],"total":1})",      // cancel
      R"({"active":"A","done":[],"remaining":["B"],"total":2})",   // enqueue while ending
      R"({"active":null,"done":[],"remaining":["B"],"total":1})",  // cancelled run ended
      R"({"active":"B","done":[],"remaining":[],"total":1})",
      R"({"active":null,"done":["B"],"remaining":[],"total":1})",
  }));
  EXPECT_EQ(env.session("A").status, SessionStatus::Idle);
  EXPECT_EQ(env.session("B").status, SessionStatus::Done);
  EXPECT_FALSE(env.queue().cancelled);
}

// The same when the cancel and the enqueue come after a session's run ended
// normally but before the drain took the next id: the drain finds
// `cancelled` set with ids waiting.
TEST(CancelQueue, IdsEnqueuedAfterACancelBetweenSessionsAreScannedNext) {
  PipelineEnv env;
  env.add_session("C", {out(kResult)});
  {
    // The fields are set by hand because this moment between two sessions is too short to hit
    // reliably with a real run.
    std::lock_guard<std::mutex> lock(env.state.scan_queue->mutex);
    QueueState& q = env.state.scan_queue->value;
    q.done = {"A"};
    q.cancelled = true;  // B was removed by the cancel
    q.pending = {"C"};   // enqueued afterwards
    q.drain_running = true;
  }
  // The call is on this thread and returns when the queue is empty, so no wait is needed before
  // the checks.
  run_drain(env.app, env.state.arcs());
  // The first snapshot already has C active and done empty: the A of the cancelled run is gone,
  // and no snapshot reports that run's end.
  EXPECT_EQ(snapshots(env), (Texts{
      R"({"active":"C","done":[],"remaining":[],"total":1})",
      R"({"active":null,"done":["C"],"remaining":[],"total":1})",
  }));
  QueueState q = env.queue();
  EXPECT_FALSE(q.cancelled);
  EXPECT_FALSE(q.drain_running);
  EXPECT_EQ(env.session("C").status, SessionStatus::Done);
}

TEST(QueueCommandTable, BothCommandsAnswerNullAndCheckTheirArguments) {
  PipelineEnv env;
  env.add_session("A", {out(kResult)});
  CommandReply r = dispatch_sync(env.app, env.state, "enqueue_scan", {{"ids", {"A"}}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  ASSERT_TRUE(env.wait_idle());
  EXPECT_EQ(env.session("A").status, SessionStatus::Done);

  // An argument the command does not know is ignored, while a missing "ids" or one that is a
  // string and not an array is refused below.
  r = dispatch_sync(env.app, env.state, "cancel_queue", {{"extra", 1}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  EXPECT_TRUE(env.queue().cancelled);

  r = dispatch_sync(env.app, env.state, "enqueue_scan", nlohmann::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.body.find("ids"), std::string::npos) << r.body;
  r = dispatch_sync(env.app, env.state, "enqueue_scan", {{"ids", "A"}});
  EXPECT_FALSE(r.ok);
}

}  // namespace
}  // namespace tessavane
