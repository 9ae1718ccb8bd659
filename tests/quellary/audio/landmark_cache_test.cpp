#include "audio/landmark_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../media_fixture.h"

namespace quellary::audio {
namespace {

namespace fs = std::filesystem;

// Random notes, each with two harmonics: sound with landmarks.
std::vector<float> notes(unsigned seed, double seconds) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pitch(200, 1500), length(0.1, 0.3);
  std::vector<float> out(size_t(seconds * kSampleRate), 0.0f);
  size_t at = 0;
  while (at < out.size()) {
    const double f = pitch(rng);
    const size_t n = size_t(length(rng) * kSampleRate);
    for (size_t i = 0; i < n && at + i < out.size(); ++i) {
      const double t = double(i) / kSampleRate;
      out[at + i] = float(0.3 * std::exp(-4 * t) * (std::sin(2 * M_PI * f * t) + 0.5 * std::sin(4 * M_PI * f * t)));
    }
    at += n;
  }
  return out;
}

std::string fresh_dir(const std::string& name) {
  const std::string dir = quellary_test::temp_dir() + "/landmarks-" + name;
  fs::remove_all(dir);
  return dir;
}

std::vector<fs::path> entries(const std::string& dir) {
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

bool same(const std::vector<Landmark>& a, const std::vector<Landmark>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].hash != b[i].hash || a[i].frame != b[i].frame || a[i].span != b[i].span) return false;
  return true;
}

TEST(LandmarkCacheTest, KeptLandmarksAreThoseOfAnalysis) {
  const std::vector<float> sound = notes(1, 6);
  const AudioIndex::Sound want = AudioIndex::analyse(sound.data(), sound.size());
  ASSERT_GT(want.landmarks.size(), 100u);
  const std::string dir = fresh_dir("kept");
  const LandmarkCache cache(dir);
  EXPECT_FALSE(cache.find(sound.data(), sound.size()));

  const AudioIndex::Sound first = cache.analyse(sound.data(), sound.size());  // a miss: analysed, then kept
  EXPECT_TRUE(same(first.landmarks, want.landmarks));
  ASSERT_EQ(entries(dir).size(), 1u);
  const auto found = cache.find(sound.data(), sound.size());
  ASSERT_TRUE(found);
  EXPECT_TRUE(same(*found, want.landmarks));
  const AudioIndex::Sound again = cache.analyse(sound.data(), sound.size());
  EXPECT_TRUE(same(again.landmarks, want.landmarks));
  EXPECT_EQ(again.pcm, want.pcm);

  // Other samples (one changed) are another entry.
  std::vector<float> other = sound;
  other[1000] += 0.01f;
  EXPECT_FALSE(cache.find(other.data(), other.size()));
  EXPECT_FALSE(cache.find(sound.data(), sound.size() - 1));
}

TEST(LandmarkCacheTest, DamagedOrForeignEntryIsAMissAndIsReplaced) {
  const std::vector<float> sound = notes(2, 4);
  const AudioIndex::Sound want = AudioIndex::analyse(sound.data(), sound.size());
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
  };
  const Case cases[] = {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 5); }},
      {"a landmark changed",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(-7, std::ios::end);
         f.put('\x55');
       }},
      {"made by another analysis (its settings differ)",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(40 + 4 + 10);  // inside the settings text, after the header and its length
         f.put('#');
       }},
      {"claims 2^62 landmarks more than it holds (the byte count wraps to the true one)",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         uint64_t count = 0;
         f.seekg(24);  // after the magic, the sample count and the content checksum
         f.read(reinterpret_cast<char*>(&count), sizeof count);
         count += uint64_t(1) << 62;
         f.seekp(24);
         f.write(reinterpret_cast<const char*>(&count), sizeof count);
       }},
      {"not an entry", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "hello"; }},
      {"empty", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_dir("damaged");
    const LandmarkCache cache(dir);
    cache.analyse(sound.data(), sound.size());
    ASSERT_EQ(entries(dir).size(), 1u);
    c.damage(entries(dir).front());
    EXPECT_FALSE(cache.find(sound.data(), sound.size()));
    EXPECT_TRUE(same(cache.analyse(sound.data(), sound.size()).landmarks, want.landmarks));
    const auto found = cache.find(sound.data(), sound.size());  // written anew
    ASSERT_TRUE(found);
    EXPECT_TRUE(same(*found, want.landmarks));
    EXPECT_EQ(entries(dir).size(), 1u);
  }
}

TEST(LandmarkCacheTest, NoDirectoryKeepsNothing) {
  const std::vector<float> sound = notes(3, 3);
  const LandmarkCache cache("");
  EXPECT_TRUE(same(cache.analyse(sound.data(), sound.size()).landmarks,
                   AudioIndex::analyse(sound.data(), sound.size()).landmarks));
  EXPECT_FALSE(cache.find(sound.data(), sound.size()));
}

}  // namespace
}  // namespace quellary::audio
