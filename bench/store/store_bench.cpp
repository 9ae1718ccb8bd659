// Session store benchmark: start-up load of a large store, list_sessions on
// it, and set_result_rows with 5,000 rows including the durable write.
//
//   build/bench/store_bench [SESSIONS] [ASSETS] [ROWS] [RUNS]
//
// Defaults: 1000 sessions, 50 assets and 500 result rows each, 5 runs. The
// store is generated in a temporary directory (written without flushing, so
// generation is quick) and removed afterwards. Load times are with the files
// in the page cache, as after any earlier start.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/session_ops.h"
#include "commands/sessions.h"
#include "model/model.h"
#include "run/dispatch.h"
#include "state/app_state.h"
#include "state/store.h"

namespace fs = std::filesystem;
using namespace tessavane;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Hours, minutes, seconds and a fourth field that is just s modulo 25, so it stays within 0 to 24.
// For example, 3671 gives 01:01:11:21.
std::string hms(int s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60, s % 25);
  return buf;
}

// Rows start 7 seconds apart and last 5; salt shifts them all. Row 2 with salt 1 runs from second
// 15 to 20, that is 00:00:15:15 to 00:00:20:20. The same arguments always give the same rows.
std::vector<ResultRow> make_rows(int n, int salt) {
  std::vector<ResultRow> rows;
  rows.reserve(n);
  for (int r = 0; r < n; ++r) {
    ResultRow row;
    row.id = "row-" + std::to_string(r);
    row.start = hms(r * 7 + salt);
    row.end = hms(r * 7 + salt + 5);
    row.reference = "Photo agency " + std::to_string(r % 13);
    row.description = "clip_" + std::to_string(r % 50) + "_from_the_archive.mp4";
    row.type = r % 3 == 0 ? "photo" : "video";
    row.rightholder = "Rights holder " + std::to_string(r % 7);
    rows.push_back(std::move(row));
  }
  return rows;
}

Project make_project(int i, int assets, int rows) {
  Project p;
  p.project_id = new_uuid();
  p.name = "Evening news " + std::to_string(i);
  p.broadcast = Broadcast{"/media/broadcasts/evening_news_" + std::to_string(i) + ".mxf",
                          "evening_news_" + std::to_string(i) + ".mxf"};
  for (int a = 0; a < assets; ++a) {
    Asset as;
    // Even and odd assets differ, so that both kinds are in every session with two or more: even
    // ones get an item id, a remote address and rundown fields, odd ones a UUID and only the local
    // path.
    as.id = a % 2 ? new_uuid() : "item-" + std::to_string(a);
    as.display_name = "clip_" + std::to_string(a) + "_from_the_archive.mp4";
    as.mediatype = MediaType::Video;
    as.source = a % 2 ? AssetSource::Local : AssetSource::Yarrowdesk;
    as.local_path = "/home/operator/media/" + as.display_name;
    if (a % 2 == 0) {
      as.remote_url = "https://rundown.example/proxies/" + as.id + ".mp4";
      as.yarrowdesk = YdRef{"episode-" + std::to_string(i), as.id};
      as.rechthebbende = "Rights holder " + std::to_string(a % 7);
      as.fotobron = "Photo agency " + std::to_string(a % 13);
    }
    as.status = AssetStatus::Ready;
    p.assets.push_back(std::move(as));
  }
  std::vector<Block> blocks;
  // The remainder keeps the last part of the time to one digit: block 17 gets 0:01:07.
  for (int b = 0; b < 20; ++b) blocks.push_back({"clip_" + std::to_string(b) + ".mp4", "video", "0:01:0" + std::to_string(b % 10), 12});
  p.last_result = std::move(blocks);
  // The session number is the salt, so the row times differ from one session to the next.
  p.result_rows = make_rows(rows, i);
  return p;
}

void write_plain(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete for later
  // readers in this process, though not forced to disk.
  std::ofstream(path, std::ios::binary) << text;
}

