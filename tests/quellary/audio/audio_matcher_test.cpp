// The audio matcher on sound made here: "music" of random notes and drum
// hits, and a "voice" of gliding harmonics with syllable rhythm and hiss.
#include "audio/audio_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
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

TEST(AudioMatcherTest, MadeBeforeTheIndexIsBuilt) {
  // The scan makes its matcher first and fills the index while the
  // broadcast's sound waits.
  AudioIndex index;
  AudioMatcher m(index);
  const Pcm a = music(4, 20);
  ASSERT_TRUE(index.add(7, a.data(), a.size()));
  index.build();
  Pcm b = silence(30);
  mix(b, a, 10, 0, 12, 1.0);
  m.push(b.data(), b.size());
  const auto d = m.finish();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].asset, 7);
  EXPECT_NEAR(d[0].start, 10, 0.3);
}

TEST(AudioMatcherTest, SoundListenedToBeforeTheIndexIsBuiltCountsTheSame) {
  // The scan analyses the broadcast's sound while the assets are still
  // being read: the landmarks then wait for the index. The recording is
  // heard across the moment the index is built, or wholly before it.
  const Pcm a = music(4, 20);
  Pcm b = voice(3, 40);
  mix(b, a, 10, 2, 15, 0.7);
  AudioIndex built;
  ASSERT_TRUE(built.add(7, a.data(), a.size()));
  built.build();
  const auto want = scan(built, b);
  ASSERT_EQ(want.size(), 1u);
  for (const double built_at : {17.0, 40.0}) {
    SCOPED_TRACE(built_at);
    AudioIndex index;
    AudioMatcher m(index);
    const size_t split = size_t(built_at * kRate);
    for (size_t i = 0; i < split; i += 4096) m.listen(b.data() + i, std::min<size_t>(4096, split - i));
    ASSERT_TRUE(index.add(7, a.data(), a.size()));
    index.build();
    for (size_t i = split; i < b.size(); i += 4096) m.push(b.data() + i, std::min<size_t>(4096, b.size() - i));
    const auto got = m.finish();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].asset, want[0].asset);
    EXPECT_DOUBLE_EQ(got[0].start, want[0].start);
    EXPECT_DOUBLE_EQ(got[0].end, want[0].end);
    EXPECT_DOUBLE_EQ(got[0].offset, want[0].offset);
    EXPECT_DOUBLE_EQ(got[0].score, want[0].score);
  }
}

TEST(AudioMatcherTest, EmptyInputsGiveNothing) {
  AudioIndex empty;
  empty.build();
  EXPECT_TRUE(scan(empty, music(1, 10)).empty());
  const Library lib = library();
  EXPECT_TRUE(scan(lib.index, Pcm{}).empty());
  EXPECT_TRUE(scan(lib.index, silence(0.01)).empty());
}

// Hits of asset 0 (20 s of sound: offsets from -frame to -frame + 1250).
Hit hit(int frame, int offset, int asset = 0) { return Hit{asset, offset, frame, 5, 40}; }

// An index of music assets: {asset number, seconds}.
std::unique_ptr<AudioIndex> music_index(std::initializer_list<std::pair<int, double>> assets) {
  auto index = std::make_unique<AudioIndex>();
  for (const auto& [asset, seconds] : assets) {
    const Pcm x = music(unsigned(asset + 1), seconds);
    EXPECT_TRUE(index->add(asset, x.data(), x.size()));
  }
  index->build();
  return index;
}

