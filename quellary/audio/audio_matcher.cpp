#include "audio/audio_matcher.h"

#include <algorithm>
#include <cmath>

#include "audio/waveform.h"

namespace quellary::audio {

struct AudioMatcher::Impl {
  const AudioIndex& index;
  MatchParams params;
  LandmarkStream stream{broadcast_params()};
  std::vector<Landmark> landmarks;
  std::vector<std::pair<const AudioIndex::Posting*, const AudioIndex::Posting*>> lists;  // per landmark
  std::vector<Hit> found;
  std::unique_ptr<HitFilter> chance;  // keeps hits that can add up to a run; made at the first hits
  std::vector<Hit> hits;
  std::vector<int16_t> pcm;  // the broadcast's sound, for placing ends
  size_t samples = 0;
  Counts counts;

  Impl(const AudioIndex& i, MatchParams p) : index(i), params(p) {}

  // Keeps the sound for placing ends and analyses it; its landmarks wait
  // for drain().
  void hear(const float* samples, size_t count) {
    this->samples += count;
    for (size_t i = 0; i < count; ++i) pcm.push_back(to_pcm16(samples[i]));
    stream.push(samples, count);
  }

  // Looks up the landmarks analysed so far, a slice at a time (sound
  // listened to before the index was built comes all at once).
  void drain() {
    landmarks.clear();
    stream.take(&landmarks);
    counts.landmarks += landmarks.size();
    constexpr size_t kSlice = 4096;
    for (size_t i = 0; i < landmarks.size(); i += kSlice)
      look_up(landmarks.data() + i, landmarks.data() + std::min(landmarks.size(), i + kSlice));
  }

  void look_up(const Landmark* begin, const Landmark* end) {
    // The index is far larger than the caches: every bucket of the batch is
    // asked for before any is read.
    for (const Landmark* l = begin; l != end; ++l) index.prefetch(l->hash);
    lists.clear();
    size_t total = 0;
    for (const Landmark* l = begin; l != end; ++l) {
      lists.push_back(index.lookup(l->hash));
      __builtin_prefetch(lists.back().first);
      if (lists.back().second != lists.back().first) __builtin_prefetch(lists.back().second - 1);  // a list may span two lines
      total += size_t(lists.back().second - lists.back().first);
    }
    found.resize(total);
    Hit* out = found.data();
    for (size_t i = 0; i < lists.size(); ++i) {
      const Landmark& l = begin[i];
      const int16_t bin = int16_t(l.hash >> 14);
      for (auto [p, e] = lists[i]; p != e; ++p) *out++ = Hit{p->asset, p->frame - l.frame, l.frame, int16_t(l.span), bin};
    }
    counts.hits += found.size();
    if (found.empty()) return;
    if (!chance) {  // the index is built by now (it may not be when the matcher is made)
      chance = std::make_unique<HitFilter>(index, int(std::lround(params.dense_seconds / kFrameSeconds)),
                                           2 * params.offset_tolerance, int(rival_hits(params)) - 1);
    }
    chance->push(found, &hits);
  }
};

AudioMatcher::AudioMatcher(const AudioIndex& index, MatchParams params)
    : impl_(std::make_unique<Impl>(index, params)) {}
AudioMatcher::~AudioMatcher() = default;

void AudioMatcher::listen(const float* samples, size_t count) { impl_->hear(samples, count); }

void AudioMatcher::listen(const AudioChunk& chunk) { listen(chunk.samples, chunk.count); }

void AudioMatcher::push(const float* samples, size_t count) {
  impl_->hear(samples, count);
  impl_->drain();
}

std::vector<Detection> AudioMatcher::finish() {
  impl_->stream.finish();
  impl_->drain();
  if (impl_->chance) impl_->chance->finish(&impl_->hits);
  impl_->counts.kept = impl_->hits.size();
  auto out = detections_from_hits(std::move(impl_->hits), impl_->index, impl_->params);
  place_ends(impl_->pcm, impl_->index, &out);
  return out;
}

void AudioMatcher::push(const AudioChunk& chunk) { push(chunk.samples, chunk.count); }

void PcmCollector::push(const AudioChunk& chunk) {
  samples_.insert(samples_.end(), chunk.samples, chunk.samples + chunk.count);
}

double AudioMatcher::seconds() const { return double(impl_->samples) / kSampleRate; }

AudioMatcher::Counts AudioMatcher::counts() const {
  Counts c = impl_->counts;
  c.kept = std::max(c.kept, impl_->hits.size());
  return c;
}

}  // namespace quellary::audio
