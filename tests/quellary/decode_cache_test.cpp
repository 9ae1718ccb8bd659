// The cache of decoded assets: what a rescan reads instead of decoding.
#include "core/decode_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "media_fixture.h"

namespace quellary {
namespace {

namespace fs = std::filesystem;

// Copies each frame's pixels, since f.grey points into a buffer the sender owns. The index check
// expects numbering from 0 without gaps, so one Frames can take only one full replay; the tests
// that reuse a sink after a miss depend on the miss having pushed nothing.
class Frames : public VideoSink {
 public:
  void push(const VideoFrame& f) override {
    EXPECT_EQ(f.index, static_cast<int64_t>(grey.size()));
    times.push_back(f.time);
    grey.emplace_back(f.grey, f.grey + static_cast<size_t>(f.width) * f.height);
  }
  std::vector<std::vector<uint8_t>> grey;
  std::vector<double> times;
};

// An asset, its settings and a made-up decode of it, in a directory of its own. The asset is plain
// text and FFmpeg never runs: record() plays the decoder's part. Each test needs its own name, as
// create_directories accepts an existing directory and old entries would then answer.
struct Fixture {
  std::string dir, asset;
  DecodeOptions options;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<float> sound;

  explicit Fixture(const std::string& name) {
    dir = quellary_test::temp_dir() + "/" + name;
    fs::create_directories(dir);
    asset = dir + "/asset.mp4";
    quellary_test::write_file(asset, "the asset's bytes");
    options.width = 16;
    options.height = 8;
    options.video_fps = 5;
    options.sample_rate = 8000;
    for (int k = 0; k < 3; ++k) {
      frames.emplace_back(16 * 8);
      // The cast wraps modulo 256: pixel 40 of frame 1 is 280 + 31 = 311, stored as 55. Frames
      // differ from each other at every pixel, so swapped frames would show.
      for (size_t i = 0; i < frames.back().size(); ++i) frames.back()[i] = static_cast<uint8_t>(i * 7 + k * 31);
    }
    for (int i = 0; i < 1000; ++i) sound.push_back(static_cast<float>(i % 17) / 17.0f - 0.5f);
  }
  // A new object on each call, so record() and replay() share only the directory.
  DecodeCache cache() const { return DecodeCache(dir + "/cache"); }