// Hits as sortable keys, to compare what was kept regardless of order.
std::vector<int64_t> sorted_keys(const std::vector<Hit>& hits) {
  std::vector<int64_t> keys;
  for (const Hit& h : hits) keys.push_back((int64_t(h.asset) << 40) + (int64_t(h.frame) << 20) + (h.offset + 500000));
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(AudioIndexTest, CommonHashesAreStopListed) {
  // 45 assets of 1 s with 200 landmarks of their own (or shared by all), and
  // one hash held by some of them, once or more each.
  constexpr uint32_t kCommon = 7;
  struct Case {
    const char* name;
    bool shared_filler;  // every asset holds the same 200 other hashes
    int holders;         // assets holding kCommon
    int repeats;         // times in each of them
    bool kept;
  };
  const Case cases[] = {
      {"40 postings: kept", false, 40, 1, true},
      {"41 postings: stop-listed", false, 41, 1, false},
      {"135 postings where every hash is held 45 times: kept", true, 45, 3, true},
      {"225 postings where every hash is held 45 times: stop-listed", true, 45, 5, false},
      {"6 times in one asset: kept", false, 1, 6, true},
      {"7 times in one asset, a loop: dropped", false, 1, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioIndex index;
    for (int a = 0; a < 45; ++a) {
      AudioIndex::Sound s;
      s.samples = kSampleRate;
      s.pcm.assign(kSampleRate, 0);
      for (int k = 0; k < 200; ++k)
        s.landmarks.push_back(Landmark{uint32_t(c.shared_filler ? 1000 + k : 100000 + a * 1000 + k), k, 5});
      for (int r = 0; r < (a < c.holders ? c.repeats : 0); ++r)
        s.landmarks.push_back(Landmark{kCommon, 10 * r, 5});
      ASSERT_TRUE(index.add(a, std::move(s)));
    }
    index.build();
    const auto [begin, end] = index.lookup(kCommon);
    EXPECT_EQ(end - begin, c.kept ? c.holders * c.repeats : 0);
    const auto [fb, fe] = index.lookup(c.shared_filler ? 1000 : 100000);
    EXPECT_EQ(fe - fb, c.shared_filler ? 45 : 1);  // the rest stays
  }
}

TEST(AudioIndexTest, SamplesToBeReadAreReadOnceWhenFirstAskedFor) {
  AudioIndex index;
  const auto music = [](int a) {
    AudioIndex::Sound s;
    s.samples = kSampleRate / 2;
    for (int k = 0; k < 200; ++k) s.landmarks.push_back(Landmark{uint32_t(1000 * a + k), k, 5});
    return s;
  };
  int reads = 0;
  AudioIndex::Sound readable = music(1), unreadable = music(2);
  readable.load = [&reads] {
    ++reads;
    return std::vector<int16_t>(kSampleRate / 2, 7);
  };
  unreadable.load = [] { return std::vector<int16_t>(); };
  ASSERT_TRUE(index.add(1, std::move(readable)));
  ASSERT_TRUE(index.add(2, std::move(unreadable)));
  index.build();
  EXPECT_EQ(index.duration(1), 0.5);  // known before the samples are read
  EXPECT_EQ(reads, 0);
  const std::vector<int16_t>* pcm = index.sound(1);
  ASSERT_NE(pcm, nullptr);
  EXPECT_EQ(pcm->size(), size_t(kSampleRate / 2));
  EXPECT_EQ(index.sound(1), pcm);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(index.sound(2), nullptr);
  EXPECT_EQ(index.sound(3), nullptr);
}

TEST(HitFilterTest, KeepsHitsWithEnoughNeighbours) {
  const auto index = music_index({{0, 20}, {3, 20}});
  struct Case {
    const char* name;
    int partners;
    std::vector<Hit> hits;
    std::vector<size_t> kept;  // indices into hits, in any order
  };
  // Ring of asset 0: 1251 frames + window + offsets, rounded up to 2048.
  const Case cases[] = {
      {"lone hits", 1, {hit(0, 10), hit(200, -200), hit(400, -350)}, {}},
      {"a pair: the first waits for the second", 1, {hit(0, 10), hit(90, 8)}, {0, 1}},
      {"too far apart in time", 1, {hit(0, 10), hit(95, 10)}, {}},
      {"too far apart in offset", 1, {hit(0, 10), hit(1, 7)}, {}},
      {"other asset", 1, {hit(0, 10, 0), hit(1, 10, 3)}, {}},
      {"hits outside the asset's sound are passed over (one a ring away would share a counter)", 1,
       {hit(100, -100), hit(101, -100 + 2048), hit(101, -102)},
       {}},
      {"two partners: a pair is not enough", 2, {hit(0, 10), hit(5, 10)}, {}},
      {"two partners: a chain of three keeps only the middle", 2, {hit(0, 10), hit(90, 10), hit(180, 10)}, {1}},
      {"two partners: one at each end of the reach", 2, {hit(0, 10), hit(94, 10), hit(188, 10)}, {1}},
      {"two partners: the later one a frame beyond reach", 2, {hit(0, 10), hit(94, 10), hit(189, 10)}, {}},
      {"two partners: the earlier one a frame beyond reach", 2, {hit(0, 10), hit(95, 10), hit(189, 10)}, {}},
      {"two partners: three close together", 2, {hit(0, 10), hit(3, 11), hit(6, 9)}, {0, 1, 2}},
      {"four partners: five hits within the window, among chance hits", 4,
       {hit(0, 10), hit(10, 300), hit(20, 9), hit(40, 11), hit(41, 500), hit(60, 10), hit(80, 9)},
       {0, 2, 3, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HitFilter filter(*index, 94, 2, c.partners);
    std::vector<Hit> kept, want;
    for (const Hit& h : c.hits) filter.push({h}, &kept);  // one at a time, as from separate landmarks
    filter.finish(&kept);
    for (size_t i : c.kept) want.push_back(c.hits[i]);
    EXPECT_EQ(sorted_keys(kept), sorted_keys(want));
  }
}

TEST(HitFilterTest, SameAsCountingEveryPair) {
  // Random hits (clustered, as real ones are) against the plain rule: kept
  // when at least `partners` other hits of the asset lie within 94 frames
  // and 2 offsets.
  const auto index = music_index({{0, 20}, {1, 10}});
  std::mt19937 rng(5);
  for (int partners : {1, 2, 4}) {
    SCOPED_TRACE(partners);
    std::vector<Hit> hits;
    for (int frame = 0; frame < 3000; frame += int(rng() % 4)) {
      const bool heard = frame >= 1000 && frame < 1600 && rng() % 3 == 0;  // asset 0 at offsets -700..-694
      const int asset = heard ? 0 : int(rng() % 2), frames = asset ? 625 : 1250;
      const int offset = heard ? -700 + int(rng() % 7) : -frame + int(rng() % frames);
      hits.push_back(Hit{asset, offset, frame, 5, 40});
    }
    std::vector<Hit> kept, want;
    HitFilter filter(*index, 94, 2, partners);
    for (size_t i = 0; i < hits.size(); i += 37)
      filter.push(std::vector<Hit>(hits.begin() + i, hits.begin() + std::min(hits.size(), i + 37)), &kept);
    filter.finish(&kept);
    for (size_t i = 0; i < hits.size(); ++i) {
      int n = 0;
      for (size_t j = 0; j < hits.size(); ++j)
        n += j != i && hits[j].asset == hits[i].asset && std::abs(hits[j].frame - hits[i].frame) <= 94 &&
             std::abs(hits[j].offset - hits[i].offset) <= 2;
      if (n >= partners) want.push_back(hits[i]);
    }
    EXPECT_GT(want.size(), 20u);
    EXPECT_EQ(sorted_keys(kept), sorted_keys(want));
  }
}

TEST(HitFilterTest, ManyHitsAtOnceLoseNoPartner) {
  // 3000 hits within one window (more than the recent-hit log first holds):
  // every offset is hit three times, so with two partners all are kept.
  const auto index = music_index({{0, 60}});
  HitFilter filter(*index, 94, 2, 2);
  std::vector<Hit> hits, kept;
  for (int round = 0; round < 3; ++round)
    for (int o = 0; o < 1000; ++o) hits.push_back(hit(round * 30, o * 3));
  filter.push(hits, &kept);
  filter.finish(&kept);
  EXPECT_EQ(kept.size(), hits.size());
}

TEST(PlaceEndsTest, FindsTheLagToTheSampleForShortAndLongDetections) {
  // The asset is noise; the broadcast plays it from 20 s on (true offset
  // 20 s + `lag` samples) under noise of a third of its level. The
  // detection comes from the hits, a few frames off: place_ends must find
  // the sample, for windows shorter than the longest one too.
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<int16_t> asset(size_t(30 * kSampleRate));
  for (int16_t& x : asset) x = int16_t(std::clamp(noise(rng), -32000.0, 32000.0));
  struct Case {
    double seconds;  // of the detection
    long lag;        // samples beyond 20 s
    long guess;      // samples the hits put it off
  };
  const Case cases[] = {{1.2, 37, -90}, {1.9, -113, 130}, {6.0, 5, 250}, {12.0, -250, -6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const long shift = 20 * kSampleRate + c.lag;
    std::vector<int16_t> broadcast(size_t(60 * kSampleRate));
    for (size_t i = 0; i < broadcast.size(); ++i) {
      const long a = long(i) - shift;
      const double x = (a >= 0 && a < long(asset.size()) ? asset[size_t(a)] : 0) + noise(rng) / 3;
      broadcast[i] = int16_t(std::clamp(x, -32000.0, 32000.0));
    }
    Detection d;
    d.start = 25;
    d.end = 25 + c.seconds;
    d.offset = double(shift + c.guess) / kSampleRate;
    place_ends(broadcast, asset, &d);
    EXPECT_EQ(std::lround(d.offset * kSampleRate), shift);
  }
}

TEST(SoundsAlikeTest, OnePassageInTwoAssetsAndDifferentSounds) {
  // Asset 0 is 20 s of music; asset 1 holds its seconds 5-13 from its own
  // second 10 on (a track that repeats a passage), between other music;
  // asset 2 is other music.
  const Pcm a = music(1, 20), other = music(2, 30), b_head = music(3, 10);
  Pcm b = b_head;
  b.insert(b.end(), a.begin() + 5 * kRate, a.begin() + 13 * kRate);
  b.insert(b.end(), other.begin(), other.begin() + 12 * kRate);
  AudioIndex index;
  ASSERT_TRUE(index.add(0, a.data(), a.size()));
  ASSERT_TRUE(index.add(1, b.data(), b.size()));
  ASSERT_TRUE(index.add(2, other.data(), other.size()));
  index.build();
  // Heard at 100 s: asset 0 from its second 5 (offset 95), asset 1 from its
  // second 10 (offset 90), a few samples apart as the hits may put them.
  const Detection in_a{0, 100, 108, 8, 95}, in_b{1, 101, 107, 6, 90 + 3.0 / kSampleRate};
  struct Case {
    const char* name;
    Detection x, y;
    bool alike;
  };
  const Case cases[] = {
      {"one passage in two assets", in_a, in_b, true},
      {"either order", in_b, in_a, true},
      {"other music at the same time", in_a, Detection{2, 100, 108, 8, 95}, false},
      {"the same assets on alignments of other passages", in_a, Detection{1, 101, 107, 6, 85}, false},
      {"apart in time", in_a, Detection{1, 108, 112, 4, 90}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double alike = sounds_alike(index, c.x, c.y);
    if (c.alike) {
      EXPECT_GT(alike, 0.9);
    } else {
      EXPECT_LT(alike, 0.3);
    }
  }
}

TEST(DetectionsFromHitsTest, ArrivalOrderDoesNotMatter) {
  // Three runs among chance hits (offsets below and above zero; two assets
  // at one offset whose numbers differ only beyond 16 bits): the same
  // detections whether the hits come in frame order, backwards or shuffled,
  // as the hit filter passes them on.
  struct Run {
    int asset, offset, first, last;
  };
  const Run runs[] = {{3, -70000, 1000, 1300}, {1, 500, 300, 500}, {65536 + 3, -70000, 2000, 2200}};
  std::mt19937 rng(3);
  std::vector<Hit> hits;
  for (const Run& r : runs)
    for (int f = r.first; f <= r.last; f += 2)
      hits.push_back(Hit{r.asset, r.offset + int(rng() % 3) - 1, f, 20, int16_t(8 + (f / 2) % 30 * 8)});
  for (int k = 0; k < 3000; ++k)
    hits.push_back(Hit{int(rng() % 5), int(rng() % 200000) - 100000, int(rng() % 3000), 10, int16_t(8 + rng() % 240)});
  AudioIndex none;
  none.build();
  auto sorted = [&](std::vector<Hit> h) {
    std::sort(h.begin(), h.end(), [](const Hit& a, const Hit& b) { return a.frame < b.frame; });
    return h;
  };
  const std::vector<Detection> want = detections_from_hits(sorted(hits), none, MatchParams{});
  ASSERT_EQ(want.size(), 3u);
  for (const Detection& d : want) {
    const Run& r = *std::find_if(std::begin(runs), std::end(runs), [&](const Run& x) { return x.asset == d.asset; });
    EXPECT_NEAR(d.offset, -r.offset * kFrameSeconds, 1.01 * kFrameSeconds);
    EXPECT_NEAR(d.start, r.first * kFrameSeconds, 0.5);
    EXPECT_NEAR(d.end, r.last * kFrameSeconds, 0.5);
  }
  std::vector<Hit> backwards = sorted(hits), shuffled = hits;
  std::reverse(backwards.begin(), backwards.end());
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const auto& order : {backwards, shuffled}) {
    const std::vector<Detection> got = detections_from_hits(order, none, MatchParams{});
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].asset, want[i].asset);
      EXPECT_EQ(got[i].start, want[i].start);
      EXPECT_EQ(got[i].end, want[i].end);
      EXPECT_EQ(got[i].offset, want[i].offset);
      EXPECT_EQ(got[i].score, want[i].score);
    }
  }
}

TEST(AudioMatcherTest, ShortExcerptUnderSpeechAmongManyRecordings) {
  // 40 recordings: most hits of the broadcast are chance hits and are
  // dropped as they come, but 4 s of one recording under louder speech is
  // still found, and placed.
  Library lib;
  for (unsigned s = 1; s <= 40; ++s) {
    lib.assets.push_back(music(s, 20));
    ASSERT_TRUE(lib.index.add(int(s - 1), lib.assets.back().data(), lib.assets.back().size()));
  }
  lib.index.build();
  Pcm b = voice(11, 40);
  const double speech = 0.3 / rms(b);
  for (float& x : b) x *= float(speech);
  const Pcm other = music(77, 40);
  mix(b, other, 0, 0, 40, 0.2 / rms(other));  // other music all along: chance hits
  const double gain = 0.3 * std::pow(10, -2.0 / 20) / rms(lib.assets[23], 6 * kRate, 10 * kRate);
  mix(b, lib.assets[23], 20, 6, 4, gain);
  AudioMatcher m(lib.index);
  for (size_t i = 0; i < b.size(); i += 4096) m.push(b.data() + i, std::min<size_t>(4096, b.size() - i));
  const auto d = m.finish();
  const AudioMatcher::Counts counts = m.counts();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].asset, 23);
  EXPECT_NEAR(d[0].start, 20, 0.3);
  EXPECT_NEAR(d[0].end, 24, 0.3);
  EXPECT_NEAR(d[0].offset, 14, 0.002);
  EXPECT_GT(counts.hits, 4 * counts.kept);  // most are dropped (this music is much alike)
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
