// The broadcast decoded in chunks by several FFmpeg processes gives what one
// continuous decode gives.
#include "core/chunked_decode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "../media_fixture.h"

namespace quellary {
namespace {

using quellary_test::ffmpeg;
using quellary_test::run_ffmpeg;
using quellary_test::temp_dir;
using quellary_test::write_file;

// 40 s of moving test pattern (every sampled frame differs from its
// neighbours) at 30000/1001 fps with B-frames and a keyframe every 47 frames
// (1.57 s: no chunk starts on one), and a tone.
const std::string& moving_broadcast() {
  static const std::string path = [] {
    std::string p = temp_dir() + "/moving_broadcast.mp4";
    EXPECT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30000/1001", "-f", "lavfi", "-i",
                            "sine=f=330:r=48000", "-t", "40", "-c:v", "libx264", "-preset", "veryfast", "-bf", "3",
                            "-g", "47", "-keyint_min", "47", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a",
                            "aac", p}));
    return p;
  }();
  return path;
}

// A stand-in for FFmpeg: a shell script that runs the real one after
// `before` and then does `after` (shell commands, may use $*).
std::string wrapped_ffmpeg(const std::string& name, const std::string& before, const std::string& after) {
  std::string path = temp_dir() + "/" + name;
  write_file(path, "#!/bin/sh\n" + before + "\n\"" + ffmpeg() + "\" \"$@\" || exit $?\n" + after + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

struct Frame {
  int64_t index;
  double time;
  std::vector<uint8_t> grey;
};

class Kept : public VideoSink {
 public:
  void push(const VideoFrame& f) override {
    frames.push_back({f.index, f.time, std::vector<uint8_t>(f.grey, f.grey + size_t(f.width) * f.height)});
  }
  std::vector<Frame> frames;
};

class KeptSound : public AudioSink {
 public:
  void push(const AudioChunk& c) override {
    EXPECT_EQ(c.first_sample, static_cast<int64_t>(samples.size()));
    samples.insert(samples.end(), c.samples, c.samples + c.count);
  }
  std::vector<float> samples;
};

DecodeOptions two_sizes() {
  DecodeOptions o;
  o.width = 80;
  o.height = 45;
  return o;
}

// The second size, 160x90, into `sink`.
VideoOutput larger(VideoSink* sink, int every = 1, int64_t phase = 0) { return {160, 90, every, phase, sink}; }

MediaInfo probed(const std::string& path) {
  auto info = probe_media(ffmpeg(), path);
  EXPECT_TRUE(info.ok()) << info.error();
  return info.ok() ? *info : MediaInfo{};
}

// The continuous decode both sizes of `moving_broadcast` are compared with.
const std::pair<Kept, Kept>& continuous() {
  static const std::pair<Kept, Kept> kept = [] {
    std::pair<Kept, Kept> k;
    auto st = decode_media(ffmpeg(), moving_broadcast(), probed(moving_broadcast()), two_sizes(), &k.first, nullptr,
                           {}, larger(&k.second));
    EXPECT_TRUE(st.ok()) << st.error();
    return k;
  }();
  return kept;
}

// Same count, indexes, times and pixels; names the first frame that differs.
void expect_same_frames(const std::vector<Frame>& want, const std::vector<Frame>& got, const std::string& what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(want[i].index, got[i].index) << what << " frame " << i;
    ASSERT_DOUBLE_EQ(want[i].time, got[i].time) << what << " frame " << i;
    ASSERT_TRUE(want[i].grey == got[i].grey) << what << ": pixels of frame " << i << " (" << got[i].time << " s)";
  }
}

TEST(ChunkedDecode, ChunksGiveTheContinuousDecodeFrameForFrame) {
  const MediaInfo info = probed(moving_broadcast());
  ASSERT_EQ(continuous().first.frames.size(), continuous().second.frames.size());
  ASSERT_GE(continuous().first.frames.size(), 199u);
  const size_t frame_bytes = 80 * 45 + 160 * 90;
  struct Case {
    const char* name;
    double chunk_seconds;
    int decoders;
    size_t held_bytes;
    double claimed_duration;  // what the probe said (the picture is 40 s)
  };
  const Case cases[] = {
      {"4 chunks, 2 decoders", 11, 2, 64 << 20, info.duration},
      // The decoders of later chunks wait for the one in front after a frame.
      {"7 chunks, held one frame", 6, 2, frame_bytes, info.duration},
      {"4 chunks, 3 decoders, held a few", 11, 3, 3 * frame_bytes, info.duration},
      // The last chunk reads to the end whatever the probe said.
      {"probe 7 s short", 11, 2, 64 << 20, info.duration - 7},
      // The chunks past the picture's end give nothing: not an error.
      {"probe 40 s long", 11, 2, 64 << 20, info.duration + 40},
  };
  for (const Case& c : cases) {
    MediaInfo claimed = info;
    claimed.duration = c.claimed_duration;
    const std::vector<Chunk> chunks = plan_chunks(claimed.duration, 5, c.chunk_seconds, 5);
    ASSERT_GE(chunks.size(), 2u) << c.name;
    ChunkedOptions co;
    co.decoders = c.decoders;
    co.held_bytes = c.held_bytes;
    Kept first, second;
    int64_t last_time_calls = 0;
    double last_time = -1;
    auto st = decode_picture_in_chunks(ffmpeg(), moving_broadcast(), claimed, two_sizes(), chunks, co, &first,
                                       [&](double t) {
                                         EXPECT_GT(t, last_time) << c.name;
                                         last_time = t;
                                         ++last_time_calls;
                                       },
                                       larger(&second));
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error();
    expect_same_frames(continuous().first.frames, first.frames, std::string(c.name) + ", first size");
    expect_same_frames(continuous().second.frames, second.frames, std::string(c.name) + ", second size");
    EXPECT_EQ(last_time_calls, static_cast<int64_t>(first.frames.size())) << c.name;
  }
}

// The second size for every few frames only (the photo matcher's looks):
// the frames of the right indexes, the same pixels as when every frame is
// scaled, continuous and in chunks (whose FFmpegs number their frames from a
// second before the chunk).
TEST(ChunkedDecode, TheSecondSizeForEveryFewFramesKeepsItsIndexes) {
  const MediaInfo info = probed(moving_broadcast());
  const std::vector<Frame>& all = continuous().second.frames;
  struct Case {
    int every;
    int64_t phase;
    double chunk_seconds;  // 0: one continuous decode
    size_t held_frames;    // of the first size
  };
  const Case cases[] = {
      {5, 0, 0, 0},  {5, 0, 11, 1000}, {5, 0, 6, 1}, {5, 0, 6, 1000}, {5, 2, 0, 0},
      // Chunks of 11 s start 55 frames apart: not a multiple of 3.
      {3, 0, 11, 1000}, {3, 1, 6, 1}, {3, 1, 0, 0},
  };
  for (const Case& c : cases) {
    std::ostringstream name;
    name << "every " << c.every << ", phase " << c.phase << ", chunks of " << c.chunk_seconds << " s";
    DecodeOptions o = two_sizes();
    Kept first, second;
    tessavane::Status st;
    if (c.chunk_seconds > 0) {
      ChunkedOptions co;
      co.held_bytes = c.held_frames * 80 * 45;
      st = decode_picture_in_chunks(ffmpeg(), moving_broadcast(), info, o, plan_chunks(info.duration, 5, c.chunk_seconds, 5),
                                    co, &first, {}, larger(&second, c.every, c.phase));
    } else {
      st = decode_media(ffmpeg(), moving_broadcast(), info, o, &first, nullptr, {}, larger(&second, c.every, c.phase));
    }
    ASSERT_TRUE(st.ok()) << name.str() << ": " << st.error();
    expect_same_frames(continuous().first.frames, first.frames, name.str() + ", first size");
    std::vector<Frame> want;
    for (const Frame& f : all) {
      if ((f.index + c.phase) % c.every == 0) want.push_back(f);
    }
    expect_same_frames(want, second.frames, name.str() + ", second size");
  }
}

TEST(ChunkedDecode, BroadcastSoundIsTheContinuousDecodesSound) {
  const MediaInfo info = probed(moving_broadcast());
  DecodeOptions o = two_sizes();
  o.sample_rate = 8000;
  Kept cont_first, cont_second;
  KeptSound cont_sound;
  ASSERT_TRUE(decode_media(ffmpeg(), moving_broadcast(), info, o, &cont_first, &cont_sound, {}, larger(&cont_second)).ok());
  ChunkedOptions co;
  co.max_chunk_seconds = 11;
  co.min_chunk_seconds = 5;
  Kept first, second;
  KeptSound sound;
  auto st = decode_broadcast(ffmpeg(), moving_broadcast(), info, o, co, &first, &sound, {}, larger(&second));
  ASSERT_TRUE(st.ok()) << st.error();
  expect_same_frames(cont_first.frames, first.frames, "first size");
  expect_same_frames(cont_second.frames, second.frames, "second size");
  ASSERT_GT(cont_sound.samples.size(), 39u * 8000);
  EXPECT_TRUE(cont_sound.samples == sound.samples);
}

// The sound's FFmpeg, much quicker than the picture's, waits for it: what
// it decodes is held until the matchers start, so it must not run ahead.
TEST(ChunkedDecode, TheSoundKeepsPaceWithThePicture) {
  const MediaInfo info = probed(moving_broadcast());
  std::mutex mu;
  std::condition_variable cv;
  double picture = 0, sound = 0, furthest_ahead = -1e9;
  // The picture stops at 5 s for up to a second, or until the sound is 12 s
  // past it (which it must not be).
  class Picture : public VideoSink {
   public:
    explicit Picture(std::function<void(double)> at) : at_(std::move(at)) {}
    void push(const VideoFrame& f) override { at_(f.time); }

   private:
    std::function<void(double)> at_;
  } pictures([&](double t) {
    std::unique_lock<std::mutex> lock(mu);
    picture = t;
    if (t == 5) cv.wait_for(lock, std::chrono::seconds(1), [&] { return sound > t + 12; });
  });
  class Sound : public AudioSink {
   public:
    explicit Sound(std::function<void(const AudioChunk&)> at) : at_(std::move(at)) {}
    void push(const AudioChunk& c) override { at_(c); }

   private:
    std::function<void(const AudioChunk&)> at_;
  } sounds([&](const AudioChunk& c) {
    std::lock_guard<std::mutex> lock(mu);
    const double start = static_cast<double>(c.first_sample) / c.sample_rate;
    furthest_ahead = std::max(furthest_ahead, start - picture);
    sound = start + static_cast<double>(c.count) / c.sample_rate;
    cv.notify_all();
  });
  DecodeOptions o;
  o.sample_rate = 8000;
  ChunkedOptions co;
  co.max_chunk_seconds = 11;
  co.min_chunk_seconds = 5;
  auto st = decode_broadcast(ffmpeg(), moving_broadcast(), info, o, co, &pictures, &sounds, {});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_GT(sound, 39);
  EXPECT_LE(furthest_ahead, 10.2);
}

TEST(ChunkedDecode, AFailingChunkFailsTheDecodeWithFFmpegsMessage) {
  const MediaInfo info = probed(moving_broadcast());
  // Chunks of 11 s: the third one's FFmpeg starts at 21 s (a second early).
  struct Case {
    const char* name;
    std::string fake;
  } const cases[] = {
      {"fails at once", wrapped_ffmpeg("fails_at_once", R"(case " $* " in *" -ss 21 "*) echo "cannot read at 21 s" >&2; exit 1;; esac)", "")},
      {"fails after its frames",
       wrapped_ffmpeg("fails_after", "", R"(case " $* " in *" -ss 21 "*) echo "cannot read at 21 s" >&2; exit 1;; esac)")},
  };
  for (const Case& c : cases) {
    const std::vector<Chunk> chunks = plan_chunks(info.duration, 5, 11, 5);
    ASSERT_EQ(chunks.size(), 4u);
    ASSERT_EQ(chunks[2].start, 22);
    Kept first, second;
    ChunkedOptions co;
    co.held_bytes = 80 * 45 + 160 * 90;
    auto st = decode_picture_in_chunks(c.fake, moving_broadcast(), info, two_sizes(), chunks, co, &first, {},
                                       larger(&second));
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), "cannot read at 21 s") << c.name;
    // Nothing after the failed chunk's start is handed on.
    for (const Frame& f : first.frames) ASSERT_LT(f.time, 33) << c.name;
  }
}

