// The one event emitter of the backend: every event goes to every listener,
// in the order in which emit() was called, so the window, the --serve event
// stream and a test recorder all see the same events in the same order.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/app.h"

namespace tessavane {

class EventHub : public EventSink {
 public:
  // Called under the hub's lock, on the emitting thread. Must be quick (hand
  // the event over to its own thread or queue) and must not emit or
  // (un)subscribe itself.
  using Listener = std::function<void(const std::string& name, const nlohmann::json& payload)>;

  int subscribe(Listener listener);
  void unsubscribe(int id);

  // Thread-safe. Listener exceptions are swallowed (a failed delivery is
  // dropped).
  void emit(const std::string& name, const nlohmann::json& payload) override;

 private:
  std::mutex mutex_;
  int next_id_ = 1;
  std::vector<std::pair<int, Listener>> listeners_;
};

// Keeps every event; for tests.
class EventRecorder : public EventSink {
 public:
  void emit(const std::string& name, const nlohmann::json& payload) override;
  std::vector<std::pair<std::string, nlohmann::json>> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace tessavane
