// The drain, driven through enqueue_scan and cancel_queue with the fixture
// scanner (tests/fixtures/scanner/quellary.py).
#include "commands/drain.h"

#include <gtest/gtest.h>

#include "commands/queue_commands.h"
#include "commands/sessions.h"
#include "state/store.h"
#include "support/pipeline_fixture.h"

namespace tessavane {
namespace {

using testing::err;
using testing::exit_with;
using testing::out;
using testing::PipelineEnv;
using testing::Steps;
using Texts = std::vector<std::string>;

const char* kProgress = R"({"type":"progress","percent":50,"status":"half"})"
                        "\n";
const char* kResult = R"({"type":"result","data":[{"asset":"still.jpg","type":"photo","start":"0:00:05","duration":3}]})"
                      "\n";

// A complete run: one progress line, one result line, exit code 0.
Steps good_scan() { return {out(kProgress), out(kResult), exit_with(0)}; }

// The expected text has its keys in alphabetical order, because nlohmann::json sorts object keys
// by default. The sessionId is not in the scanner's line; the drain adds it.
std::string progress_event(const std::string& id) {
  return R"(scan://event {"percent":50,"sessionId":")" + id + R"(","status":"half","type":"progress"})";
}
std::string result_event(const std::string& id) {
  return R"(scan://event {"data":[{"asset":"still.jpg","duration":3,"start":"0:00:05","type":"photo"}],"sessionId":")" +
         id + R"(","type":"result"})";
}
// The code is raw JSON text: "0" becomes a number, and "null" stands for a scan that was killed.
std::string terminated(const std::string& id, const std::string& code) {
  return R"(scan://terminated {"code":)" + code + R"(,"sessionId":")" + id + R"("})";
}

// Events whose text starts with `prefix`.
Texts only(const Texts& all, const std::string& prefix) {
  Texts out;
  for (const std::string& t : all) {
    if (t.rfind(prefix, 0) == 0) out.push_back(t);
  }
  return out;
}

// Holds the sessions-root lock: the drain, having taken an id and sent its
// snapshot, waits at its next step until release().
class SessionsRootHold {
 public:
  // Must be built before enqueue_scan, or the drain could get past the lock first. Call release()
  // before wait_idle(), since the drain cannot finish while the lock is held.
  explicit SessionsRootHold(PipelineEnv& env) : lock_(env.state.sessions_root->mutex) {}
  void release() { lock_.unlock(); }

 private:
  // Also unlocks on destruction. Declared after env, the hold goes away first when an ASSERT
  // leaves the test early, so the drain is not stuck while env is torn down.
  std::unique_lock<std::mutex> lock_;
};

// The block that kResult describes, in its parsed form.
std::vector<Block> expected_blocks() { return {Block{"still.jpg", "photo", "0:00:05", 3}}; }

// No value in want means that no result may be stored. An ASSERT in here returns from this helper
// only; the calling test goes on.
void expect_blocks(const Project& p, const std::optional<std::vector<Block>>& want) {
  ASSERT_EQ(p.last_result.has_value(), want.has_value());
  if (!want) return;
  ASSERT_EQ(p.last_result->size(), want->size());
  for (size_t i = 0; i < want->size(); ++i) {
    EXPECT_EQ((*p.last_result)[i].asset, (*want)[i].asset);
    EXPECT_EQ((*p.last_result)[i].start, (*want)[i].start);
    EXPECT_EQ((*p.last_result)[i].duration, (*want)[i].duration);
  }
}

