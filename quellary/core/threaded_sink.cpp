#include "core/threaded_sink.h"

#include <algorithm>

namespace quellary {

ThreadedVideoSink::ThreadedVideoSink(VideoSink& next, size_t capacity)
    : next_(next), capacity_(std::max<size_t>(1, capacity)) {
  worker_ = std::thread([this] { run(); });
}

ThreadedVideoSink::~ThreadedVideoSink() { close(); }

void ThreadedVideoSink::push(const VideoFrame& frame) {
  Copy c;
  c.grey.assign(frame.grey, frame.grey + static_cast<size_t>(frame.width) * frame.height);
  c.frame = frame;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return queue_.size() < capacity_; });
  queue_.push_back(std::move(c));
  cv_.notify_all();
}

void ThreadedVideoSink::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void ThreadedVideoSink::run() {
  for (;;) {
    Copy c;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      c = std::move(queue_.front());
      queue_.pop_front();
    }
    cv_.notify_all();
    c.frame.grey = c.grey.data();
    next_.push(c.frame);
  }
}

ThreadedAudioSink::ThreadedAudioSink(AudioSink& next, size_t capacity)
    : next_(next), capacity_(std::max<size_t>(1, capacity)) {
  worker_ = std::thread([this] { run(); });
}

ThreadedAudioSink::~ThreadedAudioSink() { close(); }

void ThreadedAudioSink::push(const AudioChunk& chunk) {
  Copy c;
  c.samples.assign(chunk.samples, chunk.samples + chunk.count);
  c.chunk = chunk;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return queue_.size() < capacity_; });
  queue_.push_back(std::move(c));
  cv_.notify_all();
}

void ThreadedAudioSink::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void ThreadedAudioSink::run() {
  for (;;) {
    Copy c;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      c = std::move(queue_.front());
      queue_.pop_front();
    }
    cv_.notify_all();
    c.chunk.samples = c.samples.data();
    next_.push(c.chunk);
  }
}

}  // namespace quellary
