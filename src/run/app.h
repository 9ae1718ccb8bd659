// The application handle that commands and background tasks use to reach the
// outside: the event sink and the directory of the shipped executables.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tessavane {

// Receives every backend event. Implementations (the window's event bridge,
// the --serve SSE stream, a test recorder) must be callable from any thread
// and must deliver events in the order emit() was called. Delivery failures
// are swallowed by the implementation.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload: a generic JSON value; objects keep their keys sorted.
  virtual void emit(const std::string& name, const nlohmann::json& payload) = 0;
};

struct App {
  std::shared_ptr<EventSink> events;
  // Directory holding the shipped executables "quellary" and "ffmpeg". In the
  // product: the directory of the running executable. Tests point it at a
  // fixture directory.
  std::filesystem::path binaries_dir;

  void emit(const std::string& name, const nlohmann::json& payload) const {
    if (events) events->emit(name, payload);
  }
};

}  // namespace tessavane
