// The broadcast pass: the broadcast decoded once (core/chunked_decode.h)
// while every matcher listens, each on a thread of its own behind a bounded
// queue.
//
//   decoder ─ small frames ─┬─ queue ─ [assets indexed] ─ clip matcher
//                           └─ LookOrder ─ queue ─ [photos indexed] ─ photo matcher
//           ─ large frames ─┘ (every step-th frame, at the photo size)
//           ─ sound ─ queue ─ audio matcher (analyses at once; looks up once the assets are indexed)
//
// The decoder starts at once, beside the asset pass: what it decodes waits
// in the queues (the clip matcher's holds 128 MB of frames, the photo
// matcher's 64 MB) until the index it needs is built, then the decoder
// waits for the matchers. Only the clip matcher's frames (or, without
// picture, the sound) report progress, from 10 to 95 %.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_matcher.h"
#include "core/threaded_sink.h"
#include "photo/look_order.h"
#include "photo/photo_matcher.h"
#include "scan/plan.h"
#include "scan/protocol.h"
#include "scan/timing.h"
#include "util/result.h"
#include "video/clip_matcher.h"

namespace quellary {

// Closed until open() is called once; thread-safe.
class Gate {
 public:
  void open();
  bool is_open();
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Passes broadcast frames on to a matcher once the gate is open; until then
// push() blocks (the frames wait in the queue in front of it). `on_passed`
// (may be empty) gets the time of each frame passed on.
class HeldVideoSink : public VideoSink {
 public:
  HeldVideoSink(Gate& gate, VideoSink& next, std::function<void(double)> on_passed)
      : gate_(gate), next_(next), on_passed_(std::move(on_passed)) {}
  void push(const VideoFrame& frame) override;

 private:
  Gate& gate_;
  VideoSink& next_;
  std::function<void(double)> on_passed_;
};

// For sound: until the gate is open the matcher only listens (it analyses
// the sound, whose landmarks wait for the index), so that neither the
// queue in front nor the analysis waits for the assets; once it is open
// the sound is matched as it comes. REQUIRES: flush() after the last push,
// from the thread that pushed. `on_passed` (may be empty) is called with the
// broadcast time reached after each chunk matched.
class HeldAudioSink : public AudioSink {
 public:
  HeldAudioSink(Gate& gate, audio::AudioMatcher& next, std::function<void(double)> on_passed = {})
      : gate_(gate), next_(next), on_passed_(std::move(on_passed)) {}
  void push(const AudioChunk& chunk) override;
  // Matches what was listened to while the gate was shut, once it is open.
  void flush();

 private:
  void passed(double t);

  Gate& gate_;
  audio::AudioMatcher& next_;
  std::function<void(double)> on_passed_;
  bool waiting_ = false;  // listened to, not yet matched
  double reached_ = -1;
};

// Hands each frame to two sinks, one after the other.
class BothVideoSinks : public VideoSink {
 public:
  BothVideoSinks(VideoSink& first, VideoSink& second) : first_(first), second_(second) {}
  void push(const VideoFrame& frame) override {
    first_.push(frame);
    second_.push(frame);
  }

 private:
  VideoSink& first_;
  VideoSink& second_;
};

// The matchers the broadcast goes to; their indexes may still be building.
struct Matchers {
  ClipMatcher& clips;
  audio::AudioMatcher& sounds;
  photo::PhotoMatcher& photos;
  int photo_step = 1;  // the photo matcher looks at every photo_step-th frame
};

class BroadcastPass {
 public:
  // Starts decoding `path` (plan.broadcast its probe) at once, on a thread
  // of its own. Everything passed must outlive the pass; `times` gets the
  // matchers' CPU time.
  BroadcastPass(const ScanPlan& plan, const std::string& path, Matchers matchers, Reporter& reporter,
                CpuTimes* times);
  // Lets every stage go and joins the decoder, however the scan ended.
  ~BroadcastPass();
  BroadcastPass(const BroadcastPass&) = delete;
  BroadcastPass& operator=(const BroadcastPass&) = delete;

  // Set once the decoder has failed: the asset pass may stop early.
  const std::atomic<bool>& failed() const { return failed_; }
  // The photo index is built: the photo matcher starts. Any thread.
  void photos_indexed() { photos_indexed_.open(); }
  // The clip and sound indexes are built: their matchers start; then waits
  // until the decoder and the clip and audio matchers have seen the whole
  // broadcast, and the photo matcher too (it waits for photos_indexed()).
  // Error: FFmpeg's message; rethrows what the decoder threw. REQUIRES: once.
  tessavane::Status finish();

 private:
  void decode();

  const ScanPlan& plan_;
  const std::string path_;
  Gate indexed_, photos_indexed_;
  TimedVideoSink timed_clips_;
  HeldVideoSink held_clips_;
  ThreadedVideoSink to_clips_;
  HeldAudioSink held_sounds_;
  TimedAudioSink timed_sounds_;
  ThreadedAudioSink to_sounds_;
  double* sound_seconds_;
  TimedVideoSink timed_photos_;
  HeldVideoSink held_photos_;
  ThreadedVideoSink to_photos_;
  photo::LookOrder photo_frames_;
  BothVideoSinks to_clips_and_photos_;
  const int photo_step_;
  std::atomic<bool> failed_{false};
  tessavane::Status decoded_;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace quellary
