#include "core/scan.h"

#include <unistd.h>

#include <cstdio>

#include "core/ffmpeg.h"
#include "core/manifest.h"

namespace quellary {

using tessavane::make_error;
using tessavane::Result;

namespace {

class NullVideo : public VideoSink {
 public:
  void push(const VideoFrame&) override {}
};

}  // namespace

Result<std::vector<Block>> run_scan(const ScanOptions& options, Reporter& reporter) {
  reporter.progress(0, "reading the manifest", "start");
  auto manifest = read_manifest(options.manifest);
  if (!manifest) return make_error(manifest.error());
  auto ffmpeg = locate_ffmpeg(options.ffmpeg, options.scanner_dir);
  if (!ffmpeg) return make_error(ffmpeg.error());
  auto binfo = probe_media(*ffmpeg, options.broadcast);
  if (!binfo) return make_error("cannot decode the broadcast: " + binfo.error());
  if (!binfo->has_video) return make_error("cannot decode the broadcast: it has no picture");

  NullVideo sink;
  DecodeOptions dopt;
  double duration = binfo->duration;
  auto st = decode_media(*ffmpeg, options.broadcast, *binfo, dopt, &sink, nullptr, [&](double t) {
    double pct = duration > 0 ? 10 + 85 * t / duration : 10;
    reporter.progress(pct, "scanning the broadcast", "broadcast");
  });
  if (!st) return make_error("cannot decode the broadcast: " + st.error());
  reporter.progress(100, "matching", "match");
  return std::vector<Block>{};
}

}  // namespace quellary
