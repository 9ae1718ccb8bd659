/*
 * Delivers events to subscribers or records them in a list, each class holding its own mutex for
 * the whole of every method.
 */
#include "run/event_hub.h"

#include <algorithm>

namespace tessavane {

int EventHub::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  // Ids count up and are not reused, so a stale id cannot remove a later listener.
  int id = next_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

// Waits out a running emit, so the listener is not called once this has returned.
void EventHub::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const auto& l) { return l.first == id; }),
                   listeners_.end());
}

void EventHub::emit(const std::string& name, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  for (auto& [id, listener] : listeners_) {
    try {
      listener(name, payload);
    } catch (...) {
    }
  }
}

void EventRecorder::emit(const std::string& name, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(name, payload);
}

std::vector<std::pair<std::string, nlohmann::json>> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so later emits leave the caller's list unchanged.
  return events_;
}

}  // namespace tessavane
