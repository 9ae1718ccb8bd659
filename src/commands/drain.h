// The queue drain: the one background task that works through the scan queue.
//
// For each id it takes (start_next), the drain sends a "queue://state"
// snapshot, builds and writes the session's manifest, starts the scanner
// `binaries_dir/quellary --broadcast B --manifest M [--ffmpeg F]`, puts the
// process handle into the child slot and relays the scanner's output:
//  - each standard-output line that is JSON: "scan://event" with the value,
//    "sessionId" set to the session's id when the value is an object (other
//    values go unchanged); a "result" line's "data" is stored as the
//    session's lastResult, its optional "skipped" list as the session's
//    skipped (null when absent), and saved, before its event leaves; lines that are
//    not JSON are dropped;
//  - each standard-error line: "scan://event" {"level":"warn","message":line,
//    "sessionId":id,"type":"log"};
//  - the end: "scan://terminated" {"code":exit code or null,"sessionId":id}.
// It then stores the session's status ("idle" when the queue was cancelled;
// else "error" after an "error" line, "done" after a "result" line, "error"
// otherwise), records the id (finish_active, or drop_active when cancelled),
// sends a snapshot and goes on with the next id.
//
// A run that fails before the scanner started (unknown session, no broadcast,
// manifest not writable, scanner not startable) stores "error", goes to
// "done" and sends no scan event; the failure's text is discarded.
//
// The drain stops when start_next gives nothing, or after a cancelled run,
// clearing QueueState::drain_running in the same locked step. Ids enqueued
// while a cancelled run was ending do not wait for the next enqueue: the
// drain begins a new run with them (resume_after_cancel, queue/queue.h).
//
// Locks: one at a time, never held while waiting for the scanner.
#pragma once

#include <string>

#include "run/app.h"
#include "state/app_state.h"

namespace tessavane {

// Starts the drain as a background task and returns at once.
// REQUIRES: the caller has just set QueueState::drain_running under the queue
// lock (at most one drain exists); `app` and `arcs` are copied into the task.
void spawn_drain(const App& app, const StateArcs& arcs);

// What the relayed lines of one run said so far.
struct RunFlags {
  bool got_result = false;  // a "result" line came
  bool failed = false;      // an "error" line came
};

// One standard-output line of the scanner, handled as described above for
// session `id`: the event, a result's storage, the flags. Exposed for the
// drain, tests and the fuzzer. Locks: the session list's, briefly.
void relay_stdout_line(const App& app, const StateArcs& arcs, const std::string& id,
                       const std::string& line, RunFlags& flags);
// One standard-error line, relayed as a "log" event.
void relay_stderr_line(const App& app, const std::string& id, const std::string& line);

// The drain's body, run on the calling thread until the drain stops.
// REQUIRES: as spawn_drain. Exposed for spawn_drain and tests.
void run_drain(const App& app, const StateArcs& arcs);

}  // namespace tessavane
