// The scanner's output as the drain relays it: each input line goes to
// relay_stdout_line, or to relay_stderr_line when it starts with "!" (the
// mark is cut). Every event must serialise as the --serve stream and the
// window send it; the session file must hold what memory holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/drain.h"
#include "model/model.h"
#include "run/app.h"
#include "state/app_state.h"
#include "state/store.h"

namespace fs = std::filesystem;
using namespace tessavane;

namespace {

class DumpingSink : public EventSink {
 public:
  void emit(const std::string& name, const nlohmann::json& payload) override {
    const std::string text = payload.dump();  // throws on a string that is not UTF-8
    if (text.empty()) std::abort();
  }
};

const fs::path& root_dir() {
  static const fs::path root = [] {
    std::string pattern = "/dev/shm/tessavane-fuzz-drain-XXXXXX";
    if (!fs::is_directory("/dev/shm")) pattern = (fs::temp_directory_path() / "tessavane-fuzz-drain-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::create_directories(fs::path(pattern) / "s1");
    // Removed when the fuzzer exits (a crash leaves it for a look).
    static std::string* const removed = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*removed, ec);
    });
    return fs::path(pattern);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Project p;
  p.project_id = "s1";
  p.name = "Seed";
  if (!save_project(root_dir() / "s1", p).ok()) std::abort();
  AppState state = AppState::create(root_dir(), {p});
  App app;
  app.events = std::make_shared<DumpingSink>();
  RunFlags flags;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string line(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (!line.empty() && line[0] == '!') {
      relay_stderr_line(app, "s1", line.substr(1));
    } else {
      relay_stdout_line(app, state.arcs(), "s1", line, flags);
    }
  }
  {  // the session file holds what memory holds
    Result<Project> stored = load_project(root_dir() / "s1");
    if (!stored.ok()) std::abort();
    std::lock_guard<std::mutex> lock(state.session_list->mutex);
    if (dump_file(to_json(*stored)) != dump_file(to_json(state.session_list->value[0]))) std::abort();
  }
  return 0;
}
