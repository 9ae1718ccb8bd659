// Spectral landmarks: peaks of a short-time spectrum and the hashes of peak
// pairs, the evidence the audio matcher votes with.
//
// Input everywhere in quellary/audio is mono PCM at kSampleRate Hz as 32-bit
// floats in [-1, 1] (what FFmpeg gives for `-ac 1 -ar 8000 -f f32le`).
//
// A frame is kFrameSize samples (64 ms, Hann window) every kHop samples
// (16 ms). In each frame the log spectrum is divided by its own smoothed
// envelope, so that a peak means "stands out from its neighbourhood" whatever
// the level or the colour of the sound; a peak must also be a local maximum
// over a few frames before and after. Frames that carry no evidence give no
// peaks at all:
//   - silence: band energy under kSilenceDb (dBFS);
//   - steady noise: a coarse spectrum (16 bands) that has hardly changed for
//     half a second (median band change under 1.2 dB) while the fine spectrum is
//     noise-like (spectral flatness of the whitened spectrum above
//     LandmarkParams::max_flatness);
//   - tones: a bin that has been a spectral peak for longer than
//     LandmarkParams::tone_frames in a row is a steady tone and is ignored
//     until it stops.
// The strongest peaks of every half second are kept (peaks_per_second), then
// each peak (anchor) is paired with the next `fan_out` peaks in a target zone
// of 1..kMaxPairFrames frames later and at most kMaxPairBins bins away.
//
// Thread-compatible: one LandmarkStream per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quellary::audio {

inline constexpr int kSampleRate = 8000;
inline constexpr int kFrameSize = 512;  // 64 ms
inline constexpr int kHop = 128;        // 16 ms
inline constexpr double kFrameSeconds = double(kHop) / kSampleRate;
inline constexpr int kBins = kFrameSize / 2;  // 15.6 Hz each
inline constexpr int kLowBin = 6;             // ~94 Hz
inline constexpr int kHighBin = 250;          // ~3.9 kHz
inline constexpr int kMaxPairFrames = 90;     // 1.44 s
inline constexpr int kMaxPairBins = 63;
inline constexpr double kSilenceDb = -62.0;
inline constexpr int kHashBits = 22;

struct LandmarkParams {
  int peaks_per_second = 50;
  int fan_out = 8;
  double max_flatness = 0.4;
  int tone_frames = 60;  // ~1 s
};

// Parameters for the broadcast side and for the index side. The index keeps
// more peaks and pairs so that a peak pair seen in the broadcast, where other
// sound takes some of the peaks, is still among the asset's pairs.
LandmarkParams broadcast_params();
LandmarkParams index_params();

// Names the analysis of assets (landmarks_of with index_params()) for
// landmarks kept between scans: it must change whenever that analysis may
// give other landmarks for the same samples. It holds the parameters and a
// version, to be raised with any change to the code of the analysis.
std::string landmark_settings();

struct Peak {
  int frame = 0;
  int bin = 0;
  float strength = 0;  // whitened level in dB
};

struct Landmark {
  uint32_t hash = 0;  // kHashBits bits: anchor bin, bin delta, frame delta
  int frame = 0;      // anchor frame
  int span = 0;       // frames from anchor to target
};

uint32_t landmark_hash(int bin1, int bin2, int dt);

// Start time in seconds of the sound a peak at `frame` stands for.
inline double frame_time(int frame) { return frame * kFrameSeconds; }

// Streaming analysis: push PCM in any chunk sizes, take landmarks as they
// become final. Landmarks come out in anchor-frame order, about
// kMaxPairFrames + 0.5 s behind the input; finish() flushes the rest.
class LandmarkStream {
 public:
  explicit LandmarkStream(const LandmarkParams& params);
  ~LandmarkStream();
  LandmarkStream(const LandmarkStream&) = delete;
  LandmarkStream& operator=(const LandmarkStream&) = delete;

  void push(const float* samples, size_t count);
  void finish();
  // Moves the landmarks completed so far into `out` (appended).
  void take(std::vector<Landmark>* out);
  // Peaks kept so far (for tests and diagnostics), when keep_peaks is set.
  void set_keep_peaks(bool keep);
  const std::vector<Peak>& peaks() const;
  int frames_done() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whole-buffer convenience for assets.
std::vector<Landmark> landmarks_of(const float* samples, size_t count, const LandmarkParams& params);

}  // namespace quellary::audio
