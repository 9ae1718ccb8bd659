/*
 * These tests check that landmarks read back from the on-disk cache equal those a direct analysis
 * gives, and that anything else is a miss. Most of them make sound with a fixture, let `analyse`
 * fill a directory, and then ask `find`, by samples or by checksum and count, what was kept. In
 * between they alter the entry, the samples or the source file to see which changes must turn a
 * hit into a miss. The last test joins two caches in one directory, where the checksum kept with a
 * decode has to lead to the landmarks.
 */
#include "audio/landmark_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../media_fixture.h"
#include "core/decode_cache.h"

namespace quellary::audio {
namespace {

namespace fs = std::filesystem;

// Removes what an earlier run or case left under this name but does not create the directory, so a
// cache given this path starts without one.
std::string fresh_dir(const std::string& name) {
  const std::string dir = quellary_test::temp_dir() + "/landmarks-" + name;
  fs::remove_all(dir);
  return dir;
}

// A directory that does not exist counts as empty; iterating over it would throw.
std::vector<fs::path> entries(const std::string& dir) {
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Order counts: the same landmarks in another order are not the same.
bool same(const std::vector<Landmark>& a, const std::vector<Landmark>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].hash != b[i].hash || a[i].frame != b[i].frame || a[i].span != b[i].span) return false;
  return true;
}

TEST(LandmarkCacheTest, KeptLandmarksAreThoseOfAnalysis) {
  const std::vector<float> sound = quellary_test::notes(1, 6);
  const AudioIndex::Sound want = AudioIndex::analyse(sound.data(), sound.size());
  // Guards the comparisons below, which two empty lists would also pass.
  ASSERT_GT(want.landmarks.size(), 100u);
  const std::string dir = fresh_dir("kept");
  const LandmarkCache cache(dir);
  EXPECT_FALSE(cache.find(sound.data(), sound.size()));

  const AudioIndex::Sound first = cache.analyse(sound.data(), sound.size());  // a miss: analysed, then kept
  EXPECT_TRUE(same(first.landmarks, want.landmarks));
  ASSERT_EQ(entries(dir).size(), 1u);
  // Found whole, an entry is marked used (the cache is trimmed least
  // recently used first).
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(5);
  // Backdated by hours so that the mark made by `find` shows even where file times are coarse.
  fs::last_write_time(entries(dir)[0], then);
  const auto found = cache.find(sound.data(), sound.size());
  EXPECT_GT(fs::last_write_time(entries(dir)[0]), then);
  ASSERT_TRUE(found);
  EXPECT_TRUE(same(*found, want.landmarks));
  const AudioIndex::Sound again = cache.analyse(sound.data(), sound.size());
  EXPECT_TRUE(same(again.landmarks, want.landmarks));
  // `find` yields landmarks only, so this checks that the rest of the sound is also right when its
  // landmarks were already kept.
  EXPECT_EQ(again.pcm, want.pcm);

  // Other samples (one changed) are another entry.
  std::vector<float> other = sound;
  other[1000] += 0.01f;
  EXPECT_FALSE(cache.find(other.data(), other.size()));
  // The same buffer one sample shorter: the length alone makes it another sound.
  EXPECT_FALSE(cache.find(sound.data(), sound.size() - 1));
}

TEST(LandmarkCacheTest, DamagedOrForeignEntryIsAMissAndIsReplaced) {
  const std::vector<float> sound = quellary_test::notes(2, 4);
  const AudioIndex::Sound want = AudioIndex::analyse(sound.data(), sound.size());
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
  };
  const Case cases[] = {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 5); }},
      {"a landmark changed",
       [](const fs::path& p) {
         // Opening with both in and out keeps the contents, so one byte is overwritten in place
         // and the file size stays right.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(-7, std::ios::end);
         f.put('\x55');
       }},
      {"made by another analysis (its settings differ)",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // Offset 54: a 40-byte header, a 4-byte length, then the eleventh byte of the text.
         f.seekp(40 + 4 + 10);  // inside the settings text, after the header and its length
         f.put('#');
       }},
      {"claims 2^62 landmarks more than it holds (the byte count wraps to the true one)",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         uint64_t count = 0;
         f.seekg(24);  // after the magic, the sample count and the content checksum
         f.read(reinterpret_cast<char*>(&count), sizeof count);
         // If a landmark takes a multiple of four bytes, 2^62 more of them add a multiple of 2^64,
         // which is nothing in 64-bit arithmetic. A check of the file size by multiplication alone
         // would then pass.
         count += uint64_t(1) << 62;
         // The read left the position, which reading and writing share, at 32. Going back to 24
         // overwrites the count itself, and a file stream needs a seek between a read and a write
         // anyway.
         f.seekp(24);
         f.write(reinterpret_cast<const char*>(&count), sizeof count);
       }},
      {"not an entry", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "hello"; }},
      {"empty", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses the same name, so this also clears the entry of the case before.
    const std::string dir = fresh_dir("damaged");
    const LandmarkCache cache(dir);
    cache.analyse(sound.data(), sound.size());
    ASSERT_EQ(entries(dir).size(), 1u);
    c.damage(entries(dir).front());
    // Must come before the next `analyse`, which writes a good entry again.
    EXPECT_FALSE(cache.find(sound.data(), sound.size()));
    EXPECT_TRUE(same(cache.analyse(sound.data(), sound.size()).landmarks, want.landmarks));
    const auto found = cache.find(sound.data(), sound.size());  // written anew
    ASSERT_TRUE(found);
    EXPECT_TRUE(same(*found, want.landmarks));
    // Still one file: the new entry took the place of the damaged one instead of joining it.
    EXPECT_EQ(entries(dir).size(), 1u);
  }
}

