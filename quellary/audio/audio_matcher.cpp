#include "audio/audio_matcher.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "core/large_table.h"
#include "core/thread_cpu.h"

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
// assets until the buckets themselves fill up. Music much alike (a library
// of one style) holds its evidence in common hashes too: under 40, a short
// excerpt under speech among 40 such recordings was lost. On an hour
// against 100 recordings: 4 % of the postings, 14 % of the hits and half of
// the hits kept.
constexpr uint32_t kMaxPostings = 40;
constexpr double kMaxPostingsOverMean = 4;
constexpr double kMinLandmarkShare = 0.15;

// Runs down to half the evidence are kept as rivals of the strong ones: the
// fewest hits within the dense window that count for anything.
size_t rival_hits(const MatchParams& params) { return size_t(std::max(2, params.min_hits / 2)); }

int16_t to_pcm16(float x) { return int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)); }

}  // namespace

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

// Per (asset, offset modulo the asset's ring) a counter holds how many
// counted hits lie there; recent hits are kept in arrival order in a log (a
// ring, grown when a hit still counted would be overwritten). A hit is
// decided once every hit within reach after it has come (`frames` later):
// its partners are then the count around its offsets, less itself, the hits
// more than `frames` before it having been taken out first. So each hit
// costs one counter raised when it comes, the counters around it read once
// when it is decided, its counter lowered when it leaves (`frames` after
// that) and a log entry, with no branch that depends on its neighbours:
// almost every hit is a chance one and has none. The log holds each hit's
// counter as an index into all counters, so that deciding and leaving need
// not look up its asset's ring. Hits within 2 * `frames` of one another
// have offsets within the asset's length plus 2 * `frames`, so a ring of
// that size never holds two offsets that may both still count.
struct HitFilter::Impl {
  static constexpr size_t kAhead = 16;  // hits whose counters are asked for ahead
  // Marks a logged counter whose neighbours wrap round the end of its ring.
  static constexpr uint32_t kWraps = 0x80000000u;
  struct Logged {
    Hit hit;
    uint32_t counter;  // its counter, with kWraps
  };
  struct Ring {
    uint32_t first = 0;  // its first counter
    uint32_t mask = 0;   // size - 1, a power of two
    int32_t frames = 0;  // frames of the asset's sound
    uint32_t inner = 0;  // counters c with c - offsets <= inner have their neighbours unwrapped
  };
  int frames, offsets, partners;
  std::vector<Ring> rings;       // by asset number
  LargeTable<uint32_t> counts;   // per counter: hits counted at its offset
  std::vector<Logged> log;       // hit n at n & (log.size() - 1)
  uint64_t next = 0;             // number of the next hit
  uint64_t undecided = 0;        // the first hit not yet decided
  uint64_t oldest = 0;           // the oldest hit still counted

  // Hits counted at the offsets within `offsets` of a logged hit's.
  uint32_t around(const Logged& l) const {
    const uint32_t* c = counts.data();
    const uint32_t own = l.counter & ~kWraps, d = uint32_t(offsets);
    if (!(l.counter & kWraps)) {
      const uint32_t* p = c + own - d;
      if (d == 2) return p[0] + p[1] + p[2] + p[3] + p[4];  // the matcher's tolerance, unrolled
      uint32_t n = 0;
      for (uint32_t i = 0; i <= 2 * d; ++i) n += p[i];
      return n;
    }
    const Ring& ring = rings[size_t(l.hit.asset)];
    const uint32_t at = own - ring.first - d;
    uint32_t n = 0;
    for (uint32_t i = 0; i <= 2 * d; ++i) n += c[ring.first + ((at + i) & ring.mask)];
    return n;
  }

