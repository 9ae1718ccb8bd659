/*
 * Turns a stream of samples into landmarks in one forward pass. Each windowed frame is
 * transformed, divided by its local spectral envelope and kept in a short ring; once three later
 * frames have come, its local maxima become candidate peaks. Candidates are thinned block by block
 * to a fixed density, and the survivors wait in a queue until every possible partner is final,
 * when they are paired and hashed. Results collect until taken. Finishing flushes the frames,
 * block and queue still waiting, so it must come after the last push and before the last take.
 */
#include "audio/landmarks.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>

namespace quellary::audio {
namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& fftw_planner_mutex() {
  static std::mutex m;
  return m;
}

constexpr int kTimeRadius = 3;     // a peak beats its bin's neighbours 3 frames either way
constexpr int kBinRadius = 3;      // ... and 3 bins either way
constexpr int kSmoothRadius = 10;  // envelope: mean power over +-10 bins
constexpr float kMinProminenceDb = 4.0f;
constexpr int kBlockFrames = 31;  // ~0.5 s density blocks
// Seven frames: picking peaks in frame t reads t - 3 to t + 3, and t + 3 is the newest frame
// analysed by then, so nothing needed has been overwritten.
constexpr int kRing = 2 * kTimeRadius + 1;
constexpr double kSteadyFluxDb = 1.2;
constexpr float kDynamicRange = 1e-5f;  // 50 dB
constexpr double kDbPerNeper = 10 / M_LN10;  // 10 log10(x) = kDbPerNeper ln(x)

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
// Destroying a plan touches the planner's shared state as making one does, so it takes the same
// lock.
struct PlanDestroy {
  void operator()(fftwf_plan_s* p) const {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    fftwf_destroy_plan(p);
  }
};

}  // namespace

LandmarkParams broadcast_params() { return LandmarkParams{}; }

LandmarkParams index_params() {
  LandmarkParams p;
  p.peaks_per_second = 70;
  p.fan_out = 16;
  return p;
}

// LandmarkCache stores this text with each entry and compares it on lookup, so changing a printed
// value turns older entries into misses. The leading number is the only part that can tell apart
// analyses differing in something not printed, such as kTimeRadius.
std::string landmark_settings() {
  const LandmarkParams p = index_params();
  char s[256];
  std::snprintf(s, sizeof s,
                "landmarks 1: rate %d frame %d hop %d bins %d-%d pairs %dx%d hash %d silence %.1f "
                "peaks %d fan %d flatness %.3f tone %d",
                kSampleRate, kFrameSize, kHop, kLowBin, kHighBin, kMaxPairFrames, kMaxPairBins, kHashBits,
                kSilenceDb, p.peaks_per_second, p.fan_out, p.max_flatness, p.tone_frames);
  return s;
}

// Packs 8 bits of first bin, 7 of bin difference and 7 of frame distance. The difference is
// shifted by 64 so that -64 to 63 fits unsigned: bins 100 and 110, 20 frames apart, give (100 <<
// 14) | (74 << 7) | 20 = 1647892. AudioMatcher gets the first bin back with hash >> 14, so the
// layout must stay in step with it.
uint32_t landmark_hash(int bin1, int bin2, int dt) {
  const uint32_t f = uint32_t(bin1) & 0xff;
  const uint32_t df = uint32_t(bin2 - bin1 + 64) & 0x7f;
  const uint32_t t = uint32_t(dt) & 0x7f;
  return (f << 14) | (df << 7) | t;
}

struct LandmarkStream::Impl {
  LandmarkParams params;
  std::unique_ptr<float, FftwFree> in;
  std::unique_ptr<fftwf_complex, FftwFree> out;
  std::unique_ptr<fftwf_plan_s, PlanDestroy> plan;
  std::array<float, kFrameSize> window{};
  double window_power = 0;

  std::vector<float> pending;  // samples not yet consumed by a frame
  int frames = 0;              // frames analysed so far

  // Whitened spectra of the last kRing frames, and whether each frame was gated.
  std::array<std::array<float, kBins>, kRing> white{};
  std::array<bool, kRing> gated{};
  // Per bin, for how many frames in a row a spectral peak has been followed up to the latest
  // frame.
  std::array<int, kBins> tone_run{};
  std::array<std::array<bool, kBins>, kRing> tonal{};

