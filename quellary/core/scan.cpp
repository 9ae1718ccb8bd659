#include "core/scan.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "audio/audio_matcher.h"
#include "audio/landmarks.h"
#include "audio/picture_and_sound.h"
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

DecodeOptions decode_options(bool video, bool audio) {
  DecodeOptions o;
  o.video_fps = video ? kVideoRate : 0;
  o.width = kFrameWidth;
  o.height = kFrameHeight;
  o.sample_rate = audio ? audio::kSampleRate : 0;
  return o;
}

void skip(const ManifestAsset& a, const std::string& why) {
  std::fprintf(stderr, "skipping asset \"%s\": %s\n", a.display_name.c_str(), why.c_str());
}

bool overlaps(const Detection& a, const Detection& b) { return a.start < b.end && b.start < a.end; }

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

  // 1. Index the assets: one decode pass each, picture and sound together.
  const auto& assets = manifest->assets;
  ClipIndex clips(kVideoRate);
  audio::AudioIndex sounds;
  for (size_t i = 0; i < assets.size(); ++i) {
    const ManifestAsset& a = assets[i];
    reporter.progress(10.0 * i / std::max<size_t>(1, assets.size()),
                      "reading assets (" + std::to_string(i + 1) + " of " + std::to_string(assets.size()) + ")",
                      "assets");
    if (a.type == MediaType::kPhoto) continue;  // photos: matcher to come
    auto info = probe_media(*ffmpeg, a.path);
    if (!info) {
      skip(a, info.error());
      continue;
    }
    bool want_video = a.type == MediaType::kVideo && info->has_video;
    bool want_audio = info->has_audio;
    if (a.type == MediaType::kVideo && !want_video) {
      skip(a, "no picture");
      continue;
    }
    if (a.type == MediaType::kAudio && !want_audio) {
      skip(a, "no sound");
      continue;
    }
    ClipIndexer indexer(clips, static_cast<int>(i), info->aspect > 0 ? info->aspect : 16.0 / 9.0);
    audio::PcmCollector pcm;
    // Hashing runs beside the decoder, as for the broadcast.
    ThreadedVideoSink to_indexer(indexer, 32);
    auto st = decode_media(*ffmpeg, a.path, *info, decode_options(want_video, want_audio),
                           want_video ? &to_indexer : nullptr, want_audio ? &pcm : nullptr, {});
    to_indexer.close();
    if (!st) {
      skip(a, st.error());
      continue;
    }
    if (want_audio) sounds.add(static_cast<int>(i), pcm.samples().data(), pcm.samples().size());
  }
  sounds.build();

  // 2. One pass over the broadcast; each matcher runs on its own thread.
  ClipMatcher clip_matcher(clips);
  audio::AudioMatcher sound_matcher(sounds);
  const bool listen = binfo->has_audio && !sounds.empty();
  const double duration = binfo->duration;
  {
    ThreadedVideoSink to_clips(clip_matcher, 64);
    ThreadedAudioSink to_sounds(sound_matcher, 256);
    auto st = decode_media(*ffmpeg, options.broadcast, *binfo, decode_options(true, listen), &to_clips,
                           listen ? &to_sounds : nullptr, [&](double t) {
                             double pct = duration > 0 ? 10 + 85 * t / duration : 10;
                             reporter.progress(pct, "scanning the broadcast", "broadcast");
                           });
    to_clips.close();
    to_sounds.close();
    if (!st) return make_error("cannot decode the broadcast: " + st.error());
  }

  // 3. Detections to blocks. Sound detections of different assets contest the
  // sound track; then a clip's sound joins its picture where the two agree on
  // the alignment (confirming and placing it), and stands for the clip alone
  // only when clearly heard (audio/picture_and_sound.h).
  reporter.progress(96, "matching", "match");
  const Detections pictures = clip_matcher.finish();
  Detections clip_sounds, recordings;
  for (const Detection& d : audio::contest_sound(sound_matcher.finish())) {
    if (d.asset < 0 || d.asset >= static_cast<int>(assets.size())) continue;
    (assets[d.asset].type == MediaType::kVideo ? clip_sounds : recordings).push_back(d);
  }
  // Music under a clip is often also a recording of its own: a clip's sound
  // heard while a recording of the manifest plays counts only where the
  // picture agrees on the alignment.
  Detections confirmed_sounds;
  for (const Detection& d : clip_sounds) {
    bool recording = false, agreed = false;
    for (const Detection& r : recordings) recording = recording || overlaps(r, d);
    for (const Detection& p : pictures) {
      agreed = agreed || (p.asset == d.asset && overlaps(p, d) && std::fabs(p.offset - d.offset) <= 0.5);
    }
    if (!recording || agreed) confirmed_sounds.push_back(d);
  }
  clip_sounds = std::move(confirmed_sounds);
  Detections detections = audio::combine_picture_and_sound(pictures, clip_sounds);
  detections.insert(detections.end(), recordings.begin(), recordings.end());
  if (options.verbose) {
    auto print = [&](const char* kind, const Detections& list) {
      for (const Detection& d : list) {
        std::fprintf(stderr, "detection %-7s %-28s %8.2f %8.2f score %6.2f offset %8.2f\n", kind,
                     assets[d.asset].display_name.c_str(), d.start, d.end, d.score, d.offset);
      }
    };
    print("picture", pictures);
    print("sound", clip_sounds);
    print("audio", recordings);
  }
  return resolve(detections, assets);
}

}  // namespace quellary
