// Hands video frames (audio chunks) to another thread: push() copies the frame into a
// bounded queue and returns; a worker thread pushes the copies, in order,
// into the next stage. Decoding and matching so run on separate cores.
// push() blocks while the queue is full. close() (or the destructor) waits
// until every queued frame has been passed on.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/media.h"

namespace quellary {

class ThreadedVideoSink : public VideoSink {
 public:
  // `next` must outlive this object; it is called only from the worker.
  ThreadedVideoSink(VideoSink& next, size_t capacity);
  ~ThreadedVideoSink() override;

  void push(const VideoFrame& frame) override;
  void close();

 private:
  struct Copy {
    std::vector<uint8_t> grey;
    VideoFrame frame;
  };
  void run();

  VideoSink& next_;
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Copy> queue_;
  bool closed_ = false;
  std::thread worker_;
};

// The same for audio chunks.
class ThreadedAudioSink : public AudioSink {
 public:
  // `next` must outlive this object; it is called only from the worker.
  ThreadedAudioSink(AudioSink& next, size_t capacity);
  ~ThreadedAudioSink() override;

  void push(const AudioChunk& chunk) override;
  void close();

 private:
  struct Copy {
    std::vector<float> samples;
    AudioChunk chunk;
  };
  void run();

  AudioSink& next_;
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Copy> queue_;
  bool closed_ = false;
  std::thread worker_;
};

}  // namespace quellary
