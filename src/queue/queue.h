// The scan queue's operations and its snapshot.
//
// The queue (QueueState, state/app_state.h) lives only in memory behind the
// queue lock. The operations below are the steps that the queue commands and
// the drain take on it; each one is meant to run inside a single acquisition
// of that lock, together with whatever else the caller decides in that step.
//
// Thread: any. None of these operations fails.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "run/app.h"
#include "state/app_state.h"

namespace tessavane {

// When `cancelled` is set: returns none and changes nothing. Otherwise takes
// the front id of `pending`, makes it `active` (none when `pending` was empty)
// and returns it.
// REQUIRES: the queue lock is held.
std::optional<std::string> start_next(QueueState& q);

// Appends `active`, when set, to `done` and clears it.
// REQUIRES: the queue lock is held.
void finish_active(QueueState& q);

// Clears `active` without touching `done`.
// REQUIRES: the queue lock is held.
void drop_active(QueueState& q);

// Ids enqueued after a cancel while its run was still ending. `cancel_queue`
// empties `pending`, so ids found there while `cancelled` is set were appended
// afterwards: they begin a new run at once instead of waiting for the next
// enqueue. When `cancelled` is set and `pending` is not empty, clears
// `cancelled` and `done` and returns true; otherwise changes nothing and
// returns false. Called by the drain before it would stop.
// REQUIRES: the queue lock is held.
bool resume_after_cancel(QueueState& q);

// The "queue://state" payload: {"active": id|null, "done": [...],
// "remaining": [...pending front to back], "total": n}.
// REQUIRES: the queue lock is held (or q is a private copy).
nlohmann::json queue_snapshot(const QueueState& q);

// Builds the snapshot and emits it as "queue://state" while holding the queue
// lock, so snapshots leave in the order of the changes they show. A failed
// delivery is the sink's business and is ignored.
// REQUIRES: the caller holds none of the four shared locks.
void emit_queue_state(const App& app, const StateArcs& arcs);

}  // namespace tessavane
