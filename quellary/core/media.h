// What the decoder hands to the matching stages, and the stage interfaces.
//
// One decode pass of a file produces grey video frames at a fixed sample rate
// and mono audio; both are pushed, in decode order, into sinks. A sink's push
// is called from one thread at a time (the thread that owns the sink); the
// data referenced by a VideoFrame / AudioChunk lives only for the duration of
// the call, so a sink that keeps it copies it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quellary {

struct VideoFrame {
  const uint8_t* grey = nullptr;  // width * height bytes, row-major, luma 0..255
  int width = 0;
  int height = 0;
  int64_t index = 0;  // sample number since the start of the file
  double time = 0;    // seconds since the start of the file (= index / rate)
};

struct AudioChunk {
  const float* samples = nullptr;  // mono, -1..1
  size_t count = 0;
  int sample_rate = 0;
  int64_t first_sample = 0;  // number of the first sample since the start
};

class VideoSink {
 public:
  virtual ~VideoSink() = default;
  virtual void push(const VideoFrame& frame) = 0;
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void push(const AudioChunk& chunk) = 0;
};

}  // namespace quellary
