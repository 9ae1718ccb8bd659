// CPU time spent in each matcher, for --verbose: sinks that time the stage
// behind them on the thread that pushes, and a call timed the same way.
// Thread: each counter is written by one thread at a time and read once
// that thread has been joined.
#pragma once

#include "core/media.h"
#include "core/thread_cpu.h"

namespace quellary {

struct CpuTimes {
  double clips = 0;   // the clip matcher
  double sounds = 0;  // the audio matcher
  double photos = 0;  // the photo matcher
};

// Returns f(), adding the calling thread's CPU time in it to `*seconds`.
template <class F>
auto timed(double* seconds, F&& f) {
  struct Adder {
    double* seconds;
    double start = thread_cpu_seconds();
    ~Adder() { *seconds += thread_cpu_seconds() - start; }
  } adder{seconds};
  return f();
}

// Passes every frame (chunk) on to `next`, timing it.
template <class Sink, class Item>
class TimedSink : public Sink {
 public:
  TimedSink(Sink& next, double* seconds) : next_(next), seconds_(seconds) {}
  void push(const Item& item) override {
    timed(seconds_, [&] { next_.push(item); });
  }

 private:
  Sink& next_;
  double* seconds_;
};
using TimedVideoSink = TimedSink<VideoSink, VideoFrame>;
using TimedAudioSink = TimedSink<AudioSink, AudioChunk>;

}  // namespace quellary