  // Decides the hits before frame `until`, oldest first: every hit within
  // reach after them has come.
  void decide(int64_t until, std::vector<Hit>* kept) {
    const size_t mask = log.size() - 1;
    const Logged* entries = log.data();
    uint32_t* c = counts.data();
    const uint32_t least = uint32_t(partners) + 1;  // itself too
    uint64_t n = undecided, out = oldest;
    for (; n != next && entries[n & mask].hit.frame < until; ++n) {
      // Its counters were last raised up to `frames` ago: those of a hit a
      // few places on are asked for now.
      if (next - n > kAhead) __builtin_prefetch(c + (entries[(n + kAhead) & mask].counter & ~kWraps));
      const Logged& l = entries[n & mask];
      for (const int32_t from = l.hit.frame - frames; entries[out & mask].hit.frame < from; ++out)
        --c[entries[out & mask].counter & ~kWraps];
      if (around(l) >= least) kept->push_back(l.hit);
    }
    undecided = n;
    oldest = out;
  }

  // Makes room for `more` hits from `next`: the log doubles while they
  // would overwrite a hit still counted.
  void room(size_t more) {
    while (next + more - oldest > log.size()) {
      std::vector<Logged> bigger(2 * log.size());
      for (uint64_t n = oldest; n != next; ++n) bigger[n & (bigger.size() - 1)] = log[n & (log.size() - 1)];
      log.swap(bigger);
    }
  }
};

HitFilter::HitFilter(const AudioIndex& index, int frames, int offsets, int partners)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.frames = frames;
  m.offsets = offsets;
  m.partners = partners;
  uint32_t total = 0;
  for (int asset : index.assets()) {
    if (size_t(asset) >= m.rings.size()) m.rings.resize(size_t(asset) + 1);
    const uint32_t length = uint32_t(std::ceil(index.duration(asset) / kFrameSeconds));
    const uint32_t size = std::bit_ceil(length + uint32_t(2 * frames + 2 * offsets + 2));
    m.rings[size_t(asset)] = Impl::Ring{total, size - 1, int32_t(length), size - 1 - uint32_t(2 * offsets)};
    total += size;
  }
  m.counts.assign(total, 0);
  m.log.resize(4096);
}

HitFilter::~HitFilter() = default;

void HitFilter::push(const std::vector<Hit>& hits, std::vector<Hit>* kept) {
  Impl& m = *impl_;
  // The counters are raised in no order (megabytes with many assets): each
  // hit's is asked for a few hits ahead.
  constexpr size_t kAhead = Impl::kAhead;
  auto counter_of = [&m](const Hit& hit) {
    const Impl::Ring& ring = m.rings[size_t(hit.asset)];
    return m.counts.data() + ring.first + (uint32_t(hit.offset) & ring.mask);
  };
  for (size_t i = 0; i < hits.size() && i < kAhead; ++i) __builtin_prefetch(counter_of(hits[i]), 1);
  m.room(hits.size());
  const size_t log_mask = m.log.size() - 1;
  Impl::Logged* log = m.log.data();
  uint32_t* counts = m.counts.data();
  const Impl::Ring* rings = m.rings.data();
  const uint32_t offsets = uint32_t(m.offsets);
  uint64_t next = m.next;
  int frame = INT_MIN;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i + kAhead < hits.size()) __builtin_prefetch(counter_of(hits[i + kAhead]), 1);
    const Hit& hit = hits[i];
    if (hit.frame != frame) {
      frame = hit.frame;
      m.next = next;
      m.decide(int64_t(frame) - m.frames, kept);
    }
    const Impl::Ring& ring = rings[size_t(hit.asset)];
    // No posting of the index lies beyond its asset's sound: such a hit
    // would share counters with offsets a ring away.
    if (uint32_t(hit.offset + hit.frame) >= uint32_t(ring.frames)) continue;
    const uint32_t own = uint32_t(hit.offset) & ring.mask;
    ++counts[ring.first + own];
    // Field by field: a whole Logged built aside and copied in stalls on
    // its own pieces.
    Impl::Logged& entry = log[next & log_mask];
    entry.hit = hit;
    entry.counter = (ring.first + own) | (own - offsets > ring.inner ? Impl::kWraps : 0);
    ++next;
  }
  m.next = next;
}

void HitFilter::finish(std::vector<Hit>* kept) { impl_->decide(INT64_MAX, kept); }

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

