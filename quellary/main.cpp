// quellary --broadcast FILE --manifest FILE [--ffmpeg FILE]
//
// Finds the manifest's assets in the broadcast and prints JSON lines:
// progress while working, then one result (exit code 0) or one error (exit
// code 1). Bad usage prints an error line and exits with code 2.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/cache_file.h"
#include "core/decode_cache.h"
#include "scan/protocol.h"
#include "scan/scan.h"

namespace {

std::string own_dir(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  quellary::ScanOptions options;
  bool have_broadcast = false, have_manifest = false, no_cache = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (a == "--no-cache") {  // hidden: for measuring a first scan of new assets
      no_cache = true;
      continue;
    }
    if (a == "--no-sound") {  // hidden: for measuring what matching sound costs
      options.sound = false;
      continue;
    }
    if (a == "--no-photos") {  // hidden: for measuring what matching photos costs
      options.photos = false;
      continue;
    }
    if ((a == "--broadcast" || a == "--manifest" || a == "--ffmpeg") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--broadcast") {
        options.broadcast = v;
        have_broadcast = true;
      } else if (a == "--manifest") {
        options.manifest = v;
        have_manifest = true;
      } else {
        options.ffmpeg = v;
      }
    } else {
      std::puts(quellary::error_line("unknown or incomplete argument: " + a).c_str());
      std::fputs("usage: quellary --broadcast FILE --manifest FILE [--ffmpeg FILE]\n", stderr);
      return 2;
    }
  }
  if (!have_broadcast || !have_manifest) {
    std::puts(quellary::error_line("usage: quellary --broadcast FILE --manifest FILE [--ffmpeg FILE]").c_str());
    return 2;
  }
  options.scanner_dir = own_dir(argv[0]);
  if (!no_cache) options.cache_dir = quellary::default_cache_dir();

  quellary::Reporter reporter(stdout);
  try {
    std::vector<quellary::Skipped> skipped;
    auto blocks = quellary::run_scan(options, reporter, &skipped);
    if (!blocks) {
      reporter.error(blocks.error());
      return 1;
    }
    reporter.result(*blocks, skipped);
    quellary::trim_cache(options.cache_dir, quellary::cache_limit());
    return 0;
  } catch (const std::exception& e) {
    reporter.error(std::string("internal error: ") + e.what());
    return 1;
  }
}
