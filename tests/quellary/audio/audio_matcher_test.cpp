// The audio matcher on sound made here: "music" of random notes and drum
// hits, and a "voice" of gliding harmonics with syllable rhythm and hiss.
#include "audio/audio_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quellary::audio {
namespace {

constexpr int kRate = kSampleRate;
using Pcm = std::vector<float>;

Pcm silence(double seconds) { return Pcm(size_t(seconds * kRate), 0.0f); }

// Notes of 3 harmonics from a pentatonic scale with attack/decay, plus drums.
Pcm music(unsigned seed, double seconds) {
  std::mt19937 rng(seed);
  Pcm out = silence(seconds);
  const double scale[] = {196, 220, 247, 294, 330, 392, 440, 494, 587, 659, 784, 880};
  std::uniform_int_distribution<int> note(0, 11);
  std::uniform_real_distribution<double> len(0.12, 0.45), u(0, 1);
  for (int voice = 0; voice < 2; ++voice) {
    double t = 0;
    while (t < seconds) {
      const double f = scale[note(rng)] * (voice ? 0.5 : 1), d = len(rng);
      const size_t a = size_t(t * kRate), n = size_t(d * kRate);
      for (size_t i = 0; i < n && a + i < out.size(); ++i) {
        const double x = double(i) / kRate, env = std::min(1.0, x / 0.01) * std::exp(-x * 5);
        double v = 0;
        for (int h = 1; h <= 3; ++h) v += std::sin(2 * M_PI * f * h * x) / h;
        out[a + i] += float(0.15 * env * v);
      }
      t += d;
    }
  }
  for (double t = 0; t < seconds; t += 0.25 + 0.25 * (u(rng) < 0.5)) {  // drums
    const size_t a = size_t(t * kRate);
    for (size_t i = 0; i < 800 && a + i < out.size(); ++i)
      out[a + i] += float(0.2 * std::exp(-double(i) / 150) * (u(rng) * 2 - 1));
  }
  return out;
}

// Speech-like: a gliding buzz with formants at syllable rate, hiss between.
Pcm voice(unsigned seed, double seconds) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Pcm out = silence(seconds);
  double phase = 0, f0 = 120;
  double weight[21] = {};
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / kRate;
    if (i % 200 == 0) {  // pitch and formants move every 25 ms
      f0 = std::clamp(f0 + (u(rng) - 0.5) * 10, 90.0, 180.0);
      const double formant = 1 + 0.8 * std::sin(2 * M_PI * 1.3 * t);
      for (int h = 1; h <= 20; ++h) {
        const double fh = f0 * h;
        weight[h] = std::exp(-std::pow((fh - 600 * formant) / 250, 2)) +
                    0.5 * std::exp(-std::pow((fh - 1800 * formant) / 400, 2));
      }
    }
    phase += 2 * M_PI * f0 / kRate;
    const double syllable = std::max(0.0, std::sin(2 * M_PI * 4.2 * t + std::sin(t)));
    double v = 0;
    for (int h = 1; h <= 20; ++h) v += weight[h] * std::sin(h * phase);
    out[i] = float(0.3 * syllable * v + 0.03 * (1 - syllable) * (u(rng) * 2 - 1));
  }
  return out;
}

double rms(const Pcm& x, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  double s = 0;
  for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / std::max<size_t>(1, to - from));
}

// Adds src[from, from+seconds) times gain into dst at `at` (seconds).
void mix(Pcm& dst, const Pcm& src, double at, double from, double seconds, double gain) {
  const size_t a = size_t(at * kRate), f = size_t(from * kRate), n = size_t(seconds * kRate);
  for (size_t i = 0; i < n && a + i < dst.size() && f + i < src.size(); ++i) dst[a + i] += float(gain * src[f + i]);
}

struct Library {
  AudioIndex index;
  std::vector<Pcm> assets;
};

// Three music assets of 20 s.
Library library() {
  Library l;
  for (unsigned s = 1; s <= 3; ++s) {
    l.assets.push_back(music(s, 20));
    EXPECT_TRUE(l.index.add(int(s - 1), l.assets.back().data(), l.assets.back().size()));
  }
  l.index.build();
  return l;
}

std::vector<Detection> scan(const AudioIndex& index, const Pcm& broadcast, size_t chunk = 4096) {
  AudioMatcher m(index);
  for (size_t i = 0; i < broadcast.size(); i += chunk) m.push(broadcast.data() + i, std::min(chunk, broadcast.size() - i));
  return m.finish();
}

TEST(AudioMatcherTest, FindsExcerptUnderLouderVoiceAtAnyGain) {
  const Library lib = library();
  const Pcm talk = voice(7, 30);
  // asset 1 from 5 s to 13 s, at broadcast 10 s; music-to-voice power ratio
  // from -3 dB (voice louder) to +6 dB, at absolute levels 20 dB apart.
  for (double level : {0.05, 0.5}) {
    for (double snr_db : {-3.0, 0.0, 6.0}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " snr " << snr_db);
      Pcm b = talk;
      const double scale = level / rms(talk);
      for (float& x : b) x *= float(scale);
      const double gain = level * std::pow(10, snr_db / 20) / rms(lib.assets[1], 5 * kRate, 13 * kRate);
      mix(b, lib.assets[1], 10, 5, 8, gain);
      const auto d = scan(lib.index, b);
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].asset, 1);
      EXPECT_NEAR(d[0].start, 10, 0.3);
      EXPECT_NEAR(d[0].end, 18, 0.3);
      EXPECT_NEAR(d[0].offset, 5, 0.002);  // broadcast time - asset time, to the sample
      EXPECT_GT(d[0].score, 1.0);
    }
  }
}

