#include "audio/audio_index.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "core/large_table.h"

namespace quellary::audio {
namespace {

constexpr size_t kBuckets = size_t(1) << kHashBits;
// A hash repeated more often than this inside one asset is a loop or a steady
// sound, not a landmark.
constexpr int kMaxRepeatsPerAsset = 6;
// Assets with fewer landmarks than this, or than this share of what music of
// their length gives, carry no usable sound.
constexpr size_t kMinLandmarks = 40;
// A hash held by more postings than this (or than this many times the mean
// of the hashes held at all) is stop-listed. Every posting of a looked-up
// hash is a hit, almost always a chance one; those of the commonest hashes
// (a beat, a held chord: short steps between low bins) come in clusters
// along one offset that pass the hit filter and cost most of finish(). A
// fixed bound keeps the hits per landmark from growing with the number of
// assets until the buckets themselves fill up. It is not lower because
// music much alike (a library of one style) holds its evidence in common
// hashes too.
constexpr uint32_t kMaxPostings = 40;
constexpr double kMaxPostingsOverMean = 4;
constexpr double kMinLandmarkShare = 0.15;

}  // namespace

int16_t to_pcm16(float x) { return int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)); }

struct AudioIndex::Impl {
  // Each added asset's landmarks, in the order added, until build(): kept as
  // they came (no copy), since all of them are counted before any is laid out.
  std::vector<std::pair<int, std::vector<Landmark>>> added;
  std::vector<uint8_t> repeats;  // per hash, while adding (see add())
  std::map<int, double> durations;
  // For placing ends exactly: each added asset's samples, or how to read them.
  struct Samples {
    std::vector<int16_t> pcm;
    std::function<std::vector<int16_t>()> load;
  };
  std::map<int, Samples> sound;
  std::mutex loading;  // guards `sound` once built
  LargeTable<uint32_t> starts;  // kBuckets + 1 after build()
  LargeTable<Posting> postings;
  bool built = false;
};

AudioIndex::AudioIndex() : impl_(std::make_unique<Impl>()) {}
AudioIndex::~AudioIndex() = default;
AudioIndex::AudioIndex(AudioIndex&&) noexcept = default;
AudioIndex& AudioIndex::operator=(AudioIndex&&) noexcept = default;

AudioIndex::Sound AudioIndex::analyse(const float* samples, size_t count) {
  return with_landmarks(landmarks_of(samples, count, index_params()), samples, count);
}

AudioIndex::Sound AudioIndex::with_landmarks(std::vector<Landmark> landmarks, const float* samples, size_t count) {
  Sound s;
  s.landmarks = std::move(landmarks);
  s.samples = count;
  s.pcm.resize(count);
  for (size_t i = 0; i < count; ++i) s.pcm[i] = to_pcm16(samples[i]);
  return s;
}

bool AudioIndex::add(int asset, Sound sound) {
  std::vector<Landmark> lms = std::move(sound.landmarks);
  const size_t count = sound.samples;
  impl_->durations[asset] = double(count) / kSampleRate;
  // How often each hash occurs in this asset (up to 255), in a table over
  // all hashes that is cleared again after use: a hash map of an asset's
  // landmarks cost more than analysing them once they are kept in a cache.
  std::vector<uint8_t>& repeats = impl_->repeats;
  if (repeats.empty()) repeats.assign(kBuckets, 0);
  for (const Landmark& l : lms) repeats[l.hash] += repeats[l.hash] < 255;
  std::vector<uint32_t> loops;  // hashes dropped
  size_t added = 0;
  for (const Landmark& l : lms) {
    if (repeats[l.hash] > kMaxRepeatsPerAsset) {
      loops.push_back(l.hash);
      continue;
    }
    lms[added++] = l;
  }
  lms.resize(added);
  for (const Landmark& l : lms) repeats[l.hash] = 0;
  for (uint32_t h : loops) repeats[h] = 0;
  const LandmarkParams p = index_params();
  const double expected = double(count) / kSampleRate * p.peaks_per_second * p.fan_out;
  if (added < kMinLandmarks || added < kMinLandmarkShare * expected) return false;
  impl_->added.emplace_back(asset, std::move(lms));
  impl_->sound[asset] = Impl::Samples{std::move(sound.pcm), std::move(sound.load)};
  return true;
}

void AudioIndex::build() {
  Impl& m = *impl_;
  std::vector<uint32_t> counts(kBuckets, 0);
  size_t total = 0;
  for (const auto& [asset, lms] : m.added) {
    for (const Landmark& l : lms) ++counts[l.hash];
    total += lms.size();
  }
  size_t nonempty = 0;
  for (uint32_t c : counts) nonempty += c > 0;
  const double mean = nonempty ? double(total) / nonempty : 0;
  const uint32_t stop = uint32_t(std::max(double(kMaxPostings), kMaxPostingsOverMean * mean));
  m.starts.assign(kBuckets + 1, 0);
  for (size_t h = 0; h < kBuckets; ++h) {
    const uint32_t c = counts[h] > stop ? 0 : counts[h];
    m.starts[h + 1] = m.starts[h] + c;
  }
  m.postings.resize(m.starts[kBuckets]);
  // The counts become where each list is filled up to; a stop-listed hash
  // has an empty list.
  std::vector<uint32_t>& fill = counts;
  std::copy(m.starts.begin(), m.starts.end() - 1, fill.begin());
  for (auto& [asset, lms] : m.added) {
    for (const Landmark& l : lms) {
      if (m.starts[l.hash + 1] == m.starts[l.hash]) continue;
      m.postings[fill[l.hash]++] = Posting{asset, l.frame};
    }
    std::vector<Landmark>().swap(lms);
  }
  std::vector<std::pair<int, std::vector<Landmark>>>().swap(m.added);
  std::vector<uint8_t>().swap(m.repeats);
  m.built = true;
}

bool AudioIndex::empty() const { return impl_->postings.empty(); }
size_t AudioIndex::postings() const { return impl_->postings.size(); }

const std::vector<int16_t>* AudioIndex::sound(int asset) const {
  std::lock_guard<std::mutex> lock(impl_->loading);
  auto it = impl_->sound.find(asset);
  if (it == impl_->sound.end()) return nullptr;
  Impl::Samples& s = it->second;
  if (s.load) {
    s.pcm = s.load();
    s.load = nullptr;
  }
  return s.pcm.empty() ? nullptr : &s.pcm;
}

std::vector<int> AudioIndex::assets() const {
  std::vector<int> out;
  for (const auto& [asset, pcm] : impl_->sound) out.push_back(asset);
  return out;
}

double AudioIndex::duration(int asset) const {
  auto it = impl_->durations.find(asset);
  return it == impl_->durations.end() ? 0 : it->second;
}

void AudioIndex::prefetch(uint32_t hash) const {
  const Impl& m = *impl_;
  if (m.built && hash < kBuckets) __builtin_prefetch(m.starts.data() + hash);
}

std::pair<const AudioIndex::Posting*, const AudioIndex::Posting*> AudioIndex::lookup(uint32_t hash) const {
  const Impl& m = *impl_;
  if (!m.built || hash >= kBuckets) return {nullptr, nullptr};
  const Posting* base = m.postings.data();
  return {base + m.starts[hash], base + m.starts[hash + 1]};
}

}  // namespace quellary::audio