TEST(Drain, ScansQueuedSessionsOneAfterAnotherInQueueOrder) {
  PipelineEnv env;
  for (const char* id : {"A", "B", "C"}) env.add_session(id, good_scan());
  // Only starts the run; the scans go on in the background, so wait_idle has to come before the
  // checks.
  enqueue_scan(env.app, env.state, {"A", "B", "C"});
  ASSERT_TRUE(env.wait_idle());

  // Each session gives a snapshot that names it active, its scan events, its end, and a snapshot
  // that moves it to done. The total counts done, active and remaining together, so it stays 3:
  // with B active it is 1 + 1 + 1.
  EXPECT_EQ(env.sink->texts(), (Texts{
      R"(queue://state {"active":null,"done":[],"remaining":["A","B","C"],"total":3})",
      R"(queue://state {"active":"A","done":[],"remaining":["B","C"],"total":3})",
      progress_event("A"), result_event("A"), terminated("A", "0"),
      R"(queue://state {"active":null,"done":["A"],"remaining":["B","C"],"total":3})",
      R"(queue://state {"active":"B","done":["A"],"remaining":["C"],"total":3})",
      progress_event("B"), result_event("B"), terminated("B", "0"),
      R"(queue://state {"active":null,"done":["A","B"],"remaining":["C"],"total":3})",
      R"(queue://state {"active":"C","done":["A","B"],"remaining":[],"total":3})",
      progress_event("C"), result_event("C"), terminated("C", "0"),
      R"(queue://state {"active":null,"done":["A","B","C"],"remaining":[],"total":3})",
  }));
  for (const char* id : {"A", "B", "C"}) {
    Project p = env.session(id);
    EXPECT_EQ(p.status, SessionStatus::Done) << id;
    expect_blocks(p, expected_blocks());
    // Status and result are on disk as well, next to the manifest.
    Result<Project> stored = load_project(env.sessions_root() / id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->status, SessionStatus::Done);
    expect_blocks(stored.value(), expected_blocks());
    EXPECT_TRUE(std::filesystem::exists(env.sessions_root() / id / "manifest.json"));
  }
  {
    // Once the queue is idle no child may be left in the shared slot, where a cancel would look
    // for it.
    std::lock_guard<std::mutex> lock(env.state.scanner_child->mutex);
    EXPECT_EQ(env.state.scanner_child->value, nullptr);
  }
}

