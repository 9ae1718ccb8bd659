// Hands video frames (audio chunks) to another thread: push() copies the frame into a
// bounded queue and returns; a worker thread pushes the copies, in order,
// into the next stage. Decoding and matching so run on separate cores.
// push() blocks while the queue is full. close() (or the destructor) waits
// until every queued frame has been passed on.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/media.h"

namespace quellary {

// A bounded queue drained, in order, by one worker thread that hands each
// item to `deliver`. push() blocks while the queue is full; close() waits
// until every queued item has been delivered. Thread: push() and close()
// from one producer thread at a time (a chunked decode hands over between
// its decoders); `deliver` runs only on the worker.
template <class Item>
class HandOffThread {
 public:
  HandOffThread(size_t capacity, std::function<void(Item&)> deliver)
      : capacity_(std::max<size_t>(1, capacity)), deliver_(std::move(deliver)) {
    worker_ = std::thread([this] { run(); });
  }
  ~HandOffThread() { close(); }

  void push(Item item) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return queue_.size() < capacity_; });
    queue_.push_back(std::move(item));
    cv_.notify_all();
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

 private:
  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      cv_.notify_all();
      deliver_(item);
    }
  }

  size_t capacity_;
  std::function<void(Item&)> deliver_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool closed_ = false;
  std::thread worker_;
};

class ThreadedVideoSink : public VideoSink {
 public:
  // `next` must outlive this object; it is called only from the worker.
  ThreadedVideoSink(VideoSink& next, size_t capacity);

  void push(const VideoFrame& frame) override;
  void close() { worker_.close(); }

 private:
  struct Copy {
    std::vector<uint8_t> grey;
    VideoFrame frame;
  };
  HandOffThread<Copy> worker_;
};

// The same for audio chunks.
class ThreadedAudioSink : public AudioSink {
 public:
  // `next` must outlive this object; it is called only from the worker.
  ThreadedAudioSink(AudioSink& next, size_t capacity);

  void push(const AudioChunk& chunk) override;
  void close() { worker_.close(); }

 private:
  struct Copy {
    std::vector<float> samples;
    AudioChunk chunk;
  };
  HandOffThread<Copy> worker_;
};

}  // namespace quellary