namespace {

// Normalised correlation of broadcast samples [b, b+n) with asset samples
// [a, a+n); 0 where either is out of range or silent.
double y_square(const std::vector<int16_t>& as, long a) {
  return a >= 0 && a < long(as.size()) ? double(as[a]) * as[a] : 0.0;
}

double correlation(const std::vector<int16_t>& bc, const std::vector<int16_t>& as, long b, long a, long n) {
  if (b < 0 || a < 0 || n <= 0 || b + n > long(bc.size()) || a + n > long(as.size())) return 0;
  double xy = 0, xx = 0, yy = 0;
  for (long i = 0; i < n; ++i) {
    const double x = bc[b + i], y = as[a + i];
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return xx > n && yy > n ? xy / std::sqrt(xx * yy) : 0;  // silent: under 1 LSB rms
}

// Correlations of broadcast samples [b, b+n) with the asset at every lag
// (broadcast sample - asset sample) from lag0 - lags to lag0 + lags, equal to
// correlation(bc, as, b, b - lag, n) for each: the products are summed by
// FFT (double precision) and rounded back to the integers they are, so the
// best lag is the same as by summing them one by one, at a fiftieth of the
// cost.
std::mutex& fftw_double_planner_mutex() {  // the planner is not thread-safe
  static std::mutex m;
  return m;
}
struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
struct PlanDestroy {
  void operator()(fftw_plan_s* p) const {
    std::lock_guard<std::mutex> lock(fftw_double_planner_mutex());
    fftw_destroy_plan(p);
  }
};

// The transforms of one size and their buffers, planned once (planning
// costs more than a transform) and reused for every detection of a finish().
class LagFft {
 public:
  explicit LagFft(long size) : size_(size), bins_(size / 2 + 1) {
    x_.reset(static_cast<double*>(fftw_malloc(sizeof(double) * size_t(size_))));
    y_.reset(static_cast<double*>(fftw_malloc(sizeof(double) * size_t(size_))));
    fx_.reset(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * size_t(bins_))));
    fy_.reset(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * size_t(bins_))));
    std::lock_guard<std::mutex> lock(fftw_double_planner_mutex());
    px_.reset(fftw_plan_dft_r2c_1d(int(size_), x_.get(), fx_.get(), FFTW_ESTIMATE));
    py_.reset(fftw_plan_dft_r2c_1d(int(size_), y_.get(), fy_.get(), FFTW_ESTIMATE));
    back_.reset(fftw_plan_dft_c2r_1d(int(size_), fy_.get(), y_.get(), FFTW_ESTIMATE));
  }

  long size() const { return size_; }
  double* x() { return x_.get(); }
  double* y() { return y_.get(); }

  // y becomes the circular cross-correlation of x and y, times size():
  // y[shift] = size() * sum over i of x[i] * y[i + shift].
  void correlate() {
    fftw_execute(px_.get());
    fftw_execute(py_.get());
    fftw_complex* fx = fx_.get();
    fftw_complex* fy = fy_.get();
    for (long k = 0; k < bins_; ++k) {  // conj(X) * Y
      const double xr = fx[k][0], xi = -fx[k][1], yr = fy[k][0], yi = fy[k][1];
      fy[k][0] = xr * yr - xi * yi;
      fy[k][1] = xr * yi + xi * yr;
    }
    fftw_execute(back_.get());
  }

 private:
  long size_, bins_;
  std::unique_ptr<double, FftwFree> x_, y_;
  std::unique_ptr<fftw_complex, FftwFree> fx_, fy_;
  std::unique_ptr<fftw_plan_s, PlanDestroy> px_, py_, back_;
};

// LagFfts by size, made as they are first needed.
class LagFfts {
 public:
  LagFft& of_size(long size) {
    for (const auto& f : ffts_)
      if (f->size() == size) return *f;
    ffts_.push_back(std::make_unique<LagFft>(size));
    return *ffts_.back();
  }

 private:
  std::vector<std::unique_ptr<LagFft>> ffts_;
};