// Takes a copy, so sorting leaves the caller's samples in run order. v must not be empty. Five
// samples give the third smallest; an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = argc > 1 ? std::atoi(argv[1]) : 1000;
  int assets = argc > 2 ? std::atoi(argv[2]) : 50;
  int rows = argc > 3 ? std::atoi(argv[3]) : 500;
  int runs = argc > 4 ? std::atoi(argv[4]) : 5;

  std::string tmpl = (fs::temp_directory_path() / "tessavane-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so from here on tmpl is the
  // real directory, which the clean-up at the end removes.
  if (!::mkdtemp(tmpl.data())) return 1;
  fs::path root = fs::path(tmpl) / "sessions";

  SessionIndex index;
  std::uintmax_t bytes = 0;
  for (int i = 0; i < sessions; ++i) {
    Project p = make_project(i, assets, rows);
    std::string text = dump_file(to_json(p));
    bytes += text.size();
    write_plain(root / p.project_id / "project.json", text);
    // Only this short entry outlives the iteration; the full record is dropped once its text is
    // written, so generation does not hold the whole store in memory.
    index.sessions.push_back({p.project_id, p.name});
  }
  write_plain(root / "index.json", dump_file(to_json(index)));
  std::printf("store: %d sessions x %d assets x %d rows, %.1f MB of project.json\n", sessions,
              assets, rows, bytes / 1e6);

  std::vector<double> load, list_copy, list_cmd, set_rows;
  std::vector<Project> loaded;
  for (int r = 0; r < runs; ++r) {
    std::ostringstream diagnostics;
    loaded = {};  // freeing the previous run's records is not part of start-up
    auto t = Clock::now();
    loaded = open_store(root, diagnostics);
    load.push_back(ms_since(t));
    // A timing counts only if every generated session came back and the loader reported nothing;
    // otherwise a fast but partial load would look like a good result.
    if (static_cast<int>(loaded.size()) != sessions || !diagnostics.str().empty()) {
      std::fprintf(stderr, "load failed: %zu sessions\n%s", loaded.size(), diagnostics.str().c_str());
      return 1;
    }
  }

  AppState state = AppState::create(root, std::move(loaded));
  App app;
  for (int r = 0; r < runs; ++r) {
    auto t = Clock::now();
    // The copies live until the end of the iteration, so freeing them falls outside both timings.
    auto copies = list_sessions(state);
    list_copy.push_back(ms_since(t));
    t = Clock::now();
    CommandReply reply = dispatch_sync(app, state, "list_sessions", nlohmann::json::object());
    list_cmd.push_back(ms_since(t));
    if (!reply.ok) return 1;
    if (r == 0) std::printf("list_sessions answer: %.1f MB of JSON\n", reply.body.size() / 1e6);
  }

  std::string id = state.session_list->value.front().project_id;
  nlohmann::json args = {{"sessionId", id}};
  {
    nlohmann::ordered_json rows_json = nlohmann::ordered_json::array();
    for (const ResultRow& row : make_rows(5000, 1)) rows_json.push_back(to_json(row));
    // Going through text turns the ordered document into the plain json type that args holds. It
    // is done once, before any clock starts.
    args["rows"] = nlohmann::json::parse(rows_json.dump());
  }
  std::vector<double> set_rows_op;
  for (int r = 0; r < runs; ++r) {
    auto t = Clock::now();
    CommandReply reply = dispatch_sync(app, state, "set_result_rows", args);
    set_rows.push_back(ms_since(t));
    if (!reply.ok) {
      std::fprintf(stderr, "set_result_rows failed: %s\n", reply.body.c_str());
      return 1;
    }
    // Built before the clock is restarted, so generating rows is not timed. Salt 2 against the
    // command's salt 1 means each call replaces rows that differ from the ones stored.
    std::vector<ResultRow> typed = make_rows(5000, 2);
    t = Clock::now();
    auto stored = set_result_rows(state, id, std::move(typed));
    set_rows_op.push_back(ms_since(t));
    if (!stored.ok()) return 1;
  }

  // The floor of a durable replace on this disk: the same bytes written to a
  // temporary file, fsync, rename, fsync of the directory.
  std::vector<double> floor_ms;
  {
    fs::path dir = root / id;
    // The front session is the one that just received 5,000 rows, so this text is as large as what
    // the timed calls had to store.
    std::string bytes = dump_file(state.session_list->value.front());
    for (int r = 0; r < runs; ++r) {
      fs::path tmp = dir / "floor.tmp";
      auto t = Clock::now();
      // The rename below takes the temporary name away, so each run creates this file afresh; from
      // the second run on, the rename replaces an existing target.
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      // The order matters: the data is flushed before the rename, so the final name cannot come to
      // refer to contents that are not yet on disk. A short write also ends the benchmark.
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
          ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), (dir / "floor").c_str()) != 0) {
        return 1;
      }
      // The rename is a change to the directory, so the directory needs its own fsync before the
      // new name is durable.
      int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::fsync(dfd);
      ::close(dfd);
      floor_ms.push_back(ms_since(t));
    }
  }

  // The targets are only printed; missing one does not change the exit status.
  std::printf("start-up load (open_store):                 median %8.1f ms  (target < 1000 ms)\n", median(load));
  std::printf("list_sessions, copies (rows shared):        median %8.1f ms  (target < 50 ms)\n", median(list_copy));
  std::printf("list_sessions, whole command with JSON:     median %8.1f ms\n", median(list_cmd));
  std::printf("set_result_rows 5000 rows, whole command:   median %8.1f ms  (target < 30 ms)\n", median(set_rows));
  std::printf("set_result_rows 5000 rows, change + write:  median %8.1f ms\n", median(set_rows_op));
  std::printf("  of which the disk's floor (write, 2 fsyncs): median %8.1f ms\n", median(floor_ms));

  // One session file through each reader, on one thread.
  {
    // With more than one session, the last one still has its generated rows, since the row
    // benchmark changed only the first.
    std::string text = dump_file(state.session_list->value.back());
    auto rate = [&](auto parse) {
      std::vector<double> mb_s;
      for (int r = 0; r < 20; ++r) {
        auto t = Clock::now();
        if (!parse(text).ok()) return 0.0;
        // Bytes / 1000 / milliseconds equals MB/s: 500,000 bytes in 2 ms is 250. A failed parse
        // makes the whole rate 0.
        mb_s.push_back(text.size() / 1e3 / ms_since(t));
      }
      return median(mb_s);
    };
    std::printf("one %.0f kB project.json: parse_project %.0f MB/s, reference reader %.0f MB/s\n",
                text.size() / 1e3, rate(parse_project), rate(parse_project_reference));
  }

  std::error_code ec;
  // The error_code form does not throw, so a failed clean-up does not spoil a finished run.
  fs::remove_all(tmpl, ec);
  return 0;
}
