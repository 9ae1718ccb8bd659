/*
 * Works through the scan queue on one background task, one session at a time. For each id it
 * writes a manifest, starts the scanner, relays its output lines as events until it terminates,
 * then stores the session's status and moves the id on in the queue. The queue, the session list,
 * the sessions root and the scanner's process handle are shared with other threads, each behind
 * its own mutex. The drain_running flag must be set before the drain starts, and the drain clears
 * it when it stops.
 */
#include "commands/drain.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/session_ops.h"
#include "manifest/manifest.h"
#include "model/json_reader.h"
#include "queue/queue.h"
#include "queue/scanner_process.h"
#include "run/tasks.h"
#include "state/store.h"
#include "util/utf8.h"

namespace tessavane {
namespace {

// Returns a copy so that callers can take the session-list lock afterwards without holding two
// locks at once.
std::filesystem::path copy_sessions_root(const StateArcs& arcs) {
  std::lock_guard<std::mutex> lock(arcs.sessions_root->mutex);
  return arcs.sessions_root->value;
}

// What the preparation of a run yields for the scanner.
struct Prepared {
  std::string broadcast;
  std::filesystem::path manifest;
};

// The manifest is built under the session-list lock, from one consistent state of the session, but
// written to disk after the lock is released. Any error returned here ends the run before a
// scanner exists.
Result<Prepared> prepare(const StateArcs& arcs, const std::string& id) {
  const std::filesystem::path root = copy_sessions_root(arcs);
  nlohmann::ordered_json manifest;
  {
    std::lock_guard<std::mutex> lock(arcs.session_list->mutex);
    const std::vector<Project>& list = arcs.session_list->value;
    std::optional<size_t> index = find_session_index(list, id);
    if (!index) return make_error("unknown session");
    Result<nlohmann::ordered_json> built = build_manifest(list[*index]);
    if (!built) return make_error(built.error());
    manifest = std::move(built.value());
  }
  std::optional<std::filesystem::path> dir = session_dir(root, id);
  if (!dir) return make_error("invalid session id");
  Prepared p;
  p.broadcast = manifest["broadcast"].get<std::string>();
  p.manifest = manifest_path(*dir);
  Status written = write_manifest(p.manifest, manifest);
  if (!written) return make_error(written.error());
  return p;
}

// Stores a result's blocks as the session's lastResult, with the assets the
// scanner skipped (none: null), and saves the session. A session that is gone
// discards them; a failed save is ignored.
void store_result(const StateArcs& arcs, const std::string& id, std::vector<Block> blocks,
                  SharedList<SkippedAsset> skipped) {
  const std::filesystem::path root = copy_sessions_root(arcs);
  std::lock_guard<std::mutex> lock(arcs.session_list->mutex);
  std::vector<Project>& list = arcs.session_list->value;
  std::optional<size_t> index = find_session_index(list, id);
  if (!index) return;
  list[*index].last_result = std::move(blocks);
  list[*index].skipped = std::move(skipped);
  // Saved with the list still locked, so no other holder of the lock can change the session
  // between the assignment and the write. When saving fails, the new result stays in memory.
  if (std::optional<std::filesystem::path> dir = session_dir(root, id)) (void)save_project(*dir, list[*index]);
}

}  // namespace

// The steps have an order: the flags and the stored result come first, the event last, so a
// receiver that reacts to a "result" event by reading the session finds the new blocks there.
void relay_stdout_line(const App& app, const StateArcs& arcs, const std::string& id,
                       const std::string& line, RunFlags& flags) {
  // A generic value: a repeated key is not an error, the last one counts.
  JsonReadOptions options;
  options.reject_duplicate_keys = false;
  Result<nlohmann::json> read = read_json(to_valid_utf8(line), options);
  if (!read) return;
  nlohmann::json value = std::move(read.value());
  if (value.is_object()) {
    auto type = value.find("type");
    if (type != value.end() && type->is_string()) {
      // The flag is never cleared during a run, so a "result" line after an "error" line does not
      // undo the failure.
      if (*type == "error") flags.failed = true;
      if (*type == "result") {
        auto data = value.find("data");
        Result<std::vector<Block>> blocks = blocks_from_json(data == value.end() ? nlohmann::json(nullptr) : *data);
        // "skipped" is optional: absent, or not a list of skipped assets, counts as none.
        SharedList<SkippedAsset> skipped;
        if (auto s = value.find("skipped"); s != value.end()) {
          Result<std::vector<SkippedAsset>> read_skipped = skipped_from_json(*s);
          if (read_skipped && !read_skipped.value().empty()) skipped = std::move(read_skipped.value());
        }
        if (blocks) store_result(arcs, id, std::move(blocks.value()), std::move(skipped));
        // Set even if the data could not be read as blocks and nothing was stored: the flag says
        // only that a "result" line came.
        flags.got_result = true;
      }
    }
    // Replaces any "sessionId" the scanner sent itself. Arrays, strings and numbers have no place
    // for the key and are emitted unchanged.
    value["sessionId"] = id;
  }
  app.emit("scan://event", value);
}

void relay_stderr_line(const App& app, const std::string& id, const std::string& line) {
  nlohmann::json payload = nlohmann::json::object();
  payload["level"] = "warn";
  payload["message"] = to_valid_utf8(line);
  payload["sessionId"] = id;
  payload["type"] = "log";
  app.emit("scan://event", payload);
}

namespace {

// The --ffmpeg pair is added only when ffmpeg_path() gives a path; without it the scanner gets
// just the broadcast and the manifest.
std::vector<std::string> scanner_args(const App& app, const Prepared& p) {
  std::vector<std::string> args = {"--broadcast", p.broadcast, "--manifest", to_valid_utf8(p.manifest.string())};
  if (std::optional<std::string> ffmpeg = ffmpeg_path(app)) {
    args.push_back("--ffmpeg");
    args.push_back(*ffmpeg);
  }
  return args;
}

// Runs the scanner for `id` and relays its events until it has ended.
// Returns the flags, or an error when the scanner could not be started.
Result<RunFlags> scan(const App& app, const StateArcs& arcs, const std::string& id, const Prepared& p) {
  // A placeholder error that lets the variable be declared outside the try block; it is
  // overwritten or the function returns.
  Result<StartedScanner> started = make_error("");
  try {
    started = start_scanner(app.binaries_dir / "quellary", scanner_args(app, p));
  } catch (const std::exception& e) {  // resource exhaustion: this run fails, the queue goes on
    return make_error(e.what());
  }
  if (!started) return make_error(started.error());
  std::shared_ptr<ScannerProcess> process = std::move(started->process);
  std::unique_ptr<ScannerEvents> events = std::move(started->events);
  {
    std::lock_guard<std::mutex> lock(arcs.scanner_child->mutex);
    arcs.scanner_child->value = process;
  }
  process.reset();  // the slot's reference is the one that cancel_queue takes

  RunFlags flags;
  while (std::optional<ScannerEvent> e = events->next()) {
    switch (e->kind) {
      case ScannerEvent::Kind::kStdoutLine:
        relay_stdout_line(app, arcs, id, e->data, flags);
        break;
      case ScannerEvent::Kind::kStderrLine:
        relay_stderr_line(app, id, e->data);
        break;
      case ScannerEvent::Kind::kError:
        // Does not end the run: the loop goes on reading until the termination event or the end of
        // the channel.
        break;
      case ScannerEvent::Kind::kTerminated: {
        std::shared_ptr<ScannerProcess> released;
        {
          std::lock_guard<std::mutex> lock(arcs.scanner_child->mutex);
          // Moving leaves the slot empty. If the handle was already taken from it, released is
          // null and the reset below does nothing.
          released = std::move(arcs.scanner_child->value);
        }
        released.reset();  // closes stdin, outside the lock
        nlohmann::json payload = nlohmann::json::object();
        payload["code"] = e->code ? nlohmann::json(*e->code) : nlohmann::json(nullptr);
        payload["sessionId"] = id;
        app.emit("scan://terminated", payload);
        return flags;
      }
    }
  }
  return flags;  // end of channel without termination: the slot keeps its handle
}

// Ends a run that failed before its scanner started.
void end_failed_run(const App& app, const StateArcs& arcs, const std::string& id) {
  set_session_status(arcs, id, SessionStatus::Error);
  {
    std::lock_guard<std::mutex> lock(arcs.scan_queue->mutex);
    finish_active(arcs.scan_queue->value);
  }
  emit_queue_state(app, arcs);
}

}  // namespace

// Each pass takes one id and ends in one of three ways: failed before the start, finished, or
// cancelled. The queue lock is taken anew for each step and is free while the scanner runs, so ids
// can be added or the queue cancelled meanwhile.
void run_drain(const App& app, const StateArcs& arcs) {
  for (;;) {
    std::string id;
    {
      std::lock_guard<std::mutex> lock(arcs.scan_queue->mutex);
      QueueState& q = arcs.scan_queue->value;
      std::optional<std::string> next = start_next(q);
      // Only the branch at the end of the loop handles a cancel it has seen. One that arrives
      // after the flag was read there, or during a run that failed to start, is picked up here.
      if (!next && resume_after_cancel(q)) next = start_next(q);
      if (!next) {
        // Cleared under the same lock that found the queue empty. Otherwise an id enqueued in
        // between would see a running drain, start none, and be left waiting.
        q.drain_running = false;
        return;
      }
      id = std::move(*next);
    }
    emit_queue_state(app, arcs);

    Result<Prepared> prepared = prepare(arcs, id);
    if (!prepared) {
      end_failed_run(app, arcs, id);
      continue;
    }
    Result<RunFlags> flags = scan(app, arcs, id, prepared.value());
    if (!flags) {
      end_failed_run(app, arcs, id);
      continue;
    }

    bool cancelled;
    {
      std::lock_guard<std::mutex> lock(arcs.scan_queue->mutex);
      // Read once after the scanner has ended; this copy decides which of the two endings below
      // applies.
      cancelled = arcs.scan_queue->value.cancelled;
    }
    if (!cancelled) {
      // Both conditions are needed: "result" alone gives Done, "result" with an "error" line gives
      // Error, and a scanner that ends without either also gives Error.
      const bool ok = !flags->failed && flags->got_result;
      set_session_status(arcs, id, ok ? SessionStatus::Done : SessionStatus::Error);
      {
        std::lock_guard<std::mutex> lock(arcs.scan_queue->mutex);
        finish_active(arcs.scan_queue->value);
      }
      emit_queue_state(app, arcs);
      continue;
    }

    // A cancelled run goes back to Idle whatever its flags say, even if its result came and was
    // stored before the scanner ended.
    set_session_status(arcs, id, SessionStatus::Idle);
    bool stop;
    {
      std::lock_guard<std::mutex> lock(arcs.scan_queue->mutex);
      QueueState& q = arcs.scan_queue->value;
      drop_active(q);
      // With ids waiting from after the cancel, the loop goes on and start_next() takes them. If
      // there are none, drain_running is cleared in this same locked step, for the reason given
      // above.
      stop = !resume_after_cancel(q);
      if (stop) q.drain_running = false;
    }
    emit_queue_state(app, arcs);
    if (stop) return;
  }
}

void spawn_drain(const App& app, const StateArcs& arcs) {
  // Captured by value, because the task goes on after this call has returned and the caller's
  // references may be gone.
  spawn_task([app, arcs] { run_drain(app, arcs); });
}

}  // namespace tessavane