// The least size >= m with no prime factor above 5, where FFTW is quickest
// (the next power of two may be twice as large).
long smooth_size(long m) {
  long best = 1;
  while (best < m) best *= 2;
  for (long p3 = 1; p3 < best; p3 *= 3)
    for (long p35 = p3; p35 < best; p35 *= 5) {
      long size = p35;
      while (size < m) size *= 2;
      best = std::min(best, size);
    }
  return best;
}

// Transforms are at least `least_size` long: windows of many lengths then
// share one size and its plans, which cost more than the transforms.
std::vector<double> correlations(const std::vector<int16_t>& bc, const std::vector<int16_t>& as, long b, long n,
                                 long lag0, long lags, long least_size, LagFfts* ffts) {
  std::vector<double> out(size_t(2 * lags + 1), 0.0);
  if (b < 0 || n <= 0 || b + n > long(bc.size())) return out;
  double xx = 0;
  for (long i = 0; i < n; ++i) xx += double(bc[b + i]) * bc[b + i];
  if (!(xx > n)) return out;  // silent
  // Asset window of the largest lag first: sample j of `y` pairs with
  // broadcast sample i at lag lag0 + lags - (j - i).
  const long a0 = b - lag0 - lags, m = n + 2 * lags;
  const long size = smooth_size(std::max(m, least_size));
  LagFft& fft = ffts->of_size(size);
  double* x = fft.x();
  double* y = fft.y();
  std::fill(x, x + size, 0.0);
  std::fill(y, y + size, 0.0);
  for (long i = 0; i < n; ++i) x[i] = bc[b + i];
  for (long j = 0; j < m; ++j) {
    const long a = a0 + j;
    if (a >= 0 && a < long(as.size())) y[j] = as[a];
  }
  fft.correlate();
  // Sums of squares of the asset windows, by prefix sums.
  std::vector<double> prefix(size_t(m + 1), 0.0);
  for (long j = 0; j < m; ++j) prefix[j + 1] = prefix[j] + y_square(as, a0 + j);
  for (long k = 0; k <= 2 * lags; ++k) {
    const long shift = 2 * lags - k, a = a0 + shift;  // lag = lag0 - lags + k
    if (a < 0 || a + n > long(as.size())) continue;
    const double yy = prefix[shift + n] - prefix[shift];
    if (!(yy > n)) continue;
    const double xy = std::round(y[shift] / double(size));
    out[size_t(k)] = xy / std::sqrt(xx * yy);
  }
  return out;
}

constexpr long kLagSearch = 2 * kHop;          // samples either way
constexpr long kStep = kSampleRate / 4;        // 0.25 s windows
constexpr long kMaxExtend = 4 * kSampleRate;   // seconds beyond the hits
constexpr double kLockCorrelation = 0.2;
constexpr double kExtendCorrelation = 0.3;
constexpr double kTrimCorrelation = 0.15;
constexpr double kAlikeSeconds = 0.5;  // least overlap sounds_alike() compares

