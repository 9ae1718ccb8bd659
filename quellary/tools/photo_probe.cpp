// quellary_photo_probe: runs the photo matcher alone on a broadcast and a
// manifest's photos. A development tool for measuring the photo stage.
//
//   quellary_photo_probe --broadcast B --manifest M --frames FILE [--ffmpeg PATH]
//               [--limit-assets N] [--repeat N]
// The broadcast's 640x360 frames are decoded once as the scanner decodes
// them (decode_broadcast, both sizes) into FILE (raw grey, one frame after
// the other; ~4 GB per hour) and read back from it afterwards, so that runs
// compare the matcher alone. Prints the photo detections (asset, start, end,
// score) on stdout and on stderr the matcher's counts and the least CPU
// seconds of its thread over the repeats.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunked_decode.h"
#include "core/ffmpeg.h"
#include "scan/manifest.h"
#include "core/thread_cpu.h"
#include "photo/photo_file.h"
#include "photo/photo_index.h"
#include "photo/photo_matcher.h"

using namespace quellary;

namespace {

constexpr int kWidth = 640, kHeight = 360;

struct Nothing : VideoSink {
  void push(const VideoFrame&) override {}
};

struct ToFile : VideoSink {
  std::FILE* out = nullptr;
  void push(const VideoFrame& f) override {
    if (f.width != kWidth || f.height != kHeight) std::abort();
    std::fwrite(f.grey, 1, static_cast<size_t>(kWidth) * kHeight, out);
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: quellary_photo_probe --broadcast B --manifest M --frames FILE [--ffmpeg PATH] "
               "[--limit-assets N] [--repeat N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string broadcast, manifest_path, frames, ffmpeg = "ffmpeg";
  size_t limit = SIZE_MAX;
  int repeat = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--broadcast") broadcast = v;
    else if (a == "--manifest") manifest_path = v;
    else if (a == "--frames") frames = v;
    else if (a == "--ffmpeg") ffmpeg = v;
    else if (a == "--limit-assets") limit = std::strtoul(v.c_str(), nullptr, 10);
    else if (a == "--repeat") repeat = std::max(1, std::atoi(v.c_str()));
    else return usage();
  }
  if (broadcast.empty() || manifest_path.empty() || frames.empty()) return usage();
  auto manifest = read_manifest(manifest_path);
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().c_str());
    return 1;
  }
  if (manifest->assets.size() > limit) manifest->assets.resize(limit);

  if (std::FILE* f = std::fopen(frames.c_str(), "rb")) {
    std::fclose(f);
  } else {
    auto info = probe_media(ffmpeg, broadcast);
    if (!info) {
      std::fprintf(stderr, "%s\n", info.error().c_str());
      return 1;
    }
    DecodeOptions o;
    o.video_fps = 5;
    o.width = kWidth / 2;
    o.height = kHeight / 2;
    ToFile to_file;
    to_file.out = std::fopen(frames.c_str(), "wb");
    Nothing small;
    auto st = decode_broadcast(ffmpeg, broadcast, *info, o, ChunkedOptions{}, &small, nullptr, {}, VideoOutput{kWidth, kHeight, 1, 0, &to_file});
    std::fclose(to_file.out);
    if (!st) {
      std::remove(frames.c_str());
      std::fprintf(stderr, "%s\n", st.error().c_str());
      return 1;
    }
  }

  cv::setNumThreads(1);  // as the scanner does
  photo::PhotoIndex index;
  for (size_t i = 0; i < manifest->assets.size(); ++i) {
    const ManifestAsset& a = manifest->assets[i];
    if (a.type != MediaType::kPhoto) continue;
    auto info = probe_media(ffmpeg, a.path);
    if (!info) continue;
    auto picture = photo::read_photo_file(ffmpeg, a.path, *info, kWidth, kHeight);
    if (!picture) continue;
    auto p = photo::PhotoIndex::prepare(static_cast<int>(i), picture->data, picture->cols, picture->rows, kWidth,
                                        kHeight);
    if (p) index.add(std::move(*p));
  }
  index.build();
  std::fprintf(stderr, "%zu photos indexed\n", index.photos().size());

  double least = 1e9;
  for (int run = 0; run < repeat; ++run) {
    std::FILE* in = std::fopen(frames.c_str(), "rb");
    std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight);
    photo::PhotoMatcher matcher(index);
    double cpu = 0;
    for (int64_t n = 0; std::fread(grey.data(), 1, grey.size(), in) == grey.size(); ++n) {
      VideoFrame f;
      f.grey = grey.data();
      f.width = kWidth;
      f.height = kHeight;
      f.index = n;
      f.time = n / 5.0;
      const double t0 = thread_cpu_seconds();
      matcher.push(f);
      cpu += thread_cpu_seconds() - t0;
    }
    std::fclose(in);
    const double t0 = thread_cpu_seconds();
    const Detections found = matcher.finish();
    cpu += thread_cpu_seconds() - t0;
    least = std::min(least, cpu);
    const auto& s = matcher.stats();
    std::fprintf(stderr,
                 "run %d: %lld looks (%lld steady, %lld quiet, %lld of a part), %lld frames between, %lld candidates "
                 "checked, %lld placements, %.2f s CPU\n",
                 run, static_cast<long long>(s.looks), static_cast<long long>(s.steady),
                 static_cast<long long>(s.quiet), static_cast<long long>(s.partial), static_cast<long long>(s.extra),
                 static_cast<long long>(s.checked), static_cast<long long>(s.placements), cpu);
    if (run == 0) {
      for (const Detection& d : found) {
        std::printf("%-28s %8.2f %8.2f score %6.2f\n", manifest->assets[d.asset].display_name.c_str(), d.start, d.end,
                    d.score);
      }
    }
  }
  std::fprintf(stderr, "least CPU %.2f s\n", least);
  return 0;
}
