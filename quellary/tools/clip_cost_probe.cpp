// quellary_clip_cost_probe: what the clip stage costs on its own, for
// measuring how it grows with the number of assets. Decodes the video assets
// of a manifest (the first N assets of it with --limit-assets, as the
// benchmark's CASE:N) into a ClipIndex, decodes the broadcast once into
// memory, then runs a ClipMatcher over the held frames --repeat times.
//
//   quellary_clip_cost_probe --broadcast B --manifest M [--ffmpeg PATH]
//                            [--limit-assets N] [--seconds S] [--repeat N]
//
// Prints the detections on standard output (one per line, to compare
// versions) and on stderr the index's size, the CPU seconds spent preparing
// the asset frames (hashes, small copies, key frame features) and adding
// them, and per run the matcher's CPU seconds on this thread (push and
// finish; FFmpeg is not running then) with the registrations; the least of
// the runs is the steadiest figure on a busy machine.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ffmpeg.h"
#include "scan/manifest.h"
#include "core/thread_cpu.h"
#include "video/clip_index.h"
#include "video/clip_matcher.h"

using namespace quellary;

namespace {

struct Prepare : VideoSink {
  int asset;
  double aspect;
  std::vector<ClipIndex::PreparedFrame> frames;
  double cpu = 0;
  void push(const VideoFrame& f) override {
    const double c = thread_cpu_seconds();
    frames.push_back(ClipIndex::prepare(f, aspect));
    cpu += thread_cpu_seconds() - c;
  }
};

struct Hold : VideoSink {
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<VideoFrame> frames;
  void push(const VideoFrame& f) override {
    pixels.emplace_back(f.grey, f.grey + static_cast<size_t>(f.width) * f.height);
    frames.push_back(f);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string broadcast, manifest_path, ffmpeg = "ffmpeg";
  int limit = -1, repeat = 1;
  double seconds = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--broadcast" && i + 1 < argc) broadcast = argv[++i];
    else if (a == "--manifest" && i + 1 < argc) manifest_path = argv[++i];
    else if (a == "--ffmpeg" && i + 1 < argc) ffmpeg = argv[++i];
    else if (a == "--limit-assets" && i + 1 < argc) limit = std::stoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::stod(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc) repeat = std::stoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s --broadcast B --manifest M [--ffmpeg PATH] [--limit-assets N] [--seconds S] "
                           "[--repeat N]\n", argv[0]);
      return 2;
    }
  }
  auto manifest = read_manifest(manifest_path);
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().c_str());
    return 1;
  }
  std::vector<ManifestAsset>& assets = manifest->assets;
  if (limit >= 0 && static_cast<size_t>(limit) < assets.size()) assets.resize(limit);

  ClipIndex index(5);
  DecodeOptions o;
  double prepare_cpu = 0, add_cpu = 0;
  int clips = 0;
  for (size_t i = 0; i < assets.size(); ++i) {
    if (assets[i].type != MediaType::kVideo) continue;
    auto info = probe_media(ffmpeg, assets[i].path);
    if (!info || !info->has_video) continue;
    Prepare p;
    p.asset = static_cast<int>(i);
    p.aspect = info->aspect > 0 ? info->aspect : 16.0 / 9.0;
    if (!decode_media(ffmpeg, assets[i].path, *info, o, &p, nullptr, {})) continue;
    const double c = thread_cpu_seconds();
    for (auto& f : p.frames) index.add(p.asset, std::move(f));
    add_cpu += thread_cpu_seconds() - c;
    prepare_cpu += p.cpu;
    ++clips;
  }
  std::fprintf(stderr, "index: %d clips, %zu hashes, %zu key frames; prepare %.2f s CPU, add %.2f s CPU\n", clips,
               index.size(), index.key_frames().size(), prepare_cpu, add_cpu);

  auto info = probe_media(ffmpeg, broadcast);
  if (!info) {
    std::fprintf(stderr, "%s\n", info.error().c_str());
    return 1;
  }
  DecodeOptions ob;
  if (seconds > 0) ob.max_seconds = seconds;
  Hold held;
  if (!decode_media(ffmpeg, broadcast, *info, ob, &held, nullptr, {})) return 1;
  for (size_t k = 0; k < held.frames.size(); ++k) held.frames[k].grey = held.pixels[k].data();

  ClipMatcherOptions mo;
  if (info->aspect > 0) mo.aspect = info->aspect;
  double best = 1e300;
  Detections detections;
  for (int run = 0; run < std::max(1, repeat); ++run) {
    ClipMatcher matcher(index, mo);
    const double c = thread_cpu_seconds();
    for (const VideoFrame& f : held.frames) matcher.push(f);
    const double pushed = thread_cpu_seconds();
    detections = matcher.finish();
    const double done = thread_cpu_seconds();
    const ClipMatcherStats& s = matcher.stats();
    std::fprintf(stderr,
                 "run %d: %zu frames, matcher %.2f s CPU (finish %.2f s); %lld registrations tried, %lld found\n",
                 run + 1, held.frames.size(), done - c, done - pushed, static_cast<long long>(s.registrations_tried),
                 static_cast<long long>(s.registrations_found));
    best = std::min(best, done - c);
  }
  std::fprintf(stderr, "matcher %.2f s CPU (least of %d)\n", best, std::max(1, repeat));
  for (const Detection& d : detections) {
    std::printf("%-28s %8.2f %8.2f score %7.3f offset %8.2f\n", assets[d.asset].display_name.c_str(), d.start, d.end,
                d.score, d.offset);
  }
  return 0;
}