  std::vector<Peak> block;     // candidates of the current density block
  int block_index = 0;
  std::deque<Peak> final_peaks;  // kept peaks awaiting pairing, in frame order
  // Moves forward when a density block closes; pair_ready() compares anchors with it to know
  // whether partners may still come.
  int final_until = 0;           // peaks of frames < final_until are final
  std::vector<Landmark> ready;
  bool keep_peaks = false;
  std::vector<Peak> all_peaks;

  explicit Impl(const LandmarkParams& p) : params(p) {
    in.reset(static_cast<float*>(fftwf_malloc(sizeof(float) * kFrameSize)));
    out.reset(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kBins + 1))));
    {
      std::lock_guard<std::mutex> lock(fftw_planner_mutex());
      // The plan is bound to these two buffers, so they are allocated first, and fftwf_execute()
      // later works on them without being given any.
      plan.reset(fftwf_plan_dft_r2c_1d(kFrameSize, in.get(), out.get(), FFTW_ESTIMATE));
    }
    for (int i = 0; i < kFrameSize; ++i) {
      // A periodic Hann window; the sum of its squares lets the band level be stated independently
      // of the window.
      window[i] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / kFrameSize));
      window_power += double(window[i]) * window[i];
    }
    for (auto& g : gated) g = true;
  }

  // Steadiness: how much the coarse spectrum changes. Band energies are
  // smoothed over kSmoothFrames; the change between smoothed spectra
  // kFluxLag frames apart, averaged over the last kFluxFrames, is the flux
  // (dB), taken in the median band. Steady noise and hum stay under 1.2 dB,
  // music and speech move more.
  static constexpr int kFluxBands = 16, kSmoothFrames = 6, kFluxLag = 8, kFluxFrames = 32;
  // Must exceed both the flux window and the lag, or the oldest values read would already be
  // overwritten.
  static constexpr int kHistory = 64;
  std::array<std::array<float, kFluxBands>, kHistory> band_energy{};  // linear, per frame
  std::array<std::array<float, kFluxBands>, kHistory> smooth_db{};
  std::array<float, kHistory> flux_history{};

  // Called once per frame before `frames` is incremented, as it writes the current frame's history
  // slots. The first 8 frames have nothing to compare with and count as 100 dB; one of them in the
  // mean of 32 still gives at least 3.1 dB, so no frame before number 39 can be found steady.
  double steadiness(const std::array<float, kBins>& power) {
    const int f = frames;
    auto& e = band_energy[f % kHistory];
    const int width = (kHighBin - kLowBin + 1) / kFluxBands;
    for (int b = 0; b < kFluxBands; ++b) {
      double sum = 0;
      for (int k = kLowBin + b * width; k < kLowBin + (b + 1) * width; ++k) sum += power[k];
      e[b] = float(sum);
    }
    auto& sm = smooth_db[f % kHistory];
    for (int b = 0; b < kFluxBands; ++b) {
      double sum = 0;
      for (int d = 0; d < kSmoothFrames && d <= f; ++d) sum += band_energy[(f - d) % kHistory][b];
      sm[b] = float(10 * std::log10(sum + 1e-9));
    }
    double change = 0;
    if (f >= kFluxLag) {
      // The median band: a steady noise with a tone or two that swell and
      // fade is still steady.
      const auto& old = smooth_db[(f - kFluxLag) % kHistory];
      std::array<float, kFluxBands> d;
      for (int b = 0; b < kFluxBands; ++b) d[b] = std::abs(sm[b] - old[b]);
      std::nth_element(d.begin(), d.begin() + kFluxBands / 2, d.end());
      change = d[kFluxBands / 2];
    } else {
      change = 100;  // unknown yet: not steady
    }
    flux_history[f % kHistory] = float(change);
    double mean = 0;
    const int n = std::min(f + 1, kFluxFrames);
    for (int d = 0; d < n; ++d) mean += flux_history[(f - d) % kHistory];
    return mean / n;
  }

  void analyse_frame(const float* x) {
    float* buf = in.get();
    for (int i = 0; i < kFrameSize; ++i) buf[i] = x[i] * window[i];
    fftwf_execute(plan.get());
    std::array<float, kBins> power;
    double band = 0;
    for (int k = 0; k < kBins; ++k) {
      const float re = out.get()[k][0], im = out.get()[k][1];
      // The tiny addend keeps digital silence above zero, so the ratios and logarithms below stay
      // finite.
      power[k] = re * re + im * im + 1e-12f;
      if (k >= kLowBin && k <= kHighBin) band += power[k];
    }
    // Mean square of the sound within the band, in dB. The factor 2 stands for the negative
    // frequencies a real transform leaves out: a full-scale sine in the band gives 0.5, about -3
    // dB.
    const double band_db = 10 * std::log10(2.0 * band / (kFrameSize * window_power) + 1e-20);

    // Envelope by a running mean over +-kSmoothRadius bins.
    std::array<double, kBins + 1> prefix;
    prefix[0] = 0;
    for (int k = 0; k < kBins; ++k) prefix[k + 1] = prefix[k] + power[k];
    const int slot = frames % kRing;
    auto& w = white[slot];
    double log_sum = 0, lin_sum = 0;
    int n = 0;
    // Bins far below the frame's strongest one hold leakage, not sound.
    const float loudest = *std::max_element(power.begin() + kLowBin, power.begin() + kHighBin + 1);
    const float floor = loudest * kDynamicRange;
    for (int k = 0; k < kBins; ++k) {
      // At the ends of the spectrum the window shrinks instead of wrapping: bin 0 is averaged over
      // bins 0 to 10, hence the division by the actual width.
      const int lo = std::max(0, k - kSmoothRadius), hi = std::min(kBins - 1, k + kSmoothRadius);
      const double env = (prefix[hi + 1] - prefix[lo]) / (hi - lo + 1);
      const double r = power[k] / env;
      const double log_r = std::log(r);  // one logarithm serves both
      w[k] = power[k] < floor ? -100.0f : float(kDbPerNeper * log_r);
      if (k >= kLowBin && k <= kHighBin) {
        log_sum += log_r;
        lin_sum += r;
        ++n;
      }
    }
    // Geometric over arithmetic mean of the whitened power: near 1 for noise-like spectra, lower
    // the more it is made of separate peaks.
    const double flatness = std::exp(log_sum / n) / (lin_sum / n);
    const double flux = steadiness(power);
    // Steadiness alone does not gate a frame: it must also be flat, so a held chord with clear
    // peaks gets through.
    gated[slot] = band_db < kSilenceDb || (flux < kSteadyFluxDb && flatness > params.max_flatness);

    // Tone tracking: how long each bin has been a spectral peak.
    std::array<int, kBins> run{};
    auto& tone = tonal[slot];
    for (int k = 0; k < kBins; ++k) {
      tone[k] = false;
      bool is_max = k > 0 && k < kBins - 1 && w[k] > w[k - 1] && w[k] >= w[k + 1] && w[k] > kMinProminenceDb;
      if (is_max && band_db >= kSilenceDb) {
        // The run continues from the same bin or either neighbour in the previous frame, so a tone
        // drifting by one bin per frame is still followed. New runs go to a separate array because
        // the old ones are still being read.
        int prev = tone_run[k];
        if (k > 0) prev = std::max(prev, tone_run[k - 1]);
        if (k < kBins - 1) prev = std::max(prev, tone_run[k + 1]);
        run[k] = prev + 1;
        tone[k] = run[k] > params.tone_frames;
      }
    }
    tone_run = run;
    ++frames;
    // The frame just analysed is frames - 1, so the newest with three successors is frames - 4:
    // after ten frames, frame 6 is picked from frames 3 to 9.
    if (frames > kTimeRadius) pick_peaks(frames - 1 - kTimeRadius);
  }

  // Peaks of frame t, which needs the frames up to t + kTimeRadius.
  void pick_peaks(int t) {
    const int slot = t % kRing;
    if (t >= 0 && !gated[slot]) {
      const auto& w = white[slot];
      for (int k = kLowBin; k <= kHighBin; ++k) {
        const float v = w[k];
        if (v < kMinProminenceDb || tonal[slot][k]) continue;
        bool best = true;
        for (int dk = -kBinRadius; dk <= kBinRadius && best; ++dk) {
          // Ties go to the lower bin, and below to the earlier frame, so a plateau of equal values
          // yields one peak rather than none or several.
          if (dk != 0 && (dk < 0 ? w[k + dk] >= v : w[k + dk] > v)) best = false;
        }
        for (int dt = -kTimeRadius; dt <= kTimeRadius && best; ++dt) {
          const int u = t + dt;
          // Near the end of the stream frames past the last do not exist, and their ring slots
          // still hold older ones.
          if (dt == 0 || u < 0 || u >= frames) continue;
          const auto& wu = white[u % kRing];
          for (int dk = -1; dk <= 1; ++dk) {
            const float o = wu[k + dk];
            if (dt < 0 ? o >= v : o > v) {
              best = false;
              break;
            }
          }
        }
        if (best) block.push_back(Peak{t, k, v});
      }
    }
    // Done for gated frames too, so that blocks close on time and waiting anchors are released
    // during silence.
    if ((t + 1) % kBlockFrames == 0) close_block(t + 1);
  }

  void close_block(int until_frame) {
    const int span = until_frame - block_index * kBlockFrames;
    // A full block of 31 frames of 16 ms at 70 peaks per second keeps lround(34.72) = 35; the
    // shorter last block keeps proportionally fewer.
    const size_t keep = size_t(std::lround(params.peaks_per_second * span * kFrameSeconds));
    if (block.size() > keep) {
      std::nth_element(block.begin(), block.begin() + keep, block.end(),
                       [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
      block.resize(keep);
    }
    // Selecting the strongest scrambled the order, and pair_ready() relies on ascending frames to
    // stop early.
    std::sort(block.begin(), block.end(),
              [](const Peak& a, const Peak& b) { return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin; });
    for (const Peak& p : block) {
      final_peaks.push_back(p);
      if (keep_peaks) all_peaks.push_back(p);
    }
    block.clear();
    ++block_index;
    final_until = until_frame;
    pair_ready(false);
  }

  // Pairs each anchor with up to fan_out later peaks, nearest in time first. Unless `all` is set,
  // it stops at the first anchor whose reach extends past the final frames, since a later block
  // could still add partners. Anchors leave in frame order, which gives HitFilter::push() the
  // non-decreasing frames it requires.
  void pair_ready(bool all) {
    while (!final_peaks.empty()) {
      const Peak a = final_peaks.front();
      if (!all && a.frame + kMaxPairFrames >= final_until) break;
      int taken = 0;
      for (size_t i = 1; i < final_peaks.size() && taken < params.fan_out; ++i) {
        const Peak& b = final_peaks[i];
        const int dt = b.frame - a.frame;
        if (dt < 1) continue;
        if (dt > kMaxPairFrames) break;
        if (std::abs(b.bin - a.bin) > kMaxPairBins) continue;
        ready.push_back(Landmark{landmark_hash(a.bin, b.bin, dt), a.frame, dt});
        ++taken;
      }
      final_peaks.pop_front();
    }
  }

  void push(const float* samples, size_t count) {
    pending.insert(pending.end(), samples, samples + count);
    size_t pos = 0;
    // Samples from the next frame's start onwards stay in `pending`, so the frames are the same
    // however the sound is cut into chunks.
    while (pending.size() - pos >= size_t(kFrameSize)) {
      analyse_frame(pending.data() + pos);
      pos += kHop;
    }
    pending.erase(pending.begin(), pending.begin() + pos);
  }

  // Picks the last three frames, which had been waiting for successors, then closes the partial
  // block and pairs everything left. Trailing samples too few for a frame are not analysed. Call
  // it once: a second call would pick those frames again.
  void finish() {
    for (int t = std::max(0, frames - kTimeRadius); t < frames; ++t) pick_peaks(t);
    if (frames % kBlockFrames != 0 || !block.empty()) close_block(frames);
    final_until = frames;
    pair_ready(true);
  }
};

LandmarkStream::LandmarkStream(const LandmarkParams& params) : impl_(std::make_unique<Impl>(params)) {}
LandmarkStream::~LandmarkStream() = default;
void LandmarkStream::push(const float* samples, size_t count) { impl_->push(samples, count); }
void LandmarkStream::finish() { impl_->finish(); }
void LandmarkStream::take(std::vector<Landmark>* out) {
  out->insert(out->end(), impl_->ready.begin(), impl_->ready.end());
  impl_->ready.clear();
}
// Takes effect for blocks closed from now on, so set it before the first push to collect all
// peaks.
void LandmarkStream::set_keep_peaks(bool keep) { impl_->keep_peaks = keep; }
const std::vector<Peak>& LandmarkStream::peaks() const { return impl_->all_peaks; }
int LandmarkStream::frames_done() const { return impl_->frames; }

// Gives an empty vector when the sound is shorter than one frame.
std::vector<Landmark> landmarks_of(const float* samples, size_t count, const LandmarkParams& params) {
  LandmarkStream s(params);
  s.push(samples, count);
  s.finish();
  std::vector<Landmark> out;
  s.take(&out);
  return out;
}

}  // namespace quellary::audio
