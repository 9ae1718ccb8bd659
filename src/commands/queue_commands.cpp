/*
 * Filters the requested ids against the session list, appends the survivors to the shared scan
 * queue and starts a drain, or empties that queue and kills the running scanner. The flag
 * drain_running, read and written under the queue lock, decides both whether a new run begins and
 * whether a drain has to be spawned. Snapshots are sent between the locked blocks, with no lock
 * held here.
 */
#include "commands/queue_commands.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "commands/drain.h"
#include "commands/session_ops.h"
#include "queue/queue.h"
#include "queue/scanner_process.h"

namespace tessavane {
namespace {

// The caller holds the session-list lock: p refers into the list itself.
bool eligible(const std::vector<Project>& list, const std::string& id) {
  std::optional<size_t> index = find_session_index(list, id);
  if (!index) return false;
  const Project& p = list[*index];
  return p.broadcast && std::any_of(p.assets.begin(), p.assets.end(),
                                    [](const Asset& a) { return a.status == AssetStatus::Ready; });
}

}  // namespace

void enqueue_scan(const App& app, const AppState& state, const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  {
    std::lock_guard<std::mutex> lock(state.session_list->mutex);
    for (const std::string& id : ids) {
      if (eligible(state.session_list->value, id)) kept.push_back(id);
    }
  }
  if (kept.empty()) return;

  {
    std::lock_guard<std::mutex> lock(state.scan_queue->mutex);
    QueueState& q = state.scan_queue->value;
    if (!q.drain_running) {
      q.done.clear();
      q.cancelled = false;
    }
    for (std::string& id : kept) {
      // The search also sees ids appended earlier in this loop, so the request {a, a} queues a
      // once.
      if (q.active == id || std::find(q.pending.begin(), q.pending.end(), id) != q.pending.end()) continue;
      q.pending.push_back(std::move(id));
    }
  }
  const StateArcs arcs = state.arcs();
  emit_queue_state(app, arcs);

  // The lock was released for the snapshot, so drain_running is read afresh before a drain is
  // started.
  std::lock_guard<std::mutex> lock(state.scan_queue->mutex);
  QueueState& q = state.scan_queue->value;
  if (q.drain_running) return;
  // Set before the spawn and taken back if that throws; left true, it would keep later calls from
  // starting a drain.
  q.drain_running = true;
  try {
    spawn_drain(app, arcs);
  } catch (...) {
    q.drain_running = false;
    throw;
  }
}

void cancel_queue(const App& app, const AppState& state) {
  {
    std::lock_guard<std::mutex> lock(state.scan_queue->mutex);
    QueueState& q = state.scan_queue->value;
    q.cancelled = true;
    q.pending.clear();
  }
  std::shared_ptr<ScannerProcess> running;
  {
    std::lock_guard<std::mutex> lock(state.scanner_child->mutex);
    // Moving the pointer out leaves the slot empty.
    running = std::move(state.scanner_child->value);
    if (running) running->kill();
  }
  running.reset();  // releases the handle (closes stdin) outside the lock
  emit_queue_state(app, state.arcs());
}

}  // namespace tessavane