TEST(Drain, FinalStatusFollowsErrorAndResultLinesNotTheExitCode) {
  struct Case {
    const char* name;
    Steps steps;
    SessionStatus status;
    bool stores_result;
  };
  // An error line makes the run an Error even if a result follows. Otherwise a result line makes
  // it Done, whatever the exit code, and no result line at all makes it an Error. Unusable data,
  // such as a duration of -1, still counts as a result line for the status, but no blocks are
  // stored. A "type" that is not a string is not taken as an error line.
  const std::vector<Case> cases = {
      {"result then exit 1", {out(kResult), exit_with(1)}, SessionStatus::Done, true},
      {"exit 0 without result", {out(kProgress), exit_with(0)}, SessionStatus::Error, false},
      {"error then result", {out(R"({"type":"error","message":"boom"})" "\n"), out(kResult), exit_with(0)},
       SessionStatus::Error, true},
      {"result whose data is not a list of blocks",
       {out(R"({"type":"result","data":[{"asset":"x","type":"photo","start":"1","duration":-1}]})" "\n"),
        exit_with(0)},
       SessionStatus::Done, false},
      {"result without data", {out(R"({"type":"result"})" "\n")}, SessionStatus::Done, false},
      {"type error that is not a string", {out(R"({"type":["error"]})" "\n"), out(kResult)},
       SessionStatus::Done, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineEnv env;
    env.add_session("A", c.steps);
    enqueue_scan(env.app, env.state, {"A"});
    ASSERT_TRUE(env.wait_idle());
    Project p = env.session("A");
    EXPECT_EQ(p.status, c.status);
    expect_blocks(p, c.stores_result ? std::optional(expected_blocks()) : std::nullopt);
    // A session that ended in an error is listed in done as well: done means finished, not
    // successful.
    EXPECT_EQ(env.sink->texts().back(), R"(queue://state {"active":null,"done":["A"],"remaining":[],"total":1})");
  }
}

// The assets the scanner skipped are stored with the result, replaced by the
// next result (also by none) and cleared by a reset.
TEST(Drain, StoresTheSkippedAssetsWithTheResult) {
  // The data is empty on purpose: the skipped list has to be stored even when there are no blocks.
  const char* with_skipped =
      R"({"type":"result","data":[],"skipped":[{"asset":"still.jpg","id":"asset-A","reason":"file not found"}]})"
      "\n";
  struct Case {
    const char* name;
    Steps second;
    bool keeps;
  };
  // Each second run starts from a session that already holds one skipped asset. An entry without
  // id and reason spoils its whole list, which then clears the old one just as a missing list
  // does.
  const std::vector<Case> cases = {
      {"a result without skipped assets clears them", {out(kResult)}, false},
      {"a second list replaces the first", {out(with_skipped)}, true},
      {"a skipped list that is not one counts as none",
       {out(R"({"type":"result","data":[],"skipped":[{"asset":"x"}]})" "\n")}, false},
      {"a run without a result keeps them", {out(kProgress), exit_with(0)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineEnv env;
    env.add_session("A", {out(with_skipped), exit_with(0)});
    enqueue_scan(env.app, env.state, {"A"});
    ASSERT_TRUE(env.wait_idle());
    Project p = env.session("A");
    ASSERT_TRUE(p.skipped);
    ASSERT_EQ(p.skipped->size(), 1u);
    EXPECT_EQ((*p.skipped)[0].id, "asset-A");
    EXPECT_EQ((*p.skipped)[0].asset, "still.jpg");
    EXPECT_EQ((*p.skipped)[0].reason, "file not found");
    auto disk = load_project(env.sessions_root() / "A");
    ASSERT_TRUE(disk.ok()) << disk.error();
    // Comparing the full dumps shows that the stored project and the one in memory agree in every
    // serialized field, not just in skipped.
    EXPECT_EQ(dump_compact(*disk), dump_compact(p));

    // The fixture scanner takes its steps from the broadcast file, so rewriting that file gives
    // the same session a different second run.
    testing::write_text(std::filesystem::path(p.broadcast->path), nlohmann::json(c.second).dump());
    enqueue_scan(env.app, env.state, {"A"});
    ASSERT_TRUE(env.wait_idle());
    EXPECT_EQ(env.session("A").skipped.has_value(), c.keeps);
  }
  PipelineEnv env;
  env.add_session("A", {out(with_skipped), exit_with(0)});
  enqueue_scan(env.app, env.state, {"A"});
  ASSERT_TRUE(env.wait_idle());
  auto reset = reset_session(env.state, "A");
  ASSERT_TRUE(reset.ok()) << reset.error();
  EXPECT_FALSE(reset->skipped);
  // The key is left out of the JSON altogether rather than written as null.
  EXPECT_EQ(dump_compact(*reset).find("skipped"), std::string::npos);
}

TEST(Drain, RelaysOutputLines) {
  PipelineEnv env;
  env.add_session("A", {
      out("\n"), out("not json\n"), out("42\n"), out("[1,\"two\"]\r"),
      out(R"({"type":"progress","sessionId":"forged","percent":1})" "\n"),
      out(R"(  {"type":"phase","b":1,"a":{"z":0,"y":1}} )" "\r\n"),
      testing::step("out_hex", "7b2273746174757322"  "3a22ff227d0a"),  // {"status":"<FF>"}
      testing::step("out_hex", "7b2261223a317d"),                        // {"a":1} without terminator
      err("plain warning\r\n"), testing::step("err_hex", "626164ff0a"), err("no terminator"),
      exit_with(7)});
  enqueue_scan(env.app, env.state, {"A"});
  ASSERT_TRUE(env.wait_idle());
  // Leaves out the queue snapshots, which this test is not about.
  Texts scan = only(env.sink->texts(), "scan://");
  Texts logs, values;
  // Log events and relayed values are compared separately, so the test does not depend on how the
  // two output streams interleave.
  for (const std::string& t : scan) {
    (t.find(R"("type":"log")") != std::string::npos ? logs : values).push_back(t);
  }
  // The blank line and "not json" give no event. A bare "\r" ends a line, as the array shows.
  // Values that are not objects pass without a sessionId, while objects get the real one, which
  // replaces "forged". The byte FF becomes U+FFFD, and the last line is relayed although it has no
  // terminator.
  EXPECT_EQ(values, (Texts{
      "scan://event 42",
      R"(scan://event [1,"two"])",
      R"(scan://event {"percent":1,"sessionId":"A","type":"progress"})",
      R"(scan://event {"a":{"y":1,"z":0},"b":1,"sessionId":"A","type":"phase"})",
      "scan://event {\"sessionId\":\"A\",\"status\":\"\xEF\xBF\xBD\"}",
      R"(scan://event {"a":1,"sessionId":"A"})",
      terminated("A", "7"),
  }));
  // Error output is cut after each "\r" or "\n" and keeps the terminator. "plain warning\r\n"
  // therefore gives two messages, "plain warning\r" and "\n", while a text without a terminator is
  // sent when the stream ends.
  EXPECT_EQ(logs, (Texts{
      R"(scan://event {"level":"warn","message":"plain warning\r","sessionId":"A","type":"log"})",
      R"(scan://event {"level":"warn","message":"\n","sessionId":"A","type":"log"})",
      "scan://event {\"level\":\"warn\",\"message\":\"bad\xEF\xBF\xBD\\n\",\"sessionId\":\"A\",\"type\":\"log\"}",
      R"(scan://event {"level":"warn","message":"no terminator","sessionId":"A","type":"log"})",
  }));
  // No result line came, which alone makes this an Error; the exit code 7 is only passed on in the
  // terminated event.
  EXPECT_EQ(env.session("A").status, SessionStatus::Error);
}

TEST(Drain, CancelDuringAScanKillsItAndStops) {
  PipelineEnv env;
  env.add_session("A", {out(kProgress), testing::hang()});
  env.add_session("B", good_scan());
  {
    std::lock_guard<std::mutex> lock(env.state.session_list->mutex);
    // A begins as Done, so the Idle expected at the end must have been written by the cancelled
    // run.
    env.state.session_list->value[0].status = SessionStatus::Done;
  }
  enqueue_scan(env.app, env.state, {"A", "B"});
  // The progress event proves that the scanner is running, so the cancel below has a process to
  // kill.
  ASSERT_TRUE(env.sink->wait_for_text(progress_event("A")));
  cancel_queue(env.app, env.state);
  ASSERT_TRUE(env.wait_idle());

  Texts all = env.sink->texts();
  // The cancel's snapshot still shows A active with nothing remaining; it may
  // leave before or after the scanner's end is seen.
  EXPECT_NE(std::find(all.begin(), all.end(),
                      R"(queue://state {"active":"A","done":[],"remaining":[],"total":1})"),
            all.end());
  ASSERT_GE(all.size(), 2u);
  // A killed scanner has no exit code, hence null. The end is still reported exactly once.
  EXPECT_EQ(only(all, "scan://terminated"), (Texts{terminated("A", "null")}));
  // The cancelled session is not added to done, so the total drops to 0.
  EXPECT_EQ(all.back(), R"(queue://state {"active":null,"done":[],"remaining":[],"total":0})");
  // B is never started.
  for (const std::string& t : all) {
    EXPECT_EQ(t.find(R"("active":"B")"), std::string::npos) << t;
    EXPECT_EQ(t.find(R"("sessionId":"B")"), std::string::npos) << t;
  }
  EXPECT_EQ(env.session("A").status, SessionStatus::Idle);
  EXPECT_EQ(env.session("B").status, SessionStatus::Idle);
  std::lock_guard<std::mutex> lock(env.state.scanner_child->mutex);
  EXPECT_EQ(env.state.scanner_child->value, nullptr);
}

TEST(Drain, CancelBeforeTheScannerStartedLetsItRunAndEndsTheRunCancelled) {
  PipelineEnv env;
  env.add_session("A", good_scan());
  env.add_session("B", good_scan());
  // Taken before the queue starts, so A is already active when the cancel comes but its scanner
  // has not been launched.
  SessionsRootHold hold(env);
  enqueue_scan(env.app, env.state, {"A", "B"});
  ASSERT_TRUE(env.sink->wait_for_text(R"(queue://state {"active":"A","done":[],"remaining":["B"],"total":2})"));
  cancel_queue(env.app, env.state);  // nothing to kill yet
  hold.release();
  ASSERT_TRUE(env.wait_idle());
  // The lock fixes the order here, so the whole sequence can be compared. The total falls from 2
  // to 1 when the cancel removes B, and to 0 when A ends without being added to done.
  EXPECT_EQ(env.sink->texts(), (Texts{
      R"(queue://state {"active":null,"done":[],"remaining":["A","B"],"total":2})",
      R"(queue://state {"active":"A","done":[],"remaining":["B"],"total":2})",
      R"(queue://state {"active":"A","done":[],"remaining":[],"total":1})",
      progress_event("A"), result_event("A"), terminated("A", "0"),
      R"(queue://state {"active":null,"done":[],"remaining":[],"total":0})",
  }));
  Project a = env.session("A");
  // The scanner finished with a result and code 0, but the cancel decides the status.
  EXPECT_EQ(a.status, SessionStatus::Idle);
  expect_blocks(a, expected_blocks());  // a result is kept even in a cancelled run
}

TEST(Drain, RunsThatFailBeforeTheScannerEndAsErrorsAndTheQueueGoesOn) {
  PipelineEnv env;
  env.add_session("A", good_scan(), /*make_dir=*/false);  // manifest cannot be written
  env.add_session("B", good_scan());                      // loses its broadcast
  env.add_session("C", good_scan());                      // is deleted
  env.add_session("D", good_scan());
  SessionsRootHold hold(env);
  enqueue_scan(env.app, env.state, {"A", "B", "C", "D"});
  ASSERT_TRUE(env.sink->wait_for_text(R"(queue://state {"active":"A","done":[],"remaining":["B","C","D"],"total":4})"));
  {
    std::lock_guard<std::mutex> lock(env.state.session_list->mutex);
    auto& list = env.state.session_list->value;
    // B is changed before C is erased, and both while the drain is held up at A. The erase moves D
    // from index 3 to 2; the queue works with ids and is not affected.
    list[1].broadcast.reset();
    list.erase(list.begin() + 2);
  }
  hold.release();
  ASSERT_TRUE(env.wait_idle());
  // A, B and C send no scan events at all, not even a terminated one, because no scanner ran for
  // them. Each still becomes active and then done, so the total stays 4, even for the deleted C.
  EXPECT_EQ(env.sink->texts(), (Texts{
      R"(queue://state {"active":null,"done":[],"remaining":["A","B","C","D"],"total":4})",
      R"(queue://state {"active":"A","done":[],"remaining":["B","C","D"],"total":4})",
      R"(queue://state {"active":null,"done":["A"],"remaining":["B","C","D"],"total":4})",
      R"(queue://state {"active":"B","done":["A"],"remaining":["C","D"],"total":4})",
      R"(queue://state {"active":null,"done":["A","B"],"remaining":["C","D"],"total":4})",
      R"(queue://state {"active":"C","done":["A","B"],"remaining":["D"],"total":4})",
      R"(queue://state {"active":null,"done":["A","B","C"],"remaining":["D"],"total":4})",
      R"(queue://state {"active":"D","done":["A","B","C"],"remaining":[],"total":4})",
      progress_event("D"), result_event("D"), terminated("D", "0"),
      R"(queue://state {"active":null,"done":["A","B","C","D"],"remaining":[],"total":4})",
  }));
  // There is no status to check for C, whose session no longer exists.
  EXPECT_EQ(env.session("A").status, SessionStatus::Error);
  EXPECT_EQ(env.session("B").status, SessionStatus::Error);
  EXPECT_EQ(env.session("D").status, SessionStatus::Done);
  // The drain does not create a missing session directory for the manifest.
  EXPECT_FALSE(std::filesystem::exists(env.sessions_root() / "A" / "manifest.json"));
}

TEST(Drain, ScannerThatCannotStartEndsTheRunAsAnError) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "not executable");
    PipelineEnv env;
    if (missing) {
      std::filesystem::remove(env.bin() / "quellary");
    } else {
      // Replaces all permission bits, so the file is there but has no execute bit left.
      std::filesystem::permissions(env.bin() / "quellary", std::filesystem::perms::owner_read);
    }
    env.add_session("A", good_scan());
    env.add_session("B", good_scan());
    enqueue_scan(env.app, env.state, {"A", "B"});
    ASSERT_TRUE(env.wait_idle());
    // Without a process there is nothing to terminate, so no terminated event is sent either.
    EXPECT_EQ(only(env.sink->texts(), "scan://"), Texts{});
    // The failure of A does not stop the queue: B is tried as well and both end up in done.
    EXPECT_EQ(env.sink->texts().back(), R"(queue://state {"active":null,"done":["A","B"],"remaining":[],"total":2})");
    EXPECT_EQ(env.session("A").status, SessionStatus::Error);
    EXPECT_EQ(env.session("B").status, SessionStatus::Error);
  }
}

