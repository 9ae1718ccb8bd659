#include "audio/waveform.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace quellary::audio {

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

void place_ends(const std::vector<int16_t>& broadcast, const AudioIndex& index, std::vector<Detection>* detections) {
  LagFfts ffts;
  for (Detection& d : *detections) {
    if (const auto* sound = index.sound(d.asset)) place_ends(broadcast, *sound, &d, &ffts);
  }
}

}  // namespace quellary::audio
