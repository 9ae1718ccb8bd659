/*
 * Checks how ids move through the scan queue and what the snapshot says at each step. start_next
 * takes the front of pending and makes it active; finish_active then moves it to done, while
 * drop_active forgets it. The total is what is done, active and remaining together, so it shrinks
 * when ids are dropped. Most tests work on a bare QueueState; the last one goes through the
 * shared, mutex-guarded one.
 */
#include "queue/queue.h"

#include <gtest/gtest.h>

#include "support/pipeline_fixture.h"

namespace tessavane {
namespace {

std::string snap(const QueueState& q) { return queue_snapshot(q).dump(); }

TEST(QueueSnapshot, WaitingThenStartedThenFinished) {
  QueueState q;
  q.pending = {"A", "B"};
  EXPECT_EQ(snap(q), R"({"active":null,"done":[],"remaining":["A","B"],"total":2})");

  EXPECT_EQ(start_next(q), "A");
  EXPECT_EQ(snap(q), R"({"active":"A","done":[],"remaining":["B"],"total":2})");

  finish_active(q);
  EXPECT_EQ(snap(q), R"({"active":null,"done":["A"],"remaining":["B"],"total":2})");

  EXPECT_EQ(start_next(q), "B");
  finish_active(q);
  EXPECT_EQ(start_next(q), std::nullopt);
  // After the run: "done" keeps its ids and "total" their number.
  EXPECT_EQ(snap(q), R"({"active":null,"done":["A","B"],"remaining":[],"total":2})");
}

TEST(QueueSnapshot, DroppedAndCancelledIdsAreNotCounted) {
  QueueState q;
  q.pending = {"A", "B", "C"};
  ASSERT_EQ(start_next(q), "A");
  q.cancelled = true;  // as cancel_queue leaves it
  q.pending.clear();
  // The total falls from three to one, as B and C are gone and only the running id counts.
  // Dropping A then leaves zero, where finishing it would have kept it under "done".
  EXPECT_EQ(snap(q), R"({"active":"A","done":[],"remaining":[],"total":1})");
  drop_active(q);
  EXPECT_EQ(snap(q), R"({"active":null,"done":[],"remaining":[],"total":0})");
}

// The waiting ids stay where they are, which is what lets resume_after_cancel pick them up later.
TEST(QueueOps, StartNextWhenCancelledChangesNothing) {
  QueueState q;
  q.pending = {"A", "B"};
  q.cancelled = true;
  EXPECT_EQ(start_next(q), std::nullopt);
  EXPECT_EQ(q.pending, (std::deque<std::string>{"A", "B"}));
  EXPECT_EQ(q.active, std::nullopt);
}

TEST(QueueOps, FinishActiveWithoutActiveIsANoOp) {
  QueueState q;
  q.done = {"A"};
  finish_active(q);
  EXPECT_EQ(q.done, (std::vector<std::string>{"A"}));
}

TEST(QueueOps, ResumeAfterCancel) {
  struct Case {
    bool cancelled;
    std::deque<std::string> pending;
    bool resumes;
  };
  // Resuming needs both a cancelled queue and something still waiting. In the other three cases
  // the state has to stay as it was.
  for (const Case& c : {Case{true, {"B"}, true}, Case{true, {}, false}, Case{false, {"B"}, false},
                        Case{false, {}, false}}) {
    QueueState q;
    q.cancelled = c.cancelled;
    q.pending = c.pending;
    q.done = {"A"};
    EXPECT_EQ(resume_after_cancel(q), c.resumes);
    if (c.resumes) {
      EXPECT_FALSE(q.cancelled);
      // A resumed queue starts its count afresh, so ids finished before the cancel no longer add
      // to the total.
      EXPECT_TRUE(q.done.empty());
      EXPECT_EQ(start_next(q), "B");
    } else {
      EXPECT_EQ(q.cancelled, c.cancelled);
      EXPECT_EQ(q.done.size(), 1u);
    }
  }
}

TEST(EmitQueueState, SendsTheSnapshot) {
  testing::PipelineEnv env;
  {
    // The inner scope gives the lock back before emit_queue_state is called. A std::mutex cannot
    // be taken twice by the same thread.
    std::lock_guard<std::mutex> lock(env.state.scan_queue->mutex);
    env.state.scan_queue->value.pending = {"A"};
  }
  emit_queue_state(env.app, env.state.arcs());
  EXPECT_EQ(env.sink->texts(),
            (std::vector<std::string>{R"(queue://state {"active":null,"done":[],"remaining":["A"],"total":1})"}));
}

}  // namespace
}  // namespace tessavane