TEST(Drain, ScannerArgumentsAndManifest) {
  for (const bool with_ffmpeg : {true, false}) {
    SCOPED_TRACE(with_ffmpeg ? "ffmpeg beside the executable" : "no ffmpeg");
    PipelineEnv env;
    // An empty file is enough, as the test only checks that its path is handed to the scanner.
    if (with_ffmpeg) testing::write_text(env.bin() / "ffmpeg", "");
    const auto argv_file = env.root() / "argv.json";
    // This step makes the fixture write the arguments it was given to argv_file.
    env.add_session("A", {testing::step("argv", argv_file.string()), out(kResult)});
    enqueue_scan(env.app, env.state, {"A"});
    ASSERT_TRUE(env.wait_idle());
    const std::filesystem::path manifest = env.sessions_root() / "A" / "manifest.json";
    nlohmann::json want = {"--broadcast", env.session("A").broadcast->path, "--manifest", manifest.string()};
    // Without ffmpeg both the option and its value are left out, rather than passing an empty
    // path.
    if (with_ffmpeg) {
      want.push_back("--ffmpeg");
      want.push_back((env.bin() / "ffmpeg").string());
    }
    // Comparing whole arrays fixes the order of the arguments and rules out extra ones.
    EXPECT_EQ(nlohmann::json::parse(testing::read_text(argv_file)), want);
    // The manifest is compared as exact text: compact JSON with sorted keys and the absolute path
    // of the asset.
    EXPECT_EQ(testing::read_text(manifest),
              R"({"assets":[{"displayName":"still.jpg","id":"asset-A","mediatype":"photo","path":")" +
                  (env.root() / "still.jpg").string() + R"("}],"broadcast":")" + env.session("A").broadcast->path +
                  R"("})");
  }
}

}  // namespace
}  // namespace tessavane
