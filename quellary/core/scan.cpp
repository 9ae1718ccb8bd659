#include "core/scan.h"

#include <cstdio>
#include <memory>

#include "core/ffmpeg.h"
#include "core/manifest.h"
#include "core/resolve.h"
#include "core/threaded_sink.h"
#include "video/clip_index.h"
#include "video/clip_matcher.h"

namespace quellary {

using tessavane::make_error;
using tessavane::Result;

namespace {

constexpr double kVideoRate = 5;  // sampled frames per second
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 180;

// Feeds the frames of one asset into the clip index.
class ClipIndexer : public VideoSink {
 public:
  ClipIndexer(ClipIndex& index, int asset, double aspect) : index_(index), asset_(asset), aspect_(aspect) {}
  void push(const VideoFrame& frame) override { index_.add_frame(asset_, frame, aspect_); }

 private:
  ClipIndex& index_;
  int asset_;
  double aspect_;
};

DecodeOptions video_decode_options() {
  DecodeOptions o;
  o.video_fps = kVideoRate;
  o.width = kFrameWidth;
  o.height = kFrameHeight;
  o.sample_rate = 0;
  return o;
}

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

  // 1. Index the assets.
  const auto& assets = manifest->assets;
  ClipIndex clips(kVideoRate);
  for (size_t i = 0; i < assets.size(); ++i) {
    const ManifestAsset& a = assets[i];
    double base = 10.0 * i / std::max<size_t>(1, assets.size());
    reporter.progress(base, "reading assets (" + std::to_string(i + 1) + " of " + std::to_string(assets.size()) + ")",
                      "assets");
    if (a.type != MediaType::kVideo) continue;  // other kinds: matchers to come
    auto info = probe_media(*ffmpeg, a.path);
    if (!info) {
      std::fprintf(stderr, "skipping asset \"%s\": %s\n", a.display_name.c_str(), info.error().c_str());
      continue;
    }
    if (!info->has_video) {
      std::fprintf(stderr, "skipping asset \"%s\": no picture\n", a.display_name.c_str());
      continue;
    }
    ClipIndexer indexer(clips, static_cast<int>(i), info->aspect > 0 ? info->aspect : 16.0 / 9.0);
    auto st = decode_media(*ffmpeg, a.path, *info, video_decode_options(), &indexer, nullptr, {});
    if (!st) std::fprintf(stderr, "skipping asset \"%s\": %s\n", a.display_name.c_str(), st.error().c_str());
  }

  // 2. One pass over the broadcast; matching runs on its own thread.
  ClipMatcher clip_matcher(clips);
  double duration = binfo->duration;
  {
    ThreadedVideoSink to_matchers(clip_matcher, 64);
    auto st = decode_media(*ffmpeg, options.broadcast, *binfo, video_decode_options(), &to_matchers, nullptr,
                           [&](double t) {
                             double pct = duration > 0 ? 10 + 85 * t / duration : 10;
                             reporter.progress(pct, "scanning the broadcast", "broadcast");
                           });
    to_matchers.close();
    if (!st) return make_error("cannot decode the broadcast: " + st.error());
  }

  // 3. Detections to blocks.
  reporter.progress(96, "matching", "match");
  Detections detections = clip_matcher.finish();
  if (options.verbose) {
    for (const Detection& d : detections) {
      std::fprintf(stderr, "detection %-28s %8.2f %8.2f score %6.2f offset %8.2f\n",
                   assets[d.asset].display_name.c_str(), d.start, d.end, d.score, d.offset);
    }
  }
  return resolve(detections, assets);
}

}  // namespace quellary
