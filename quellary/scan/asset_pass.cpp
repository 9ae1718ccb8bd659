#include "scan/asset_pass.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/audio_matcher.h"
#include "core/processors.h"
#include "core/threaded_sink.h"
#include "photo/photo_file.h"

namespace quellary {

using tessavane::Result;

namespace {

// Assets read by one FFmpeg at most (its start-up costs more CPU than
// decoding a short asset); each open input holds its demuxer's and decoder's
// buffers. Fewer when that keeps every decoder busy.
constexpr size_t kAssetBatch = 8;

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

}  // namespace

void index_assets(const ScanPlan& plan, const DecodeCache& cache, const audio::LandmarkCache& landmarks,
                  const std::atomic<bool>& stop, ClipIndex& clips, audio::AudioIndex& sounds, Reporter& reporter) {
  const std::string& ffmpeg = plan.ffmpeg;
  const std::vector<ManifestAsset>& assets = plan.assets;
  const std::vector<AssetJob>& jobs = plan.jobs;
  const int decoders = plan.decoders;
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

namespace {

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

}  // namespace

void index_photos(const ScanPlan& plan, const std::atomic<bool>& stop, photo::PhotoIndex& photos) {
  const std::string& ffmpeg = plan.ffmpeg;
  const std::vector<ManifestAsset>& assets = plan.assets;
  const std::vector<Result<MediaInfo>>& infos = plan.infos;
  const int decoders = plan.decoders;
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

PhotoPass::PhotoPass(const ScanPlan& plan, const std::atomic<bool>& stop, photo::PhotoIndex& photos,
                     std::function<void()> done)
    : thread_([this, &plan, &stop, &photos, done = std::move(done)] {
        try {
          if (plan.look_for_photos) index_photos(plan, stop, photos);
        } catch (...) {
          error_ = std::current_exception();
        }
        done();
      }) {}

PhotoPass::~PhotoPass() {
  if (thread_.joinable()) thread_.join();
}

void PhotoPass::join() {
  if (thread_.joinable()) thread_.join();
  if (error_) std::rethrow_exception(error_);
}

}  // namespace quellary
