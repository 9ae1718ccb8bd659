#include "core/scan.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/audio_matcher.h"
#include "audio/landmark_cache.h"
#include "audio/landmarks.h"
#include "audio/picture_and_sound.h"
#include "core/chunked_decode.h"
#include "core/decode_cache.h"
#include "core/ffmpeg.h"
#include "core/manifest.h"
#include "core/processors.h"
#include "core/resolve.h"
#include "core/threaded_sink.h"
#include "photo/photo_file.h"
#include "photo/look_order.h"
#include "photo/photo_index.h"
#include "photo/photo_matcher.h"
#include "video/clip_index.h"
#include "video/clip_matcher.h"

namespace quellary {

using tessavane::make_error;
using tessavane::Result;

namespace {

constexpr double kVideoRate = 5;  // sampled frames per second
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 180;
// Assets decoded side by side, each by an FFmpeg on one thread (short files
// decode with less overhead so than with one FFmpeg on every core): two, and
// with more processors one per processor beyond the two that the
// broadcast's decoders take meanwhile, up to kMostAssetDecoders.
constexpr int kLeastAssetDecoders = 2;
constexpr int kMostAssetDecoders = 6;
// Assets read by one FFmpeg at most (its start-up costs more CPU than
// decoding a short asset); each open input holds its demuxer's and decoder's
// buffers. Fewer when that keeps every decoder busy.
constexpr size_t kAssetBatch = 8;
// Decoded broadcast frames held back while the asset indexes are built: the
// broadcast's decoder starts at once and waits when this much is held.
constexpr size_t kHeldBroadcastBytes = size_t(128) << 20;
// The photo matcher looks at the broadcast at twice the clip matcher's size
// (a quarter-screen inset needs the pixels); FFmpeg scales each frame to the
// clip matcher's size (as the assets are) and the frames it looks at (every
// step-th) to the larger size too; between looks the photo matcher gets the
// clip matcher's frames. The photos' queue holds less: the photos are indexed
// first.
constexpr int kPhotoFrameWidth = 2 * kFrameWidth;
constexpr int kPhotoFrameHeight = 2 * kFrameHeight;
constexpr size_t kHeldPhotoFrameBytes = size_t(64) << 20;

// Prepares the frames of the assets decoded together for the clip index,
// on a thread of its own beside their decoder, and keeps them per asset
// until the decode is known good. Thread: slot(k)'s push from one decoding
// thread; the rest from the thread that made it.
class BatchHasher {
 public:
  // `aspects`: the display aspect ratio of each asset, by slot.
  explicit BatchHasher(std::vector<double> aspects)
      : aspects_(std::move(aspects)), prepared_(aspects_.size()),
        worker_(32, [this](Item& item) {
          item.frame.grey = item.grey.data();
          prepared_[item.slot].push_back(ClipIndex::prepare(item.frame, aspects_[item.slot]));
        }) {
    for (size_t k = 0; k < aspects_.size(); ++k) slots_.emplace_back(*this, k);
  }
  // The sink for the frames of asset `k` (by slot), in order.
  VideoSink& slot(size_t k) { return slots_[k]; }
  // The prepared frames of asset `k`. REQUIRES: close() was called.
  std::vector<ClipIndex::PreparedFrame>& prepared(size_t k) { return prepared_[k]; }
  // Waits until every frame pushed is prepared.
  void close() { worker_.close(); }

 private:
  struct Item {
    size_t slot = 0;
    std::vector<uint8_t> grey;
    VideoFrame frame;
  };
  class Slot : public VideoSink {
   public:
    Slot(BatchHasher& hasher, size_t k) : hasher_(hasher), k_(k) {}
    void push(const VideoFrame& frame) override {
      Item item{k_, std::vector<uint8_t>(frame.grey, frame.grey + static_cast<size_t>(frame.width) * frame.height),
                frame};
      hasher_.worker_.push(std::move(item));
    }

