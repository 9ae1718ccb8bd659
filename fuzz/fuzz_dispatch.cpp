// Commands with arbitrary names and arguments against a store in a temporary
// directory. Each input is up to eight lines, one command each: the first
// byte picks a command of the table (or, past the end, the name is the text up
// to the first tab), the rest of the line is the argument document. Every
// input starts from the same store: one session "s1" with a broadcast and a
// local asset "a1". Nothing may appear beside the sessions directory.
//
// The rundown commands (network) and enqueue_scan (starts the scanner) are
// skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_reader.h"
#include "model/model.h"
#include "run/command_table.h"
#include "run/dispatch.h"
#include "state/app_state.h"
#include "state/store.h"
#include "util/utf8.h"

namespace fs = std::filesystem;
using namespace tessavane;

namespace {

bool skipped(std::string_view name) {
  return name.rfind("yd_", 0) == 0 || name == "enqueue_scan";
}

const std::vector<std::string>& usable_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const CommandSpec& c : command_table()) {
      if (!skipped(c.name)) v.push_back(c.name);
    }
    return v;
  }();
  return names;
}

const fs::path& base_dir() {
  static const fs::path base = [] {
    const char* shm = "/dev/shm";
    std::string pattern =
        (fs::is_directory(shm) ? std::string(shm) : fs::temp_directory_path().string()) +
        "/tessavane-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // Removed when the fuzzer exits (a crash leaves it for a look).
    static std::string* const removed = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*removed, ec);
    });
    return fs::path(pattern);
  }();
  return base;
}

Project seed_project() {
  Project p;
  p.project_id = "s1";
  p.name = "Seed";
  p.broadcast = Broadcast{"/media/broadcast.mp4", "broadcast.mp4"};
  Asset a;
  a.id = "a1";
  a.display_name = "clip.mp4";
  a.mediatype = MediaType::Video;
  a.local_path = "/media/clip.mp4";
  a.status = AssetStatus::Ready;
  p.assets.push_back(a);
  return p;
}

AppState fresh_state() {
  const fs::path root = base_dir() / "sessions";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "s1");
  Project p = seed_project();
  if (!save_project(root / "s1", p).ok()) std::abort();
  SessionIndex index;
  index.sessions.push_back(SessionRef{"s1", p.name});
  if (!save_index(root, index).ok()) std::abort();
  return AppState::create(root, {p});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  AppState state = fresh_state();
  App app;  // no event sink, no binaries
  const std::vector<std::string>& names = usable_names();

  for (int n = 0; n < 8 && !input.empty(); ++n) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) continue;

    const unsigned pick = static_cast<unsigned char>(line[0]) % (names.size() + 1);
    line.remove_prefix(1);
    std::string name;
    if (pick < names.size()) {
      name = names[pick];
    } else {
      const size_t tab = line.find('\t');
      name = to_valid_utf8(line.substr(0, tab));
      line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
      if (skipped(name)) continue;
    }
    nlohmann::json args;
    Result<nlohmann::json> read = read_json(to_valid_utf8(line));
    if (read.ok()) {
      args = std::move(read.value());
    } else {
      args = to_valid_utf8(line);  // a non-object argument value
    }
    CommandReply reply = dispatch_sync(app, state, name, args);
    if (!reply.ok && reply.body.empty()) std::abort();  // a failure always has its text
  }

  // Nothing may have been created, renamed or removed beside the sessions root.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(base_dir())) {
    if (e.path().filename() != "sessions") std::abort();
    ++entries;
  }
  if (entries != 1) std::abort();
  return 0;
}