// How decode_broadcast ran FFmpeg: one line of arguments per process.
std::vector<std::string> runs(const std::string& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ChunkedDecode, AShortBroadcastIsDecodedByOneFFmpeg) {
  const std::string shortcast = temp_dir() + "/short_broadcast.mp4";
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25", "-f", "lavfi", "-i", "sine=r=48000", "-t",
                          "12", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          shortcast}));
  struct Case {
    const char* name;
    std::string path;
    size_t processes;
  } const cases[] = {
      {"12 s", shortcast, 1},
      {"40 s: 4 chunks and the sound", moving_broadcast(), 5},
  };
  for (const Case& c : cases) {
    const std::string log = temp_dir() + "/runs_" + std::to_string(c.processes) + ".log";
    const std::string fake = wrapped_ffmpeg("logged_" + std::to_string(c.processes), "echo \"$*\" >> " + log, "");
    DecodeOptions o = two_sizes();
    o.sample_rate = 8000;
    ChunkedOptions co;
    co.max_chunk_seconds = 11;
    co.min_chunk_seconds = 7;
    Kept first, second;
    KeptSound sound;
    auto st = decode_broadcast(fake, c.path, probed(c.path), o, co, &first, &sound, {}, larger(&second));
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error();
    EXPECT_EQ(runs(log).size(), c.processes) << c.name;
    EXPECT_FALSE(first.frames.empty()) << c.name;
    EXPECT_EQ(first.frames.size(), second.frames.size()) << c.name;
    EXPECT_FALSE(sound.samples.empty()) << c.name;
  }
}

