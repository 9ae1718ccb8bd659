// The scanner child process: started without a shell through GIO's
// GSubprocess, its output delivered line by line over one ordered channel.
//
// start_scanner() gives two things:
//  - a ScannerProcess: the handle that can kill the process. It is what the
//    child slot (StateArcs::scanner_child) holds. Releasing the last reference
//    closes the write end of the child's standard input (a pipe that is never
//    written).
//  - a ScannerEvents: the receiving end of the channel, owned by the one
//    reader (the drain).
//
// Channel order: standard output and standard error are each read on a thread
// of their own and cut into lines, a line ending after a line feed or a
// carriage return (the terminator stays part of the line; "\r\n" is two lines,
// "...\r" and "\n"); bytes left at the end of a stream form a last line
// without terminator. Lines of the two streams are interleaved in the order in
// which they were read. Every line of both streams comes before the one
// kTerminated event, which is the last event; next() then reports the end of
// the channel.
//
// The scanner runs in a process group of its own. When it ends (or is
// killed), whatever it started and left running is killed with the group,
// so that no FFmpeg outlives its scan. Should the streams still stay open
// after the exit (a process that left the group but inherited them), reading
// stops kMaxDrainAfterExit after the exit, so the termination is never held
// back indefinitely.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tessavane {

struct ScannerEvent {
  enum class Kind {
    kStdoutLine,  // data: the line's bytes, terminator included
    kStderrLine,  // data: the line's bytes, terminator included
    kError,       // data: the facility's error text (e.g. a failed read)
    kTerminated,  // code: the exit code; none when ended by a signal
  };
  Kind kind = Kind::kError;
  std::string data;
  std::optional<int32_t> code;
};

inline constexpr std::chrono::milliseconds kMaxDrainAfterExit{2000};

class ScannerProcessImpl;

// The kill handle. Thread-safe: any thread may call kill() at any time.
class ScannerProcess {
 public:
  explicit ScannerProcess(std::shared_ptr<ScannerProcessImpl> impl);
  ~ScannerProcess();  // closes the child's standard input
  ScannerProcess(const ScannerProcess&) = delete;
  ScannerProcess& operator=(const ScannerProcess&) = delete;

  // Sends SIGKILL to the scanner and to every process it started (they
  // share the scanner's process group). Does nothing once the process has
  // ended (the pid is never signalled after the end has been seen).
  // Failures are ignored.
  void kill();

 private:
  std::shared_ptr<ScannerProcessImpl> impl_;
};

// The receiving end. Thread: one reader at a time.
class ScannerEvents {
 public:
  explicit ScannerEvents(std::shared_ptr<ScannerProcessImpl> impl);
  // When the process has not ended yet, kills it; then waits for the
  // facility's threads, which end soon after the process.
  ~ScannerEvents();
  ScannerEvents(const ScannerEvents&) = delete;
  ScannerEvents& operator=(const ScannerEvents&) = delete;

  // Blocks until the next event arrives (no time limit). Returns none at the
  // end of the channel, that is after kTerminated has been returned.
  std::optional<ScannerEvent> next();

 private:
  std::shared_ptr<ScannerProcessImpl> impl_;
};

struct StartedScanner {
  std::shared_ptr<ScannerProcess> process;
  std::unique_ptr<ScannerEvents> events;
};

// Starts `executable` with `args` (argv[0] is the executable's path), the
// application's environment and working directory, standard input a pipe,
// standard output and standard error read by the facility.
// Errors: GLib's text, e.g. when the file does not exist or is not executable.
Result<StartedScanner> start_scanner(const std::filesystem::path& executable,
                                     const std::vector<std::string>& args);

}  // namespace tessavane