// The hits place a detection to a frame, and its ends where the landmarks
// stop, which under loud speech can be seconds inside the true ends. With the
// alignment known, the waveforms themselves tell: the lag (to the sample)
// that best correlates broadcast and asset over the detection's middle, then
// quarter seconds inwards from an end while they do not correlate at all,
// then outwards for as long as they still do (a recording mixed under speech
// of equal power correlates about 0.7; other sound about 0).
void place_ends(const std::vector<int16_t>& bc, const std::vector<int16_t>& as, Detection* d, LagFfts* ffts) {
  const long b0 = std::lround(d->start * kSampleRate), b1 = std::lround(d->end * kSampleRate);
  const long mid = (b0 + b1) / 2, half = std::min<long>((b1 - b0) / 2, kSampleRate);
  const long lag0 = std::lround(d->offset * kSampleRate);  // broadcast sample - asset sample
  long best_lag = lag0;
  double best = kLockCorrelation;
  bool locked = false;
  // Every detection's window is transformed at the size of the longest.
  const std::vector<double> by_lag =
      correlations(bc, as, mid - half, 2 * half, lag0, kLagSearch, 2 * kSampleRate + 2 * kLagSearch, ffts);
  for (long lag = lag0 - kLagSearch; lag <= lag0 + kLagSearch; ++lag) {
    const double c = by_lag[size_t(lag - lag0 + kLagSearch)];
    if (c > best) {
      best = c;
      best_lag = lag;
      locked = true;
    }
  }
  if (!locked) return;
  long s = b0, e = b1;
  // Ends that do not correlate at all are chance hits of similar sound.
  while (e - s > kSampleRate + kStep && correlation(bc, as, s, s - best_lag, kStep) < kTrimCorrelation) s += kStep;
  while (e - s > kSampleRate + kStep && correlation(bc, as, e - kStep, e - kStep - best_lag, kStep) < kTrimCorrelation)
    e -= kStep;
  while (b0 - s < kMaxExtend && correlation(bc, as, s - kStep, s - kStep - best_lag, kStep) >= kExtendCorrelation)
    s -= kStep;
  while (e - b1 < kMaxExtend && correlation(bc, as, e, e - best_lag, kStep) >= kExtendCorrelation) e += kStep;
  d->start = double(s) / kSampleRate;
  d->end = double(e) / kSampleRate;
  d->offset = double(best_lag) / kSampleRate;
}

}  // namespace

void place_ends(const std::vector<int16_t>& bc, const std::vector<int16_t>& as, Detection* d) {
  LagFfts ffts;
  place_ends(bc, as, d, &ffts);
}

double sounds_alike(const AudioIndex& index, const Detection& a, const Detection& b) {
  const double from = std::max(a.start, b.start), to = std::min(a.end, b.end);
  if (to - from < kAlikeSeconds) return 0;
  const std::vector<int16_t>* sa = index.sound(a.asset);
  const std::vector<int16_t>* sb = index.sound(b.asset);
  if (!sa || !sb) return 0;
  // The middle of the overlap, at most a 2-s window: a repeated passage of
  // a track is alike all through.
  const double mid = (from + to) / 2, half = std::min((to - from) / 2, 1.0);
  const long n = std::lround(2 * half * kSampleRate);
  const long at = std::lround((mid - half - a.offset) * kSampleRate);  // in a's sound
  const long lag0 = std::lround((b.offset - a.offset) * kSampleRate);  // a's sample - b's sample
  LagFfts ffts;
  const std::vector<double> by_lag = correlations(*sa, *sb, at, n, lag0, kLagSearch, 0, &ffts);
  return *std::max_element(by_lag.begin(), by_lag.end());
}

AudioMatcher::AudioMatcher(const AudioIndex& index, MatchParams params)
    : impl_(std::make_unique<Impl>(index, params)) {}
AudioMatcher::~AudioMatcher() = default;

void AudioMatcher::listen(const float* samples, size_t count) {
  const double cpu_at_start = thread_cpu_seconds();
  impl_->hear(samples, count);
  impl_->counts.cpu_seconds += thread_cpu_seconds() - cpu_at_start;
}

void AudioMatcher::listen(const AudioChunk& chunk) { listen(chunk.samples, chunk.count); }

void AudioMatcher::push(const float* samples, size_t count) {
  const double cpu_at_start = thread_cpu_seconds();
  impl_->hear(samples, count);
  impl_->drain();
  impl_->counts.cpu_seconds += thread_cpu_seconds() - cpu_at_start;
}