TEST(AudioMatcherTest, RepeatAndCutGiveOneDetectionPerUse) {
  const Library lib = library();
  Pcm b = voice(8, 45);
  for (float& x : b) x *= 0.5f;
  mix(b, lib.assets[0], 3, 2, 6, 1.0);    // used ...
  mix(b, lib.assets[0], 20, 2, 6, 1.0);   // ... twice
  mix(b, lib.assets[2], 32, 1, 4, 1.0);   // cut: 1-5 s, then straight on
  mix(b, lib.assets[2], 36, 12, 5, 1.0);  // with 12-17 s
  const auto d = scan(lib.index, b);
  ASSERT_EQ(d.size(), 4u);
  const double want[][4] = {{0, 3, 9, 1}, {0, 20, 26, 18}, {2, 32, 36, 31}, {2, 36, 41, 24}};  // asset, start, end, offset
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d[i].asset, int(want[i][0])) << i;
    EXPECT_NEAR(d[i].offset, want[i][3], 0.002) << i;
    EXPECT_NEAR(d[i].start, want[i][1], 0.3) << i;
    EXPECT_NEAR(d[i].end, want[i][2], 0.3) << i;
  }
}

struct Plain {
  const char* name;
  Pcm (*make)();
};

Pcm steady_tone() {
  Pcm x = silence(20);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(0.3 * std::sin(2 * M_PI * 440 * i / kRate));
  return x;
}
Pcm chord_with_tremolo() {
  Pcm x = silence(20);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / kRate;
    x[i] = float(0.25 * (1 - 0.8 * std::sin(2 * M_PI * 2.5 * t)) * std::sin(2 * M_PI * 220 * t) +
                 0.12 * (1 - 0.9 * std::sin(2 * M_PI * 0.7 * t)) * std::sin(2 * M_PI * 523 * t));
  }
  return x;
}
Pcm white_noise() {
  std::mt19937 rng(3);
  std::normal_distribution<float> n(0, 0.1f);
  Pcm x = silence(20);
  for (float& v : x) v = n(rng);
  return x;
}
Pcm brown_noise() {
  std::mt19937 rng(4);
  std::normal_distribution<float> n(0, 0.02f);
  Pcm x = silence(20);
  float s = 0;
  for (float& v : x) v = s = 0.98f * s + n(rng);
  return x;
}
Pcm hum_and_hiss() {
  Pcm x = white_noise();
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * x[i] + float(0.2 * std::sin(2 * M_PI * 100 * i / kRate));
  return x;
}
Pcm quiet_room() {
  Pcm x = white_noise();
  for (float& v : x) v *= 0.001f;
  return x;
}

const Plain kPlainSounds[] = {{"silence", [] { return silence(20); }},
                              {"steady tone", steady_tone},
                              {"chord with tremolo", chord_with_tremolo},
                              {"white noise", white_noise},
                              {"brown noise", brown_noise},
                              {"hum and hiss", hum_and_hiss},
                              {"quiet room", quiet_room}};

TEST(AudioMatcherTest, SilenceTonesAndNoiseAreNoEvidence) {
  // As the broadcast: nothing is found.
  const Library lib = library();
  for (const Plain& p : kPlainSounds) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(scan(lib.index, p.make()).empty());
  }
  // As assets: no usable sound, and the same sound in a broadcast matches
  // nothing.
  for (const Plain& p : kPlainSounds) {
    SCOPED_TRACE(p.name);
    const Pcm x = p.make();
    AudioIndex index;
    EXPECT_FALSE(index.add(0, x.data(), x.size()));
    index.build();
    EXPECT_TRUE(index.empty());
    EXPECT_TRUE(scan(index, x).empty());
  }
}

TEST(AudioMatcherTest, RecordingNotHeardGivesNothing) {
  const Library lib = library();
  Pcm b = voice(9, 30);
  mix(b, music(99, 20), 5, 0, 20, 1.0);  // other music under the voice
  EXPECT_TRUE(scan(lib.index, b).empty());
}

TEST(AudioMatcherTest, EmptyInputsGiveNothing) {
  AudioIndex empty;
  empty.build();
  EXPECT_TRUE(scan(empty, music(1, 10)).empty());
  const Library lib = library();
  EXPECT_TRUE(scan(lib.index, Pcm{}).empty());
  EXPECT_TRUE(scan(lib.index, silence(0.01)).empty());
}

TEST(LandmarkStreamTest, ChunkSizeDoesNotChangeLandmarks) {
  const Pcm x = music(5, 8);
  const auto whole = landmarks_of(x.data(), x.size(), broadcast_params());
  ASSERT_GT(whole.size(), 500u);
  for (size_t chunk : {1u, 127u, 5000u}) {
    LandmarkStream s(broadcast_params());
    std::vector<Landmark> got;
    for (size_t i = 0; i < x.size(); i += chunk) {
      s.push(x.data() + i, std::min(chunk, x.size() - i));
      s.take(&got);
    }
    s.finish();
    s.take(&got);
    ASSERT_EQ(got.size(), whole.size()) << chunk;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].hash, whole[i].hash) << i;
      ASSERT_EQ(got[i].frame, whole[i].frame) << i;
    }
  }
}

TEST(LandmarkStreamTest, PeakDensityFollowsParameters) {
  const Pcm x = music(6, 10);
  for (const LandmarkParams& p : {broadcast_params(), index_params()}) {
    LandmarkStream s(p);
    s.set_keep_peaks(true);
    s.push(x.data(), x.size());
    s.finish();
    const double per_second = s.peaks().size() / 10.0;
    EXPECT_LE(per_second, p.peaks_per_second + 1);
    EXPECT_GE(per_second, p.peaks_per_second * 0.6);
  }
}

}  // namespace
}  // namespace quellary::audio
