// The one shared backend state and the handles that background tasks keep.
//
// AppState owns four values, each behind its own mutex and reachable through a
// reference-counted handle. No operation ever holds two of the four locks at
// once: take one, copy what is needed, release, then take the next.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"

namespace tessavane {

// A value behind its own lock. Always reached through a Handle.
template <class T>
struct Locked {
  explicit Locked(T v) : value(std::move(v)) {}
  std::mutex mutex;
  T value;
};

template <class T>
using Handle = std::shared_ptr<Locked<T>>;

template <class T>
Handle<T> make_handle(T value) {
  return std::make_shared<Locked<T>>(std::move(value));
}

// The scan queue. Lives only in memory.
struct QueueState {
  std::deque<std::string> pending;    // ids waiting, front first
  std::optional<std::string> active;  // id being scanned
  std::vector<std::string> done;      // ids ended in the current run
  bool cancelled = false;
  bool drain_running = false;  // decided and changed only under the queue lock
};

// Handle of a running scanner process (defined by the process layer).
class ScannerProcess;

struct StateArcs {
  Handle<std::filesystem::path> sessions_root;
  Handle<std::vector<Project>> session_list;
  Handle<std::shared_ptr<ScannerProcess>> scanner_child;  // null: no child
  Handle<QueueState> scan_queue;
};

struct AppState {
  // Fresh handles: the path, the list, an empty child slot, an empty queue.
  static AppState create(std::filesystem::path sessions_root, std::vector<Project> projects);

  StateArcs arcs() const { return {sessions_root, session_list, scanner_child, scan_queue}; }

  Handle<std::filesystem::path> sessions_root;
  Handle<std::vector<Project>> session_list;
  Handle<std::shared_ptr<ScannerProcess>> scanner_child;
  Handle<QueueState> scan_queue;
};

}  // namespace tessavane