TEST(ChunkedDecode, PlanCutsWholeSecondsIntoAnEvenNumberOfChunks) {
  struct Case {
    double duration, fps, max_seconds, min_seconds;
    std::vector<double> starts;  // empty: decoded as one
    double length;
  } const cases[] = {
      {600, 5, 69, 30, {0, 60, 120, 180, 240, 300, 360, 420, 480, 540}, 60},
      {3600, 5, 69, 30, {}, 67},  // 54 chunks of 67 s (checked below)
      {300.4, 5, 120, 30, {0, 76, 152, 228}, 76},
      {61, 5, 120, 30, {0, 31}, 31},
      {40, 5, 10, 5, {0, 10, 20, 30}, 10},
      // A length that is not a whole number of frame periods is lengthened.
      {40, 2.5, 10, 5, {0, 10, 20, 30}, 10},
      {38, 2.5, 10, 5, {0, 10, 20, 30}, 10},
      {41, 0.5, 11, 5, {0, 12, 24, 36}, 12},
      // Too short for two chunks, unknown duration, nothing sampled.
      {58, 5, 120, 30, {}, 0},
      {-1, 5, 120, 30, {}, 0},
      {0, 5, 120, 30, {}, 0},
      {600, 0, 120, 30, {}, 0},
  };
  for (const Case& c : cases) {
    std::ostringstream name;
    name << c.duration << " s at " << c.fps << " fps, " << c.max_seconds << ".." << c.min_seconds;
    const std::vector<Chunk> chunks = plan_chunks(c.duration, c.fps, c.max_seconds, c.min_seconds);
    if (c.duration == 3600) {
      ASSERT_EQ(chunks.size(), 54u);
      EXPECT_EQ(chunks[53].start, 53 * 67);
      continue;
    }
    ASSERT_EQ(chunks.size(), c.starts.size()) << name.str();
    for (size_t k = 0; k < chunks.size(); ++k) {
      EXPECT_EQ(chunks[k].start, c.starts[k]) << name.str() << " chunk " << k;
      EXPECT_EQ(chunks[k].length, k + 1 < chunks.size() ? c.length : 0) << name.str() << " chunk " << k;
    }
  }
}

}  // namespace
}  // namespace quellary