   private:
    BatchHasher& hasher_;
    size_t k_;
  };
  std::vector<double> aspects_;
  std::vector<std::vector<ClipIndex::PreparedFrame>> prepared_;
  std::deque<Slot> slots_;
  HandOffThread<Item> worker_;  // last: stopped before the rest goes
};

// Closed until open() is called once; thread-safe.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool is_open() {
    std::lock_guard<std::mutex> lock(mu_);
    return open_;
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Hands each frame to two sinks, one after the other.
class BothVideoSinks : public VideoSink {
 public:
  BothVideoSinks(VideoSink& first, VideoSink& second) : first_(first), second_(second) {}
  void push(const VideoFrame& frame) override {
    first_.push(frame);
    second_.push(frame);
  }

 private:
  VideoSink& first_;
  VideoSink& second_;
};

// Passes broadcast frames on to a matcher once the gate is open; until then
// push() blocks (the frames wait in the queue in front of it). `on_passed`
// gets the time of each frame passed on.
class HeldVideoSink : public VideoSink {
 public:
  HeldVideoSink(Gate& gate, VideoSink& next, std::function<void(double)> on_passed)
      : gate_(gate), next_(next), on_passed_(std::move(on_passed)) {}
  void push(const VideoFrame& frame) override {
    gate_.wait();
    next_.push(frame);
    if (on_passed_) on_passed_(frame.time);
  }

 private:
  Gate& gate_;
  VideoSink& next_;
  std::function<void(double)> on_passed_;
};

// For sound: until the gate is open the matcher only listens (it analyses
// the sound, whose landmarks wait for the index), so that neither the
// queue in front nor the analysis waits for the assets; once it is open
// the sound is matched as it comes. REQUIRES: flush() after the last push,
// from the thread that pushed. `on_passed` (may be empty) is called with the
// broadcast time reached after each chunk matched.
class HeldAudioSink : public AudioSink {
 public:
  HeldAudioSink(Gate& gate, audio::AudioMatcher& next, std::function<void(double)> on_passed = {})
      : gate_(gate), next_(next), on_passed_(std::move(on_passed)) {}
  void push(const AudioChunk& chunk) override {
    if (!gate_.is_open()) {
      next_.listen(chunk);
      waiting_ = true;
      reached_ = end_of(chunk);
      return;
    }
    next_.push(chunk);
    waiting_ = false;
    passed(end_of(chunk));
  }
  // Matches what was listened to while the gate was shut, once it is open.
  void flush() {
    if (!waiting_) return;
    next_.push(nullptr, 0);
    waiting_ = false;
    passed(reached_);
  }

 private:
  static double end_of(const AudioChunk& chunk) {
    return chunk.sample_rate > 0
               ? static_cast<double>(chunk.first_sample + static_cast<int64_t>(chunk.count)) / chunk.sample_rate
               : -1;
  }
  void passed(double t) {
    if (on_passed_ && t >= 0) on_passed_(t);
  }