std::vector<Detection> AudioMatcher::finish() {
  const double cpu_at_start = thread_cpu_seconds();
  impl_->stream.finish();
  impl_->drain();
  if (impl_->chance) impl_->chance->finish(&impl_->hits);
  impl_->counts.kept = impl_->hits.size();
  auto out = detections_from_hits(std::move(impl_->hits), impl_->index, impl_->params);
  LagFfts ffts;
  for (Detection& d : out) {
    if (const auto* sound = impl_->index.sound(d.asset)) place_ends(impl_->pcm, *sound, &d, &ffts);
  }
  impl_->counts.cpu_seconds += thread_cpu_seconds() - cpu_at_start;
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

namespace {

struct Run {
  int asset;
  int offset;
  int first, last;  // broadcast frames: first anchor, last pair end
  int hits;
  bool strong;             // enough evidence on its own
  std::vector<Hit> group;  // its hits, in frame order (strong runs only)
};

struct Evidence {
  size_t dense = 0;  // most distinct anchors within the dense window
  int bands = 0;     // 125-Hz bands the anchors fall in
  int first = 0, last = 0;
  size_t count = 0;
};

// Drops stray hits at either end of a run: an end hit needs two more anchors
// within kEdgeFrames of it.
constexpr int kEdgeFrames = 47;  // 0.75 s
constexpr size_t kEdgeAnchors = 3;

// The hits left of [begin, end) (in frame order) once stray hits at either
// end are dropped, and in `anchors` their distinct frames.
std::pair<const Hit*, const Hit*> trim_edges(const Hit* begin, const Hit* end, std::vector<int>* anchors) {
  std::vector<int>& f = *anchors;
  f.clear();
  for (const Hit* h = begin; h != end; ++h)
    if (f.empty() || f.back() != h->frame) f.push_back(h->frame);
  size_t lo = 0, hi = f.size();
  auto count_within = [&](size_t from, int sign) {
    size_t n = 0;
    for (size_t k = from; k < f.size() && std::abs(f[k] - f[from]) <= kEdgeFrames; k += sign) {
      ++n;
      if (sign < 0 && k == 0) break;
    }
    return n;
  };
  while (lo < hi && count_within(lo, 1) < kEdgeAnchors) ++lo;
  while (hi > lo && count_within(hi - 1, -1) < kEdgeAnchors) --hi;
  if (lo >= hi) {
    f.clear();
    return {end, end};
  }
  const int first = f[lo], last = f[hi - 1];
  f.erase(f.begin() + ptrdiff_t(hi), f.end());
  f.erase(f.begin(), f.begin() + ptrdiff_t(lo));
  while (begin != end && begin->frame < first) ++begin;
  while (end != begin && (end - 1)->frame > last) --end;
  return {begin, end};
}

// REQUIRES: hits in frame order.
Evidence evidence_of(const Hit* begin, const Hit* end, int window, std::vector<int>* frames) {
  Evidence e;
  const auto [from, to] = trim_edges(begin, end, frames);
  if (from == to) return e;
  uint64_t bands = 0;
  // A hit's anchor may be a chance peak just before the recording starts and
  // its target one just after it ends, but not both: the extent runs from the
  // earliest target to the latest anchor.
  e.first = from->frame + from->span;
  for (const Hit* h = from; h != to; ++h) {
    e.first = std::min(e.first, h->frame + h->span);
    e.last = std::max(e.last, h->frame + 1);
    bands |= uint64_t(1) << (h->bin / 8 % 64);
  }
  for (size_t lo = 0, hi = 0; hi < frames->size(); ++hi) {
    while ((*frames)[hi] - (*frames)[lo] > window) ++lo;
    e.dense = std::max(e.dense, hi - lo + 1);
  }
  e.bands = std::popcount(bands);
  e.count = size_t(to - from);
  return e;
}

// Sorts hits by asset, then offset, then frame (hits alike in all three in
// any order): a radix sort, 16 bits a pass from the frame's low bits to the
// asset's high ones, passing over digits that all hits share. Several times
// quicker than comparing, on the hundreds of thousands of hits an hour
// against many assets keeps.
void sort_by_asset_offset_frame(std::vector<Hit>* hits) {
  std::vector<Hit> other(hits->size());
  std::vector<uint32_t> start(size_t(1) << 16);
  auto pass = [&](auto key, int shift) {
    std::fill(start.begin(), start.end(), 0);
    for (const Hit& h : *hits) ++start[(key(h) >> shift) & 0xffff];
    if (std::find(start.begin(), start.end(), uint32_t(hits->size())) != start.end()) return;  // one digit
    uint32_t sum = 0;
    for (uint32_t& c : start) sum += std::exchange(c, sum);
    for (const Hit& h : *hits) other[start[(key(h) >> shift) & 0xffff]++] = h;
    hits->swap(other);
  };
  // As unsigned numbers in the order of the signed ones.
  auto frame = [](const Hit& h) { return uint32_t(h.frame) ^ 0x80000000u; };
  auto offset = [](const Hit& h) { return uint32_t(h.offset) ^ 0x80000000u; };
  auto asset = [](const Hit& h) { return uint32_t(h.asset) ^ 0x80000000u; };
  pass(frame, 0);
  pass(frame, 16);
  pass(offset, 0);
  pass(offset, 16);
  pass(asset, 0);
  pass(asset, 16);
}

}  // namespace

std::vector<Detection> detections_from_hits(std::vector<Hit> hits, const AudioIndex& index,
                                            const MatchParams& params) {
  sort_by_asset_offset_frame(&hits);
  const int tol = params.offset_tolerance;
  const int max_gap = int(std::lround(params.max_gap_seconds / kFrameSeconds));
  const int window = int(std::lround(params.dense_seconds / kFrameSeconds));
  const size_t rival_hits = audio::rival_hits(params);
  std::vector<Run> runs;
  std::vector<int> frames;
  std::vector<Hit> group;
  size_t i = 0;
  while (i < hits.size()) {
    const int asset = hits[i].asset;
    size_t j = i;
    while (j < hits.size() && hits[j].asset == asset) ++j;
    // The asset's hits by offset, in offset order (most offsets hold a
    // single chance hit: a flat list, not a tree).
    struct Span {
      int offset;
      size_t begin, end;  // its hits
    };
    std::vector<Span> spans;
    for (size_t k = i; k < j;) {
      size_t l = k;
      while (l < j && hits[l].offset == hits[k].offset) ++l;
      spans.push_back({hits[k].offset, k, l});
      k = l;
    }
    auto find = [&](int o) -> ptrdiff_t {
      auto it = std::lower_bound(spans.begin(), spans.end(), o, [](const Span& s, int v) { return s.offset < v; });
      return it != spans.end() && it->offset == o ? it - spans.begin() : -1;
    };
    auto windowed = [&](size_t at) {
      const int o = spans[at].offset;
      size_t n = 0;
      for (size_t m = at; m > 0 && spans[m - 1].offset >= o - tol; --m) n += spans[m - 1].end - spans[m - 1].begin;
      for (size_t m = at; m < spans.size() && spans[m].offset <= o + tol; ++m) n += spans[m].end - spans[m].begin;
      return n;
    };
    // Offset centres, strongest first; each claims its +-tol neighbours.
    std::vector<std::pair<size_t, int>> centres;
    size_t most = 0;
    for (size_t at = 0; at < spans.size(); ++at) {
      const size_t n = windowed(at);
      most = std::max(most, n);
      if (n >= rival_hits) centres.push_back({n, spans[at].offset});
    }
    // No offset with the hits of a strong run: nothing of this asset can be
    // reported, and its weaker runs are rivals of its own runs only. Chance
    // hits that passed the filter mostly end here.
    if (most < size_t(params.min_hits)) {
      i = j;
      continue;
    }
    std::sort(centres.begin(), centres.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<char> claimed(spans.size(), 0);
    for (const auto& centre : centres) {
      const int o = centre.second;
      if (claimed[find(o)]) continue;
      group.clear();
      for (int d = -tol; d <= tol; ++d) {
        const ptrdiff_t at = find(o + d);
        if (at < 0 || claimed[at]) continue;
        claimed[at] = 1;
        group.insert(group.end(), hits.begin() + spans[at].begin, hits.begin() + spans[at].end);
      }
      std::sort(group.begin(), group.end(), [](const Hit& a, const Hit& b) { return a.frame < b.frame; });
      for (size_t a = 0; a < group.size();) {
        size_t b = a + 1;
        while (b < group.size() && group[b].frame - group[b - 1].frame <= max_gap) ++b;
        const Evidence e = evidence_of(group.data() + a, group.data() + b, window, &frames);
        const bool strong = e.dense >= size_t(params.min_hits) && e.bands >= params.min_bands &&
                            (e.last - e.first) * kFrameSeconds >= params.min_seconds;
        // Only strong runs need their hits again (a rival counts by its hits).
        if (strong || e.dense >= rival_hits)
          runs.push_back(Run{asset, o, e.first, e.last, int(b - a), strong,
                             strong ? std::vector<Hit>(group.begin() + a, group.begin() + b) : std::vector<Hit>{}});
        a = b;
      }
    }
    i = j;
  }
  // Within one asset, runs overlapping in broadcast time are one sound matched
  // at several offsets (a recording that repeats itself). The strongest stands
  // for all of them, and only when it clearly beats the next: music that
  // merely resembles another part of the recording matches many offsets about
  // equally well.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.hits > b.hits; });
  // Rivals cover (nearly) the same time; pieces that follow one another
  // (a recording cut and resumed elsewhere) only touch at their ends.
  auto overlapping = [](const Run& a, const Run& b) {
    const int overlap = std::min(a.last, b.last) - std::max(a.first, b.first);
    const int shorter = std::min(a.last - a.first, b.last - b.first);
    return overlap > 0 && overlap * 4 >= shorter * 3;
  };
  // Each asset's runs, strongest first (most assets hold only chance runs:
  // runs of different assets are never compared).
  std::vector<size_t> by_asset(runs.size());
  for (size_t a = 0; a < runs.size(); ++a) by_asset[a] = a;
  std::stable_sort(by_asset.begin(), by_asset.end(),
                   [&runs](size_t a, size_t b) { return runs[a].asset < runs[b].asset; });
  std::vector<int> rival(runs.size(), 0);
  for (size_t from = 0; from < by_asset.size();) {
    size_t to = from;
    while (to < by_asset.size() && runs[by_asset[to]].asset == runs[by_asset[from]].asset) ++to;
    for (size_t a = from; a < to; ++a) {
      int& most = rival[by_asset[a]];
      for (size_t b = a + 1; b < to; ++b) {
        const Run& r = runs[by_asset[b]];
        if (overlapping(runs[by_asset[a]], r)) most = std::max(most, r.hits);
      }
    }
    from = to;
  }
  // Broadcast time already explained, per asset: a weaker run keeps only its
  // hits outside it.
  std::map<int, std::vector<std::pair<int, int>>> claimed;
  std::vector<Detection> out;
  for (size_t a = 0; a < runs.size(); ++a) {
    Run& r = runs[a];
    if (!r.strong) continue;
    auto& taken = claimed[r.asset];
    if (r.hits < params.min_margin * rival[a]) {
      taken.push_back({r.first, r.last});  // ambiguous: nothing of this asset here
      continue;
    }
    std::vector<Hit> rest;
    for (const Hit& h : r.group) {
      bool inside = false;
      for (const auto& [f, l] : taken) inside = inside || (h.frame >= f && h.frame < l);
      if (!inside) rest.push_back(h);
    }
    const Evidence e = evidence_of(rest.data(), rest.data() + rest.size(), window, &frames);
    if (e.dense < size_t(params.min_hits) || e.bands < params.min_bands) continue;
    r.first = e.first;
    r.last = e.last;
    taken.push_back({r.first, r.last});
    Detection d;
    d.asset = r.asset;
    d.start = frame_time(r.first);
    d.end = frame_time(r.last) + double(kFrameSize) / kSampleRate;
    const double asset_time = r.offset * kFrameSeconds;  // asset time - broadcast time
    const double len = index.duration(r.asset);
    if (len > 0) {
      d.start = std::max(d.start, -asset_time);
      d.end = std::min(d.end, len - asset_time);
    }
    d.start = std::max(0.0, d.start);
    d.offset = -asset_time;
    // Seconds heard, weighted by density: 2 * min_hits anchors within the
    // dense window count as fully heard.
    d.score = (d.end - d.start) * std::min(1.0, double(e.dense) / (2.0 * params.min_hits));
    if (d.end > d.start) out.push_back(d);
  }
  std::sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) { return a.start < b.start; });
  return out;
}

}  // namespace quellary::audio
