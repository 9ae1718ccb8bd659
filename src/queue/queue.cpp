/*
 * Moves ids from `pending` through `active` to `done`, and sends the queue out as one JSON
 * snapshot.
 */
#include "queue/queue.h"

#include <mutex>

namespace tessavane {

std::optional<std::string> start_next(QueueState& q) {
  if (q.cancelled) return std::nullopt;
  if (q.pending.empty()) {
    q.active.reset();
    return std::nullopt;
  }
  // Overwrites any id still active without recording it in `done`, so finish_active must run first
  // if it is to be kept.
  q.active = std::move(q.pending.front());
  q.pending.pop_front();
  return q.active;
}

void finish_active(QueueState& q) {
  if (!q.active) return;
  q.done.push_back(std::move(*q.active));
  // Moving the string out leaves the optional set; only the reset empties it.
  q.active.reset();
}

void drop_active(QueueState& q) { q.active.reset(); }

bool resume_after_cancel(QueueState& q) {
  if (!q.cancelled || q.pending.empty()) return false;
  q.cancelled = false;
  q.done.clear();
  return true;
}

nlohmann::json queue_snapshot(const QueueState& q) {
  nlohmann::json snap = nlohmann::json::object();
  snap["active"] = q.active ? nlohmann::json(*q.active) : nlohmann::json(nullptr);
  snap["done"] = q.done;
  // Set before the loop so that an empty `pending` still gives [].
  snap["remaining"] = nlohmann::json::array();
  for (const std::string& id : q.pending) snap["remaining"].push_back(id);
  // Two done, one active and three pending give 6.
  snap["total"] = static_cast<uint64_t>(q.done.size() + (q.active ? 1 : 0) + q.pending.size());
  return snap;
}

void emit_queue_state(const App& app, const StateArcs& arcs) {
  std::lock_guard<std::mutex> lock(arcs.scan_queue->mutex);
  app.emit("queue://state", queue_snapshot(arcs.scan_queue->value));
}

}  // namespace tessavane
