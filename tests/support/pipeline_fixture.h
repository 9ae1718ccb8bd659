// Test helpers for the scan pipeline: an event recorder, a temporary
// application directory with the fixture scanner installed as "quellary", and
// sessions whose scanner behaviour is a script (see
// tests/fixtures/scanner/quellary.py: the broadcast path names the script).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run/app.h"
#include "state/app_state.h"

namespace tessavane::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  // The payload is dumped compactly with its keys sorted, for example: done {"a":1,"b":2}.
  // wait_for_text needs exactly this form.
  std::string text() const { return name + " " + payload.dump(); }
};

// Keeps the events in order of arrival. mu_ guards the list because the pipeline may emit from
// another thread while a test reads or waits. Nothing is ever removed, so a wait also succeeds on
// an event recorded before it began.
class RecordingSink : public EventSink {
 public:
  void emit(const std::string& name, const nlohmann::json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({name, payload});
    cv_.notify_all();
  }

  // Returns a copy, so the caller can walk it without the lock while more events arrive.
  std::vector<RecordedEvent> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const RecordedEvent& e : events()) out.push_back(e.text());
    return out;
  }

  // Waits (at most 20 s) until an event satisfies `pred`.
  bool wait_for(const std::function<bool(const RecordedEvent&)>& pred) {
    std::unique_lock<std::mutex> lock(mu_);
    // Each wake-up scans the whole list again, and a timeout gives false. `pred` runs with mu_
    // held, so it must not call events() or texts(), which lock the same mutex.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const RecordedEvent& e : events_) {
        if (pred(e)) return true;
      }
      return false;
    });
  }

  bool wait_for_text(const std::string& text) {
    return wait_for([&](const RecordedEvent& e) { return e.text() == text; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

// Script steps (see the fixture scanner). A script is a Steps list.
using Steps = std::vector<nlohmann::json>;
// A step is a JSON array with the operation first: hang() gives ["hang"], and exit_with(3) gives
// ["exit",3] through the overload below.
inline nlohmann::json step(const std::string& op) { return nlohmann::json::array({op}); }
template <class T>
nlohmann::json step(const std::string& op, const T& arg) {
  return nlohmann::json::array({op, arg});
}
inline nlohmann::json out(const std::string& text) { return step("out", text); }
inline nlohmann::json err(const std::string& text) { return step("err", text); }
inline nlohmann::json exit_with(int code) { return step("exit", code); }
inline nlohmann::json hang() { return step("hang"); }

inline std::filesystem::path make_temp_dir() {
  // mkdtemp replaces the six X characters in place, so it needs this writable string, which then
  // holds the real path.
  std::string templ = (std::filesystem::temp_directory_path() / "tessavane-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A temporary application: sessions root, binaries dir with the fixture
// scanner as "quellary", an AppState and an App recording its events.
class PipelineEnv {
 public:
  // The order matters: bin() has to exist before the scanner is copied into it, and the sessions
  // root before AppState is created on it.
  PipelineEnv() : dir_(make_temp_dir()) {
    std::filesystem::create_directories(sessions_root());
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(dir_ / "scripts");
    install_scanner();
    state = AppState::create(sessions_root(), {});
    sink = std::make_shared<RecordingSink>();
    app.events = sink;
    app.binaries_dir = bin();
  }

  // A drain still running would be using this object's state and files, so it is waited for first.
  // The wait gives up after 20 s and removal goes ahead regardless; the error_code form keeps a
  // failed removal from throwing out of the destructor.
  ~PipelineEnv() {
    wait_idle();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path root() const { return dir_; }
  std::filesystem::path sessions_root() const { return dir_ / "sessions"; }
  std::filesystem::path bin() const { return dir_ / "bin"; }

  void install_scanner() {
    const auto target = bin() / "quellary";
    // Overwriting lets a test call this again to put the scanner back after changing it.
    std::filesystem::copy_file(std::filesystem::path(TESSAVANE_FIXTURES_DIR) / "scanner" / "quellary.py", target,
                               std::filesystem::copy_options::overwrite_existing);
    // Replaces the whole mode with 0750. The owner's execute bit is what lets the script be
    // started as a program.
    std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec);
  }

  // Adds an eligible session (broadcast = its script, one ready photo) and its
  // directory. Returns its id.
  std::string add_session(const std::string& id, const Steps& steps, bool make_dir = true) {
    // For the id "s1" the script is scripts/s1.json, and that path becomes the session's
    // broadcast.
    const auto script = dir_ / "scripts" / (id + ".json");
    write_text(script, nlohmann::json(steps).dump());
    Project p;
    p.project_id = id;
    p.name = "session " + id;
    p.broadcast = Broadcast{script.string(), id + ".json"};
    Asset a;
    a.id = "asset-" + id;
    a.display_name = "still.jpg";
    a.mediatype = MediaType::Photo;
    a.source = AssetSource::Local;
    a.local_path = (dir_ / "still.jpg").string();
    a.status = AssetStatus::Ready;
    p.assets.push_back(a);
    // Passing false for make_dir gives a session that is in the list but has no directory on disk.
    if (make_dir) std::filesystem::create_directories(sessions_root() / id);
    // Locked only once the project is complete, so other threads see the whole session or none of
    // it.
    std::lock_guard<std::mutex> lock(state.session_list->mutex);
    state.session_list->value.push_back(p);
    return id;
  }

  // Returns a copy, so later changes by the pipeline do not show in it. An unknown id marks the
  // test as failed but lets it run on with a blank Project.
  Project session(const std::string& id) {
    std::lock_guard<std::mutex> lock(state.session_list->mutex);
    for (const Project& p : state.session_list->value) {
      if (p.project_id == id) return p;
    }
    ADD_FAILURE() << "no session " << id;
    return {};
  }

  // A snapshot taken under the lock; the queue may have moved on by the time it is read.
  QueueState queue() {
    std::lock_guard<std::mutex> lock(state.scan_queue->mutex);
    return state.scan_queue->value;
  }

  // Waits (at most 20 s) until no drain is running.
  bool wait_idle() {
    // 2000 rounds of 10 ms make up the 20 s.
    for (int i = 0; i < 2000; ++i) {
      {
        // The inner block releases the lock before the sleep; holding it would keep the drain from
        // ever clearing its flag.
        std::lock_guard<std::mutex> lock(state.scan_queue->mutex);
        if (!state.scan_queue->value.drain_running) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  AppState state;
  App app;
  std::shared_ptr<RecordingSink> sink;

 private:
  std::filesystem::path dir_;
};


}  // namespace tessavane::testing
