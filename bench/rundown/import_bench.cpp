// Benchmark of yd_import: N items of S bytes each, downloaded from the
// loopback fixture server into a scratch sessions directory. Prints the
// throughput and the process's peak resident memory before and after the
// import; the proxies are streamed to disk, so the peak must not grow with
// the amount downloaded.
//
//   rundown_import_bench [--items N] [--size-mb S]     (defaults: 20 items, 50 MB)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/yarrowdesk_commands.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using namespace tessavane;

namespace {

// The kernel keeps this as a high-water mark that never falls, in KiB on Linux. Growth over the
// import therefore shows only where the import exceeds the peak that setup had already reached.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Scans the status text for its VmRSS line. atol skips the blanks after the six-character label
// and stops at the unit. Gives -1 when no such line is found.
long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int items = 20;
  long size_mb = 50;
  // Arguments are read in pairs, so a last flag without a value is ignored, as is an unknown name
  // together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--items") == 0) items = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--size-mb") == 0) size_mb = std::atol(argv[i + 1]);
  }
  // Decimal megabytes: 50 becomes 50,000,000 bytes, the unit the throughput below uses too.
  const long long size = size_mb * 1000LL * 1000LL;

  tessavane::testing::LoopbackServer server;
  // The process id keeps simultaneous runs apart; the removal clears what an earlier process with
  // the same id may have left.
  const fs::path root =
      fs::temp_directory_path() / ("tessavane-import-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  Project session;
  session.project_id = "b3f5a6c7-1d2e-4f3a-9b8c-7d6e5f4a3b2c";
  session.name = "bench";
  AppState state = AppState::create(root, {session});
  App app;

  std::vector<MediaItem> list;
  for (int i = 0; i < items; ++i) {
    // The ids differ but every item has the same URL, whose last part is the byte count asked for.
    list.push_back(MediaItem{"item-" + std::to_string(i), "", MediaType::Video,
                             server.url("/bytes/" + std::to_string(size)), "mp4", "", ""});
  }

  const long rss_before = current_rss_kib();
  const long peak_before = peak_rss_kib();
  auto start = std::chrono::steady_clock::now();
  Result<Project> result = yd_import(app, state, session.project_id, "bench", std::move(list));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak_after = peak_rss_kib();

  int ready = 0;
  long long on_disk = 0;
  if (result.ok()) {
    for (const Asset& a : result->assets) {
      if (a.status == AssetStatus::Ready) ++ready;
      // Sizes come from the files themselves, so this has to run before the directory is removed.
      if (a.local_path) on_disk += static_cast<long long>(fs::file_size(*a.local_path));
    }
  }
  // Removed before the result is checked, so a failed import leaves no files behind either.
  fs::remove_all(root);
  if (!result.ok()) {
    std::fprintf(stderr, "import failed: %s\n", result.error().c_str());
    return 1;
  }

  const double mb = static_cast<double>(on_disk) / 1e6;
  std::printf("items ready        %d of %d\n", ready, items);
  std::printf("bytes on disk      %lld (%.0f MB)\n", on_disk, mb);
  std::printf("wall time          %.2f s\n", seconds);
  std::printf("throughput         %.1f MB/s\n", mb / seconds);
  std::printf("RSS before import  %.1f MiB\n", rss_before / 1024.0);
  std::printf("peak RSS before    %.1f MiB\n", peak_before / 1024.0);
  std::printf("peak RSS after     %.1f MiB (growth %.1f MiB)\n", peak_after / 1024.0,
              (peak_after - peak_before) / 1024.0);
  // Success needs every item ready and the exact total: with the defaults, 20 times 50,000,000
  // bytes.
  return ready == items && on_disk == size * items ? 0 : 1;
}
