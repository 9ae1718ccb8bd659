/*
 * Queues deep copies of frames and chunks, so the caller may reuse its buffer once push() returns.
 */
#include "core/threaded_sink.h"

namespace quellary {

ThreadedVideoSink::ThreadedVideoSink(VideoSink& next, size_t capacity)
    : worker_(capacity, [&next](Copy& c) {
        // Until this line the copied frame still holds the producer's pointer, which may be stale
        // by now.
        c.frame.grey = c.grey.data();
        next.push(c.frame);
      }) {}

void ThreadedVideoSink::push(const VideoFrame& frame) {
  Copy c;
  // Assumes rows without padding: 640 x 360 copies 230400 bytes.
  c.grey.assign(frame.grey, frame.grey + static_cast<size_t>(frame.width) * frame.height);
  c.frame = frame;
  worker_.push(std::move(c));
}

ThreadedAudioSink::ThreadedAudioSink(AudioSink& next, size_t capacity)
    : worker_(capacity, [&next](Copy& c) {
        c.chunk.samples = c.samples.data();
        next.push(c.chunk);
      }) {}

void ThreadedAudioSink::push(const AudioChunk& chunk) {
  Copy c;
  c.samples.assign(chunk.samples, chunk.samples + chunk.count);
  c.chunk = chunk;
  worker_.push(std::move(c));
}

}  // namespace quellary