  // Decodes "the asset" into the cache, passing the frames on to `next`.
  void record(VideoSink* next = nullptr, bool commit = true) const {
    auto w = cache().writer(asset, options, true, true, next);
    for (size_t k = 0; k < frames.size(); ++k) {
      // The times k / 5.0 match video_fps = 5, giving 0, 0.2 and 0.4.
      VideoFrame f{frames[k].data(), 16, 8, static_cast<int64_t>(k), k / 5.0};
      w->push(f);
    }
    // The sound is handed over whole at the commit. Without it the writer is simply destroyed, as
    // after a decode that failed midway.
    if (commit) w->commit(sound);
  }
  bool replay(Frames* out, std::vector<float>* samples) const {
    return cache().replay(asset, options, true, true, out, samples);
  }
  // Directory order is unspecified, so this names a particular entry only while the cache holds
  // just one.
  std::string entry() const {
    for (const auto& e : fs::directory_iterator(dir + "/cache")) return e.path();
    return "";
  }
};

TEST(DecodeCache, ReplaysWhatWasDecoded) {
  Fixture fx("roundtrip");
  Frames passed;
  fx.record(&passed);
  EXPECT_EQ(passed.grey, fx.frames);  // recording passes every frame on
  Frames replayed;
  std::vector<float> samples;
  ASSERT_TRUE(fx.replay(&replayed, &samples));
  EXPECT_EQ(replayed.grey, fx.frames);
  // Compared exactly: the times must come back bit for bit, not rounded.
  EXPECT_EQ(replayed.times, (std::vector<double>{0, 0.2, 0.4}));
  EXPECT_EQ(samples, fx.sound);
  // One entry per asset and setting, no temporary file left.
  EXPECT_EQ(std::distance(fs::directory_iterator(fx.dir + "/cache"), fs::directory_iterator()), 1);
}

// Each case records a good entry, spoils the entry or the asset, and expects a miss that leaves
// the caller's sink and samples as they were, so that a real decode can then fill them. Recording
// again must bring back a hit.
TEST(DecodeCache, StaleOrDamagedEntriesAreMissesAndAreReplaced) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and get the fixture as an argument.
    void (*spoil)(Fixture&);
  };
  const Case cases[] = {
      {"asset rewritten", [](Fixture& fx) { quellary_test::write_file(fx.asset, "other bytes, other size"); }},
      {"asset touched",
       [](Fixture& fx) {
         // UTIME_OMIT leaves the access time alone; the modification time becomes 1000000 s after
         // the epoch. Size and bytes stay the same, so only that time can give the change away.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, fx.asset.c_str(), times, 0), 0);
       }},
      {"entry truncated", [](Fixture& fx) { fs::resize_file(fx.entry(), fs::file_size(fx.entry()) - 1); }},
      {"entry cut after the frames", [](Fixture& fx) { fs::resize_file(fx.entry(), fs::file_size(fx.entry()) / 2); }},
      {"byte of a frame flipped",
       [](Fixture& fx) {
         // Opening for both reading and writing keeps the contents, where writing alone would
         // truncate them. One byte is overwritten in place, so the entry's length cannot reveal
         // the damage.
         std::fstream f(fx.entry(), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(200);
         f.put('\x5a');
       }},
      {"entry is garbage", [](Fixture& fx) { quellary_test::write_file(fx.entry(), "garbage"); }},
      {"entry is empty", [](Fixture& fx) { quellary_test::write_file(fx.entry(), ""); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    Fixture fx("spoiled" + std::to_string(n++));
    fx.record();
    c.spoil(fx);
    Frames replayed;
    // Marker values: a miss that cleared or partly filled the vector would show.
    std::vector<float> samples = {1, 2, 3};
    EXPECT_FALSE(fx.replay(&replayed, &samples)) << c.name;
    EXPECT_TRUE(replayed.grey.empty()) << c.name;
    EXPECT_EQ(samples, (std::vector<float>{1, 2, 3})) << c.name;
    fx.record();
    EXPECT_TRUE(fx.replay(&replayed, &samples)) << c.name << ": rebuilt";
  }
}

TEST(DecodeCache, OtherSettingsUnfinishedDecodesAndNoCacheAreMisses) {
  Fixture fx("misses");
  fx.record(nullptr, false);  // decode failed: nothing committed
  Frames replayed;
  EXPECT_FALSE(fx.replay(&replayed, nullptr));
  // A writer dropped without a commit must leave no temporary file behind either.
  EXPECT_TRUE(fs::is_empty(fx.dir + "/cache"));
  fx.record();
  DecodeOptions other = fx.options;
  other.video_fps = 10;
  EXPECT_FALSE(fx.cache().replay(fx.asset, other, true, true, &replayed, nullptr));
  // The entry holds picture and sound, yet a request for the picture alone does not match it.
  EXPECT_FALSE(fx.cache().replay(fx.asset, fx.options, true, false, &replayed, nullptr));
  EXPECT_TRUE(fx.replay(&replayed, nullptr));

  DecodeCache none("");
  EXPECT_FALSE(none.replay(fx.asset, fx.options, true, true, &replayed, nullptr));
  Frames passed;
  // A writer of this cache must still pass frames on and accept a commit, so callers need no
  // separate path for it.
  auto w = none.writer(fx.asset, fx.options, true, true, &passed);
  VideoFrame f{fx.frames[0].data(), 16, 8, 0, 0};
  w->push(f);
  w->commit(fx.sound);
  EXPECT_EQ(passed.grey.size(), 1u);
}

TEST(DecodeCache, KeepsWhatAProbeSaidWhileTheFileStaysTheSame) {
  Fixture fx("probe");
  MediaInfo info;
  // Entries are text and the duration is compared exactly below, so it has to be written with
  // enough digits to read back as the same double; the usual six would fail.
  info.duration = 12.345678901234567;
  info.has_video = true;
  info.has_audio = true;
  info.width = 640;
  info.height = 360;
  info.aspect = 16.0 / 9.0;
  const DecodeCache cache = fx.cache();
  // The probe result is also the token that keep() takes: it lets keep() tell whether the file
  // changed since.
  DecodeCache::Probe before = cache.probe(fx.asset);
  ASSERT_FALSE(before.info);
  cache.keep(fx.asset, before, info);
  const auto again = cache.probe(fx.asset).info;
  ASSERT_TRUE(again);
  EXPECT_EQ(again->duration, info.duration);
  EXPECT_EQ(again->has_video, true);
  EXPECT_EQ(again->has_audio, true);
  EXPECT_EQ(again->still_image, false);
  EXPECT_EQ(again->width, 640);
  EXPECT_EQ(again->height, 360);
  EXPECT_EQ(again->aspect, info.aspect);

  const auto probe_entry = [&] {
    for (const auto& e : fs::directory_iterator(fx.dir + "/cache"))
      if (e.path().extension() == ".probe") return e.path().string();
    return std::string();
  };
  struct Case {
    const char* name;
    void (*spoil)(Fixture&, const std::string& entry);
  };
  const Case cases[] = {
      {"asset rewritten",
       [](Fixture& fx, const std::string&) { quellary_test::write_file(fx.asset, "other bytes, other size"); }},
      {"entry cut short",
       [](Fixture&, const std::string& e) { fs::resize_file(e, fs::file_size(e) - 3); }},
      {"entry with a word changed",
       [](Fixture&, const std::string& e) {
         std::ifstream in(e);
         std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         // The replacement has the same length, so only the content is wrong. "audio 1" is there
         // because info.has_audio is true; if it were not found, replace would throw.
         text.replace(text.find("audio 1"), 7, "audio x");
         quellary_test::write_file(e, text);
       }},
      {"entry is empty", [](Fixture&, const std::string& e) { quellary_test::write_file(e, ""); }},
  };
  for (const Case& c : cases) {
    // Undoes the first case's rewrite, so that every case starts from the same bytes and a fresh
    // entry.
    quellary_test::write_file(fx.asset, "the asset's bytes");
    cache.keep(fx.asset, cache.probe(fx.asset), info);
    ASSERT_TRUE(cache.probe(fx.asset).info) << c.name;
    c.spoil(fx, probe_entry());
    EXPECT_FALSE(cache.probe(fx.asset).info) << c.name;
  }

  // Changed while it was probed: what the probe said is not kept.
  quellary_test::write_file(fx.asset, "the asset's bytes");
  before = cache.probe(fx.asset);
  // With the older entry gone, only the keep() below could make the last probe hit.
  fs::remove(probe_entry());
  quellary_test::write_file(fx.asset, "bytes written during the probe");
  cache.keep(fx.asset, before, info);
  EXPECT_FALSE(cache.probe(fx.asset).info);
  EXPECT_FALSE(DecodeCache("").probe(fx.asset).info);
}

TEST(DecodeCache, EntriesFoundWholeAreMarkedUsed) {
  // The cache is trimmed least recently used first: a rescan's entries
  // must count as used, whatever their age.
  Fixture fx("used");
  fx.record();
  const DecodeCache cache = fx.cache();
  MediaInfo info;
  info.duration = 3;
  info.has_audio = true;
  cache.keep(fx.asset, cache.probe(fx.asset), info);
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(5);
  const auto age_all = [&] {
    for (const auto& e : fs::directory_iterator(fx.dir + "/cache")) fs::last_write_time(e.path(), then);
  };
  // Both the replay's entry and the probe's must have lost the old time, so each kind of hit has
  // to mark its own.
  const auto all_marked = [&] {
    for (const auto& e : fs::directory_iterator(fx.dir + "/cache"))
      if (fs::last_write_time(e.path()) == then) return false;
    return true;
  };
  age_all();
  Frames replayed;
  ASSERT_TRUE(fx.replay(&replayed, nullptr));
  ASSERT_TRUE(cache.probe(fx.asset).info);
  EXPECT_TRUE(all_marked());

  age_all();  // a miss marks nothing
  quellary_test::write_file(fx.asset, "other bytes, other size");
  EXPECT_FALSE(fx.replay(&replayed, nullptr));
  EXPECT_FALSE(cache.probe(fx.asset).info);
  for (const auto& e : fs::directory_iterator(fx.dir + "/cache")) EXPECT_EQ(fs::last_write_time(e.path()), then);
}

}  // namespace
}  // namespace quellary