TEST(LandmarkCacheTest, NoDirectoryKeepsNothing) {
  const std::vector<float> sound = quellary_test::notes(3, 3);
  const LandmarkCache cache("");
  EXPECT_TRUE(same(cache.analyse(sound.data(), sound.size()).landmarks,
                   AudioIndex::analyse(sound.data(), sound.size()).landmarks));
  // Asked after `analyse`, so a miss means the result was not kept, not that it was yet to be
  // made.
  EXPECT_FALSE(cache.find(sound.data(), sound.size()));
}

TEST(LandmarkCacheTest, ASoundOnlyDecodeNamesItsLandmarksWithoutReadingThem) {
  const std::string dir = fresh_dir("kept-decode");
  fs::create_directories(dir);
  const std::string asset = dir + "/recording.flac";
  quellary_test::write_file(asset, "the recording's bytes");
  const std::vector<float> sound = quellary_test::notes(11, 6);
  DecodeOptions o;
  o.video_fps = 0;
  o.sample_rate = kSampleRate;
  const DecodeCache decodes(dir + "/cache");
  EXPECT_FALSE(decodes.kept_sound(asset, o));
  // The same samples go to both caches. The lookup below works only if the checksum kept with the
  // decode is the one the landmark entry is found by.
  decodes.writer(asset, o, false, true, nullptr)->commit(sound);
  const LandmarkCache cache(dir + "/cache");
  const AudioIndex::Sound analysed = cache.analyse(sound.data(), sound.size());  // kept by content

  const auto kept = decodes.kept_sound(asset, o);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->samples, sound.size());
  const auto found = cache.find(kept->checksum, kept->samples);
  ASSERT_TRUE(found);
  EXPECT_TRUE(same(*found, analysed.landmarks));
  EXPECT_FALSE(cache.find(kept->checksum, kept->samples - 1));
  // Flipping the lowest bit gives a checksum that is certain to differ.
  EXPECT_FALSE(cache.find(kept->checksum ^ 1, kept->samples));

  // Nothing for the file once it has changed.
  quellary_test::write_file(asset, "another recording");
  EXPECT_FALSE(decodes.kept_sound(asset, o));
}

}  // namespace
}  // namespace quellary::audio