  Gate& gate_;
  audio::AudioMatcher& next_;
  std::function<void(double)> on_passed_;
  bool waiting_ = false;  // listened to, not yet matched
  double reached_ = -1;
};

DecodeOptions decode_options(bool video, bool audio) {
  DecodeOptions o;
  o.video_fps = video ? kVideoRate : 0;
  o.width = kFrameWidth;
  o.height = kFrameHeight;
  o.sample_rate = audio ? audio::kSampleRate : 0;
  return o;
}

// The assets skipped by the scan under way (a process runs one scan at a
// time; run_scan empties it first). skip() is called from any thread.
struct SkipLog {
  std::mutex mu;
  std::vector<Skipped> entries;
};

SkipLog& skip_log() {
  static SkipLog log;
  return log;
}

void skip(const ManifestAsset& a, const std::string& why) {
  std::fprintf(stderr, "skipping asset \"%s\": %s\n", a.display_name.c_str(), why.c_str());
  SkipLog& log = skip_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.entries.push_back(Skipped{a.display_name, a.id, why});
}

// What skip() logged, in manifest order (the decoders finish in any order).
std::vector<Skipped> skipped_in_order(const std::vector<ManifestAsset>& assets) {
  SkipLog& log = skip_log();
  std::lock_guard<std::mutex> lock(log.mu);
  std::vector<Skipped> out;
  for (const ManifestAsset& a : assets) {
    for (const Skipped& s : log.entries) {
      if (s.id == a.id && s.asset == a.display_name) {
        out.push_back(s);
        break;
      }
    }
  }
  return out;
}

// An asset to decode, and which of its streams.
struct AssetJob {
  int asset = 0;  // index in the manifest
  MediaInfo info;
  bool video = false;
  bool audio = false;
};

// Which assets to decode, from their probes; the others are named on
// standard error.
std::vector<AssetJob> plan_assets(const std::vector<ManifestAsset>& assets,
                                  const std::vector<Result<MediaInfo>>& infos, bool sound) {
  std::vector<AssetJob> jobs;
  for (size_t i = 0; i < assets.size(); ++i) {
    const ManifestAsset& a = assets[i];
    if (a.type == MediaType::kPhoto) continue;  // index_photos
    if (a.type == MediaType::kAudio && !sound) continue;
    const Result<MediaInfo>& info = infos[i];
    if (!info) {
      skip(a, info.error());
      continue;
    }
    AssetJob job{static_cast<int>(i), *info, a.type == MediaType::kVideo && info->has_video,
                   sound && info->has_audio};
    if (a.type == MediaType::kVideo && !job.video) {
      skip(a, "no picture");
    } else if (a.type == MediaType::kAudio && !job.audio) {
      skip(a, "no sound");
    } else {
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

int asset_decoders() { return std::clamp(usable_processors() - 2, kLeastAssetDecoders, kMostAssetDecoders); }

// Assets per FFmpeg: at most kAssetBatch, and as few as still need no more
// rounds of `decoders` FFmpegs side by side, so that every round keeps every
// decoder busy (100 assets on six decoders: three rounds of six assets per
// FFmpeg, not two of eight and one FFmpeg of four alone).
size_t batch_size(size_t jobs, int decoders) {
  const size_t at_once = size_t(std::max(decoders, 1));
  const size_t rounds = std::max<size_t>(1, (jobs + at_once * kAssetBatch - 1) / (at_once * kAssetBatch));
  return std::clamp<size_t>((jobs + rounds * at_once - 1) / (rounds * at_once), 1, kAssetBatch);
}

// What decoding one asset gave, held until its decoder has finished well.
struct DecodedAsset {
  tessavane::Status status;
  bool decode_alone = false;  // its batch failed: nothing of it is kept
  std::vector<ClipIndex::PreparedFrame> frames;
  std::vector<float> samples;
  // Its sound for the index, when known without reading it: a recording
  // whose decode and landmarks an earlier scan kept.
  std::optional<audio::AudioIndex::Sound> sound;
};

// The sound of a recording (sound alone) from what earlier scans kept: its
// landmarks, its samples read only if a detection needs them. Nothing when
// either is missing. Samples damaged on disk behind an intact trailer are
// found out only then: the detection keeps the ends its landmarks gave.
std::optional<audio::AudioIndex::Sound> kept_sound(const DecodeCache& cache, const audio::LandmarkCache& landmarks,
                                                   const std::string& path, const DecodeOptions& o) {
  const auto kept = cache.kept_sound(path, o);
  if (!kept) return std::nullopt;
  auto found = landmarks.find(kept->checksum, kept->samples);
  if (!found) return std::nullopt;
  audio::AudioIndex::Sound s;
  s.landmarks = std::move(*found);
  s.samples = kept->samples;
  s.load = [cache, path, o] {
    std::vector<float> samples;
    if (!cache.replay(path, o, false, true, nullptr, &samples)) return std::vector<int16_t>();
    return audio::AudioIndex::with_landmarks({}, samples.data(), samples.size()).pcm;
  };
  return s;
}

// Decodes the assets `batch` (indexes into `jobs`) with one FFmpeg, those the
// cache has replayed from it, and a fresh decode into the cache; their frames
// prepared for the clip index beside the decoder. A recording whose decode
// and landmarks are kept is not read at all (DecodedAsset::sound). When the
// FFmpeg of several assets fails, none of them is kept (decode_alone).
std::vector<DecodedAsset> decode_assets(const std::string& ffmpeg, const DecodeCache& cache,
                                        const audio::LandmarkCache& landmarks,
                                        const std::vector<ManifestAsset>& assets, const std::vector<AssetJob>& jobs,
                                        const std::vector<size_t>& batch) {
  const size_t n = batch.size();
  std::vector<DecodedAsset> out(n);
  std::vector<double> aspects;
  for (size_t k : batch) aspects.push_back(jobs[k].info.aspect > 0 ? jobs[k].info.aspect : 16.0 / 9.0);
  BatchHasher hasher(std::move(aspects));
  std::vector<std::unique_ptr<DecodeCache::Writer>> writers(n);
  std::vector<audio::PcmCollector> sounds(n);
  std::vector<DecodeItem> items;
  std::vector<size_t> decoded;  // slots of `items`
  for (size_t s = 0; s < n; ++s) {
    const AssetJob& job = jobs[batch[s]];
    const std::string& path = assets[job.asset].path;
    const DecodeOptions o = decode_options(job.video, job.audio);
    VideoSink* video = job.video ? &hasher.slot(s) : nullptr;
    if (!job.video && job.audio && (out[s].sound = kept_sound(cache, landmarks, path, o))) continue;
    if (cache.replay(path, o, job.video, job.audio, video, &out[s].samples)) continue;
    writers[s] = cache.writer(path, o, job.video, job.audio, video);
    items.push_back({path, job.info, job.video ? writers[s].get() : nullptr, job.audio ? &sounds[s] : nullptr});
    decoded.push_back(s);
  }
  tessavane::Status st;
  if (items.size() == 1) {
    const AssetJob& job = jobs[batch[decoded[0]]];
    DecodeOptions o = decode_options(job.video, job.audio);
    o.threads = 1;
    st = decode_media(ffmpeg, items[0].path, job.info, o, items[0].video, items[0].audio, {});
  } else if (!items.empty()) {
    DecodeOptions o = decode_options(true, true);
    o.threads = 1;
    st = decode_many(ffmpeg, items, o);
  }
  hasher.close();
  for (size_t s = 0; s < n; ++s) out[s].frames = std::move(hasher.prepared(s));
  for (size_t s : decoded) {
    out[s].status = st;
    out[s].decode_alone = !st && items.size() > 1;
    if (!st) {
      out[s].frames.clear();
      continue;
    }
    writers[s]->commit(sounds[s].samples());
    out[s].samples = sounds[s].samples();
  }
  return out;
}

// Decodes the assets of `jobs`, `decoders` batches at a time, into
// `clips` and `sounds` (built on return); an asset decoded by an earlier scan
// comes from `cache` instead, and a fresh decode goes into it; so do the
// landmarks of its sound, from and into `landmarks`. An asset that
// cannot be decoded is named on standard error and skipped; the others of its
// batch are decoded alone. Stops taking new batches once `stop` is set.
void index_assets(const std::string& ffmpeg, const DecodeCache& cache, const audio::LandmarkCache& landmarks,
                  const std::vector<ManifestAsset>& assets, const std::vector<AssetJob>& jobs, int decoders,
                  const std::atomic<bool>& stop, ClipIndex& clips, audio::AudioIndex& sounds, Reporter& reporter) {
  const size_t batch = batch_size(jobs.size(), decoders);
  std::vector<std::vector<size_t>> batches;
  for (size_t k = 0; k < jobs.size(); ++k) {
    if (k % batch == 0) batches.emplace_back();
    batches.back().push_back(k);
  }
  std::mutex clips_mu;
  std::vector<std::optional<audio::AudioIndex::Sound>> analysed(jobs.size());
  std::atomic<size_t> done{0};
  side_by_side(batches.size(), decoders, [&](size_t b) {
    std::vector<DecodedAsset> decoded = decode_assets(ffmpeg, cache, landmarks, assets, jobs, batches[b]);
    for (size_t s = 0; s < decoded.size(); ++s) {
      const size_t k = batches[b][s];
      if (decoded[s].decode_alone) {
        decoded[s] = std::move(decode_assets(ffmpeg, cache, landmarks, assets, jobs, {k}).front());
      }
      if (!decoded[s].status) {
        skip(assets[jobs[k].asset], decoded[s].status.error());
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(clips_mu);
        for (ClipIndex::PreparedFrame& f : decoded[s].frames) clips.add(jobs[k].asset, std::move(f));
      }
      if (decoded[s].sound) {
        analysed[k] = std::move(decoded[s].sound);
      } else if (jobs[k].audio) {
        analysed[k] = landmarks.analyse(decoded[s].samples.data(), decoded[s].samples.size());
      }
    }
    const size_t n = done += decoded.size();
    reporter.progress(10.0 * n / jobs.size(),
                      "reading assets (" + std::to_string(n) + " of " + std::to_string(jobs.size()) + ")",
                      "assets");
  }, &stop);
  // In manifest order, whichever decoder finished first.
  for (size_t k = 0; k < jobs.size(); ++k) {
    if (analysed[k]) sounds.add(jobs[k].asset, std::move(*analysed[k]));
  }
  sounds.build();
}

// Reads one photo at the size it has when shown full screen and describes
// it; nothing (and the reason on standard error) when it cannot.
std::optional<photo::Photo> read_photo(const std::string& ffmpeg, const ManifestAsset& a, int asset,
                                       const Result<MediaInfo>& probed) {
  if (!probed) {
    skip(a, probed.error());
    return std::nullopt;
  }
  auto picture = photo::read_photo_file(ffmpeg, a.path, *probed, kPhotoFrameWidth, kPhotoFrameHeight);
  if (!picture) {
    skip(a, picture.error());
    return std::nullopt;
  }
  auto p = photo::PhotoIndex::prepare(asset, picture->data, picture->cols, picture->rows, kPhotoFrameWidth,
                                      kPhotoFrameHeight);
  if (!p) skip(a, "too plain to be recognised");
  return p;
}

// Reads the manifest's photos, `decoders` at a time, into `photos` (built
// on return, in manifest order). Stops taking new photos once `stop` is set.
void index_photos(const std::string& ffmpeg, const std::vector<ManifestAsset>& assets,
                  const std::vector<Result<MediaInfo>>& infos, int decoders, const std::atomic<bool>& stop,
                  photo::PhotoIndex& photos) {
  std::vector<size_t> todo;
  for (size_t i = 0; i < assets.size(); ++i) {
    if (assets[i].type == MediaType::kPhoto) todo.push_back(i);
  }
  std::vector<std::optional<photo::Photo>> read(todo.size());
  side_by_side(todo.size(), decoders, [&](size_t k) {
    read[k] = read_photo(ffmpeg, assets[todo[k]], static_cast<int>(todo[k]), infos[todo[k]]);
  }, &stop);
  for (auto& p : read) {
    if (p) photos.add(std::move(*p));
  }
  photos.build();
}

}  // namespace

Result<std::vector<Block>> run_scan(const ScanOptions& options, Reporter& reporter,
                                    std::vector<Skipped>* skipped) {
  {
    std::lock_guard<std::mutex> lock(skip_log().mu);
    skip_log().entries.clear();
  }
  reporter.progress(0, "reading the manifest", "start");
  // The decoders and matchers already keep both cores busy: OpenCV's own
  // worker threads would only compete with them.
  cv::setNumThreads(1);
  auto manifest = read_manifest(options.manifest);
  if (!manifest) return make_error(manifest.error());
  auto ffmpeg = locate_ffmpeg(options.ffmpeg, options.scanner_dir);
  if (!ffmpeg) return make_error(ffmpeg.error());
  const auto& assets = manifest->assets;
  const int decoders = asset_decoders();  // for the probes, the photos and the other assets alike
  // Probing FFmpegs, side by side, for the broadcast and every asset that an
  // earlier scan has not probed as it is now.
  const DecodeCache cache(options.cache_dir);
  std::vector<DecodeCache::Probe> kept;
  std::vector<std::string> paths = {options.broadcast};
  for (const ManifestAsset& a : assets) {
    kept.push_back(cache.probe(a.path));
    if (!kept.back().info) paths.push_back(a.path);
  }
  std::vector<Result<MediaInfo>> probed = probe_many(*ffmpeg, paths, decoders);
  const Result<MediaInfo> binfo = std::move(probed.front());
  if (!binfo) return make_error("cannot decode the broadcast: " + binfo.error());
  std::vector<Result<MediaInfo>> infos;
  for (size_t i = 0, next = 1; i < assets.size(); ++i) {
    if (kept[i].info) {
      infos.push_back(*kept[i].info);
      continue;
    }
    infos.push_back(std::move(probed[next++]));
    if (infos.back()) cache.keep(assets[i].path, kept[i], *infos.back());
  }
  if (!binfo->has_video) return make_error("cannot decode the broadcast: it has no picture");
  const std::vector<AssetJob> jobs = plan_assets(assets, infos, options.sound);

  // The broadcast's decoder starts at once, beside the asset decoders; what
  // it decodes waits (HeldVideoSink; the sound, analysed already,
  // HeldAudioSink) until the indexes are built, then each matcher runs on
  // its own thread.
  ClipIndex clips(kVideoRate);
  audio::AudioIndex sounds;
  ClipMatcherOptions clip_options;
  if (binfo->aspect > 0) clip_options.aspect = binfo->aspect;
  ClipMatcher clip_matcher(clips, clip_options);
  audio::AudioMatcher sound_matcher(sounds);
  const bool listen =
      binfo->has_audio && std::any_of(jobs.begin(), jobs.end(), [](const AssetJob& j) { return j.audio; });
  const bool look_for_photos =
      options.photos && std::any_of(assets.begin(), assets.end(), [](const ManifestAsset& a) {
        return a.type == MediaType::kPhoto;
      });
  // A manifest of recordings alone needs only the broadcast's sound.
  const bool watch =
      look_for_photos || !listen || std::any_of(jobs.begin(), jobs.end(), [](const AssetJob& j) { return j.video; });
  const double duration = binfo->duration;
  auto scanned = [&](double t) {
    double pct = duration > 0 ? 10 + 85 * std::min(1.0, t / duration) : 10;
    reporter.progress(pct, "scanning the broadcast", "broadcast");
  };
  Gate indexed;
  HeldVideoSink held_clips(indexed, clip_matcher, scanned);
  HeldAudioSink held_sounds(indexed, sound_matcher, watch ? std::function<void(double)>() : scanned);
  const size_t held_frames = kHeldBroadcastBytes / (static_cast<size_t>(kFrameWidth) * kFrameHeight);
  ThreadedVideoSink to_clips(held_clips, held_frames);
  ThreadedAudioSink to_sounds(held_sounds, 256);
  // Photos: indexed on a thread of their own while the assets decode (they
  // are quick), then matched on another.
  photo::PhotoIndex photos;
  const photo::PhotoMatcherOptions photo_options;
  photo::PhotoMatcher photo_matcher(photos, photo_options);
  Gate photos_indexed;
  HeldVideoSink held_photos(photos_indexed, photo_matcher, {});
  // A look's large frame and the small frames up to the next look.
  const int step = photo_options.step;
  const size_t look_bytes = static_cast<size_t>(kPhotoFrameWidth) * kPhotoFrameHeight +
                            static_cast<size_t>(step - 1) * kFrameWidth * kFrameHeight;
  ThreadedVideoSink to_photos(held_photos, kHeldPhotoFrameBytes / look_bytes * step);
  photo::LookOrder photo_frames(to_photos, step);
  BothVideoSinks to_clips_and_photos(to_clips, photo_frames.small());
  DecodeOptions broadcast_options = decode_options(watch, listen);
  if (look_for_photos) {
    broadcast_options.second_width = kPhotoFrameWidth;
    broadcast_options.second_height = kPhotoFrameHeight;
    broadcast_options.second_every = step;
  }
  std::atomic<bool> broadcast_failed{false};
  tessavane::Status decoded;
  std::exception_ptr broadcast_error;
  std::thread broadcast([&] {
    try {
      decoded = decode_broadcast(*ffmpeg, options.broadcast, *binfo, broadcast_options, ChunkedOptions{},
                                 !watch            ? nullptr
                                 : look_for_photos ? static_cast<VideoSink*>(&to_clips_and_photos)
                                                   : &to_clips,
                                 listen ? &to_sounds : nullptr, {}, look_for_photos ? &photo_frames.large() : nullptr);
      if (look_for_photos) photo_frames.flush();
    } catch (...) {
      broadcast_error = std::current_exception();
    }
    if (!decoded || broadcast_error) broadcast_failed = true;
  });
  // Whatever happens to the asset pass, the broadcast's thread is let go and
  // joined before the sinks it feeds are gone.
  struct Joiner {
    Gate& gate;
    std::thread& thread;
    ~Joiner() {
      gate.open();
      if (thread.joinable()) thread.join();
    }
  } joiner{indexed, broadcast};
  std::exception_ptr photos_error;
  std::thread photo_indexer([&] {
    try {
      if (look_for_photos) index_photos(*ffmpeg, assets, infos, decoders, broadcast_failed, photos);
    } catch (...) {
      photos_error = std::current_exception();
    }
    photos_indexed.open();
  });
  Joiner photo_joiner{photos_indexed, photo_indexer};

  // 1. Index the assets: one decode pass each (or its cached result),
  // picture and sound together.
  const audio::LandmarkCache landmarks(options.cache_dir);
  index_assets(*ffmpeg, cache, landmarks, assets, jobs, decoders, broadcast_failed, clips, sounds, reporter);

  // 2. Match what the broadcast's decoder has held back and all that follows.
  indexed.open();
  broadcast.join();
  to_clips.close();
  to_sounds.close();
  held_sounds.flush();
  photo_indexer.join();
  to_photos.close();
  if (broadcast_error) std::rethrow_exception(broadcast_error);
  if (photos_error) std::rethrow_exception(photos_error);
  if (!decoded) return make_error("cannot decode the broadcast: " + decoded.error());

  // 3. Detections to blocks. Sound detections of different assets contest the
  // sound track, a clip seen and heard keeping the sound that is its own;
  // then a clip's sound joins its picture where the two agree on the
  // alignment (confirming and placing it), and stands for the clip alone
  // only when clearly heard (audio/picture_and_sound.h).
  reporter.progress(96, "matching", "match");
  const Detections pictures = clip_matcher.finish();
  // A passage of music and its repeat in the same track correlate at about
  // 0.45-0.85 (most overlapping detections of one track on long), other
  // sound at about 0.05 (random pairs of 100 recordings and 40 clips: 1 %
  // above 0.21).
  constexpr double kOneSound = 0.4;
  const audio::Alike one_sound = [&sounds](const Detection& a, const Detection& b) {
    return audio::sounds_alike(sounds, a, b) >= kOneSound;
  };
  Detections clip_sounds, recordings;
  const Detections heard = sound_matcher.finish();
  for (const Detection& d : audio::contest_sound(heard, pictures, one_sound)) {
    if (d.asset < 0 || d.asset >= static_cast<int>(assets.size())) continue;
    (assets[d.asset].type == MediaType::kVideo ? clip_sounds : recordings).push_back(d);
  }
  // Music under a clip is often also a recording of its own: a clip's sound
  // heard while a recording of the manifest plays counts only where the
  // picture agrees on the alignment.
  Detections confirmed_sounds;
  for (const Detection& d : clip_sounds) {
    bool recording = false;
    for (const Detection& r : recordings) recording = recording || overlaps(r, d);
    if (!recording || audio::seen_where_heard(d, pictures)) confirmed_sounds.push_back(d);
  }
  clip_sounds = std::move(confirmed_sounds);
  Detections detections = audio::combine_picture_and_sound(pictures, clip_sounds);
  detections.insert(detections.end(), recordings.begin(), recordings.end());
  const Detections shown_photos = photo_matcher.finish();
  detections.insert(detections.end(), shown_photos.begin(), shown_photos.end());
  if (options.verbose) {
    auto print = [&](const char* kind, const Detections& list) {
      for (const Detection& d : list) {
        std::fprintf(stderr, "detection %-7s %-28s %8.2f %8.2f score %6.2f offset %8.2f\n", kind,
                     assets[d.asset].display_name.c_str(), d.start, d.end, d.score, d.offset);
      }
    };
    for (size_t i = 0; i < heard.size(); ++i) {
      for (size_t j = i + 1; j < heard.size(); ++j) {
        const Detection &a = heard[i], &b = heard[j];
        if (a.asset == b.asset || !overlaps(a, b)) continue;
        std::fprintf(stderr, "heard together: %s %.2f-%.2f and %s %.2f-%.2f, alike %.2f\n",
                     assets[a.asset].display_name.c_str(), a.start, a.end, assets[b.asset].display_name.c_str(),
                     b.start, b.end, audio::sounds_alike(sounds, a, b));
      }
    }
    print("picture", pictures);
    print("sound", clip_sounds);
    print("audio", recordings);
    print("photo", shown_photos);
    const auto& cs = clip_matcher.stats();
    std::fprintf(stderr, "clip matcher: %lld registrations tried, %lld found; %.1f s CPU, %.1f s of it registering\n",
                 static_cast<long long>(cs.registrations_tried), static_cast<long long>(cs.registrations_found),
                 cs.cpu_seconds, cs.registration_seconds);
    const auto& ps = photo_matcher.stats();
    std::fprintf(stderr,
                 "photo matcher: %lld looks (%lld steady, %lld quiet, %lld of a part), %lld frames between, "
                 "%lld candidates checked, %lld placements, %.1f s CPU\n",
                 static_cast<long long>(ps.looks), static_cast<long long>(ps.steady), static_cast<long long>(ps.quiet),
                 static_cast<long long>(ps.partial), static_cast<long long>(ps.extra),
                 static_cast<long long>(ps.checked), static_cast<long long>(ps.placements), ps.cpu_seconds);
    const auto as = sound_matcher.counts();
    std::fprintf(stderr, "audio matcher: %zu landmarks, %zu hits, %zu kept; %.1f s CPU\n", as.landmarks, as.hits,
                 as.kept, as.cpu_seconds);
    // Every FFmpeg has been waited for by now.
    auto cpu = [](int who) {
      rusage u{};
      getrusage(who, &u);
      return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    std::fprintf(stderr, "CPU: scanner %.1f s, FFmpeg %.1f s (user + sys)\n", cpu(RUSAGE_SELF), cpu(RUSAGE_CHILDREN));
  }
  if (skipped) *skipped = skipped_in_order(assets);
  return resolve(detections, assets);
}

}  // namespace quellary
