/*
 * Runs real child processes to check how their output and their end reach the application.
 * start_scanner returns a process handle and an event channel, which are released separately: the
 * handle kills the process or closes its standard input, and the channel delivers lines from both
 * streams, then one termination event, then nothing more. Most tests drive a fixture scanner with
 * a script of steps; one uses /bin/sh to look at grandchildren.
 */
#include "queue/scanner_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/pipeline_fixture.h"

namespace tessavane {
namespace {

using Kind = ScannerEvent::Kind;

class ScannerProcessTest : public ::testing::Test {
 protected:
  // Starts the fixture scanner with a script of steps.
  StartedScanner start(const testing::Steps& steps, std::vector<std::string> extra = {}) {
    // The counter gives each start its own script file, so a second start in one test cannot
    // overwrite a script still in use.
    const auto script = env_.root() / "scripts" / ("s" + std::to_string(n_++) + ".json");
    testing::write_text(script, nlohmann::json(steps).dump());
    // The fixture scanner takes its script from the --broadcast argument. Extra arguments follow
    // these four, which fixes their positions for the test that reads them back.
    std::vector<std::string> args = {"--broadcast", script.string(), "--manifest", "m.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result<StartedScanner> s = start_scanner(env_.bin() / "quellary", args);
    // ASSERT_TRUE works only in functions that return void, hence EXPECT_TRUE here.
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return std::move(s.value());
  }

  // All events up to the end of the channel.
  static std::vector<ScannerEvent> drain(ScannerEvents& events) {
    // Returns only when the channel has ended, so a script that hangs has to be killed before this
    // is called.
    std::vector<ScannerEvent> all;
    while (std::optional<ScannerEvent> e = events.next()) all.push_back(std::move(*e));
    return all;
  }

  // Keeps the order within one stream. How stdout and stderr lines interleave is not checked, as
  // the two pipes are independent.
  static std::vector<std::string> lines(const std::vector<ScannerEvent>& all, Kind kind) {
    std::vector<std::string> out;
    for (const ScannerEvent& e : all) {
      if (e.kind == kind) out.push_back(e.data);
    }
    return out;
  }

  testing::PipelineEnv env_;
  int n_ = 0;
};

TEST_F(ScannerProcessTest, LinesEndAtLineFeedOrCarriageReturnAndKeepTheirTerminator) {
  StartedScanner s = start({testing::out("one\ntwo\rthree\r\nfour"), testing::err("a\rb\n"),
                            testing::step("out_hex", "ff0a"), testing::exit_with(3)});
  std::vector<ScannerEvent> all = drain(*s.events);
  // Carriage return and line feed each end a line, so "three\r\n" yields "three\r" and a bare
  // "\n". The unfinished "four" is joined with the bytes ff 0a of a later write: a line is not cut
  // where a write ends, and bytes that are not valid UTF-8 pass through.
  EXPECT_EQ(lines(all, Kind::kStdoutLine),
            (std::vector<std::string>{"one\n", "two\r", "three\r", "\n", "four\xff\n"}));
  EXPECT_EQ(lines(all, Kind::kStderrLine), (std::vector<std::string>{"a\r", "b\n"}));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, Kind::kTerminated);
  EXPECT_EQ(all.back().code, 3);
  // Asking again after the termination event reports the end instead of waiting.
  EXPECT_FALSE(s.events->next().has_value());
}

TEST_F(ScannerProcessTest, EveryLineOfBothStreamsComesBeforeTheTermination) {
  // Enough output to fill the pipes several times; the scanner exits right
  // after writing its last line.
  std::string many_out, many_err;
  for (int i = 0; i < 20000; ++i) many_out += "{\"n\":" + std::to_string(i) + "}\n";
  for (int i = 0; i < 5000; ++i) many_err += "warning " + std::to_string(i) + "\n";
  StartedScanner s = start({testing::out(many_out), testing::err(many_err), testing::out("last"),
                            testing::exit_with(0)});
  std::vector<ScannerEvent> all = drain(*s.events);
  std::vector<std::string> out = lines(all, Kind::kStdoutLine);
  // The 20000 numbered lines plus "last", which has no terminator and is delivered when the stream
  // ends.
  ASSERT_EQ(out.size(), 20001u);
  EXPECT_EQ(out[19999], "{\"n\":19999}\n");
  EXPECT_EQ(out.back(), "last");
  EXPECT_EQ(lines(all, Kind::kStderrLine).size(), 5000u);
  EXPECT_EQ(all.back().kind, Kind::kTerminated);
  EXPECT_EQ(all.back().code, 0);
}

TEST_F(ScannerProcessTest, KilledProcessHasNoExitCode) {
  StartedScanner s = start({testing::out("started\n"), testing::hang()});
  // Waiting for the first line makes sure the process is up and running before it is killed.
  std::optional<ScannerEvent> first = s.events->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, "started\n");
  s.process->kill();
  std::vector<ScannerEvent> rest = drain(*s.events);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].kind, Kind::kTerminated);
  // A process ended by a signal never returned an exit code, so the event carries none instead of
  // a made-up number.
  EXPECT_EQ(rest[0].code, std::nullopt);
  s.process->kill();  // after the end: ignored
}

