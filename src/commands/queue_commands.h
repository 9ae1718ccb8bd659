// The queue commands: put sessions on the scan queue, and cancel it.
//
// Thread: the command thread, one command at a time; the drain runs beside
// them. Each step takes one of the shared locks at a time. Neither command
// fails.
#pragma once

#include <string>
#include <vector>

#include "run/app.h"
#include "state/app_state.h"

namespace tessavane {

// Keeps the ids, in the order given, of sessions that exist, have a broadcast
// and at least one "ready" asset; drops the others silently. When none is
// left: nothing changes, nothing is sent. Otherwise: on an idle queue a new
// run begins (done cleared, cancelled reset); each kept id not already
// waiting or active is appended to pending; a "queue://state" snapshot is sent
// (also when every id was skipped); a drain is started when none is running.
// Returns at once, without waiting for the drain.
void enqueue_scan(const App& app, const AppState& state, const std::vector<std::string>& ids);

// Empties pending and sets cancelled; takes the running scanner's handle out
// of the child slot and kills it (SIGKILL, failure ignored); sends a snapshot.
// The drain then ends the active session's run as cancelled. Accepted while
// idle as well.
void cancel_queue(const App& app, const AppState& state);

}  // namespace tessavane