TEST_F(ScannerProcessTest, ReleasingTheHandleClosesStandardInput) {
  StartedScanner s = start({testing::step("stdin_eof")});
  // The handle holds the writing end of the child's standard input. Releasing it lets the child
  // read end-of-file and finish by itself with code 0, while its events still arrive through the
  // channel.
  s.process.reset();
  std::vector<ScannerEvent> all = drain(*s.events);
  EXPECT_EQ(lines(all, Kind::kStdoutLine), (std::vector<std::string>{"stdin closed\n"}));
  EXPECT_EQ(all.back().code, 0);
}

TEST_F(ScannerProcessTest, ArgumentsArePassedWithoutAShell) {
  const auto argv_file = env_.root() / "argv.json";
  StartedScanner s = start({testing::step("argv", argv_file.string())}, {"--ffmpeg", "/x y/$HOME; ff'mpeg"});
  drain(*s.events);
  nlohmann::json args = nlohmann::json::parse(testing::read_text(argv_file));
  // Four arguments from start() and the two extra ones, so the path is at index 5. A shell would
  // have split it at the space, expanded $HOME and ended the command at the semicolon.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[5], "/x y/$HOME; ff'mpeg");
}

// A program that cannot be run is reported by start_scanner itself, not as an event on a channel.
// The first case has no file at all, the second a file written without permission to execute.
TEST_F(ScannerProcessTest, StartFailures) {
  std::filesystem::remove(env_.bin() / "quellary");
  Result<StartedScanner> missing = start_scanner(env_.bin() / "quellary", {});
  EXPECT_FALSE(missing.ok());

  testing::write_text(env_.bin() / "not-executable", "#!/bin/sh\n");
  Result<StartedScanner> denied = start_scanner(env_.bin() / "not-executable", {});
  EXPECT_FALSE(denied.ok());
}

// True when `pid` has ended (gone, or a zombie waiting for its new parent).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Once the process is gone its stat file cannot be opened, and the read gives an empty string.
  if (text.empty()) return true;
  // The state letter follows the program name, which stands in parentheses: Z is a zombie, X a
  // dead process.
  return text.find(") Z ") != std::string::npos || text.find(") X ") != std::string::npos;
}

// Polls because waitpid works only for a process's own children, and this one was started by the
// scanner.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What the scanner starts (FFmpeg) ends with it: when the scan is cancelled
// and when the scanner ends on its own, leaving a child behind.
TEST_F(ScannerProcessTest, ProcessesTheScannerStartedEndWithIt) {
  struct Case {
    const char* script;
    bool cancel;
  } cases[] = {
      {"sleep 300 </dev/null >/dev/null 2>&1 & echo $!; wait", true},
      {"sleep 300 </dev/null >/dev/null 2>&1 & echo $!; exit 0", false},
  };
  for (const Case& c : cases) {
    Result<StartedScanner> s = start_scanner("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(s.ok()) << s.error();
    std::optional<ScannerEvent> line = s->events->next();
    ASSERT_TRUE(line && line->kind == Kind::kStdoutLine);
    // stoi stops at the line feed that the event keeps at the end of the line.
    const pid_t child = std::stoi(line->data);
    // A scanner that exits at once may already have taken its child with it.
    if (c.cancel) {
      ASSERT_FALSE(ended(child));
      s->process->kill();
    }
    std::vector<ScannerEvent> rest = drain(*s->events);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().kind, Kind::kTerminated);
    // The termination event is about the scanner itself, so its child is given a few seconds more
    // to disappear.
    EXPECT_TRUE(ends_within(child, std::chrono::seconds(5))) << c.script;
    // Keeps a failed run from leaving a sleep behind for five minutes.
    if (!ended(child)) ::kill(child, SIGKILL);
  }
}

TEST_F(ScannerProcessTest, DroppingTheReceiverKillsARunningProcess) {
  StartedScanner s = start({testing::hang()});
  // The process handle is still held here and the script never ends by itself, so only dropping
  // the channel can end the process. Getting past this line is the whole check.
  s.events.reset();  // must not block forever
  SUCCEED();
}

}  // namespace
}  // namespace tessavane
