#include "core/chunked_decode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace quellary {

using tessavane::make_error;
using tessavane::Status;

namespace {

// Frames decoded before a chunk's start and dropped (see the header).
constexpr double kLeadSeconds = 1;
// Read past a chunk's end, so that its last frame is decoded as a
// continuous decode would.
constexpr double kTrailSeconds = 1;

bool whole(double v) { return std::fabs(v - std::round(v)) < 1e-6; }

// Thrown through decode_media by a sink once the decode is stopped: the
// FFmpeg is killed as decode_media unwinds.
struct Stopped {};

// Hands the frames of all chunks on in time order. The chunk in front (the
// head) passes its frames straight on; a later chunk's frames are copied and
// held, up to a bound in bytes (its decoder then waits), until the chunks
// before it are done. Whichever decoder finds the head done and the next
// chunk's frames held passes them on. Thread-safe; the sinks are called by
// one thread at a time.
class InOrder {
 public:
  InOrder(size_t chunks, size_t held_bytes, VideoSink* first, VideoSink* second,
          const std::function<void(double)>& on_time)
      : bound_(held_bytes), sinks_{first, second}, on_time_(on_time), held_(chunks), finished_(chunks, false) {}

  // A frame of `chunk` for sink `stream` (0 the first size, 1 the second).
  // Throws Stopped once stop() was called.
  void push(size_t chunk, int stream, const VideoFrame& frame) {
    std::unique_lock<std::mutex> lock(mu_);
    const size_t bytes = static_cast<size_t>(frame.width) * frame.height;
    for (;;) {
      if (stopped_) throw Stopped{};
      if (chunk == head_) break;
      if (held_bytes_ == 0 || held_bytes_ + bytes <= bound_) {
        Held h{stream, frame, std::vector<uint8_t>(frame.grey, frame.grey + bytes)};
        held_[chunk].push_back(std::move(h));
        held_bytes_ += bytes;
        return;
      }
      cv_.wait(lock);
    }
    pass_held(chunk, lock);
    lock.unlock();
    deliver(stream, frame);
  }

  // `chunk` has given all its frames.
  void finish(size_t chunk) {
    std::unique_lock<std::mutex> lock(mu_);
    finished_[chunk] = true;
    if (chunk != head_) return;  // passed on by the decoder that finishes the head
    while (head_ < held_.size() && finished_[head_]) {
      pass_held(head_, lock);
      ++head_;
      cv_.notify_all();
    }
  }

  // Waits until the chunks before `chunk` are done. Throws Stopped once
  // stop() was called.
  void wait_for_turn(size_t chunk) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return stopped_ || head_ >= chunk; });
    if (stopped_) throw Stopped{};
  }

  // Wakes the waiting decoders; every push from now on throws Stopped.
  void stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  struct Held {
    int stream;
    VideoFrame frame;
    std::vector<uint8_t> grey;
  };

  void deliver(int stream, const VideoFrame& frame) {
    sinks_[stream]->push(frame);
    if (stream == 0 && on_time_) on_time_(frame.time);
  }

  // Passes on the frames held for `chunk` (the head), unlocking while each
  // is pushed: only this thread takes from that chunk meanwhile.
  void pass_held(size_t chunk, std::unique_lock<std::mutex>& lock) {
    while (!held_[chunk].empty()) {
      if (stopped_) throw Stopped{};
      Held h = std::move(held_[chunk].front());
      held_[chunk].pop_front();
      held_bytes_ -= h.grey.size();
      cv_.notify_all();
      lock.unlock();
      h.frame.grey = h.grey.data();
      deliver(h.stream, h.frame);
      lock.lock();
    }
  }

  const size_t bound_;
  VideoSink* const sinks_[2];
  const std::function<void(double)>& on_time_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::deque<Held>> held_;
  std::vector<bool> finished_;
  size_t head_ = 0;
  size_t held_bytes_ = 0;
  bool stopped_ = false;
};

// One chunk's frames from its FFmpeg: drops the lead and what follows the
// chunk's end, numbers the rest from the chunk's start.
class ChunkFrames : public VideoSink {
 public:
  ChunkFrames(InOrder& out, size_t chunk, int stream, int64_t first, int64_t lead, int64_t count, double fps)
      : out_(out), chunk_(chunk), stream_(stream), first_(first), lead_(lead), count_(count), fps_(fps) {}
  void push(const VideoFrame& f) override {
    const int64_t k = f.index - lead_;
    if (k < 0 || (count_ > 0 && k >= count_)) return;
    VideoFrame g = f;
    g.index = first_ + k;
    g.time = static_cast<double>(g.index) / fps_;
    out_.push(chunk_, stream_, g);
    ++passed_;
  }
  int64_t passed() const { return passed_; }

 private:
  InOrder& out_;
  size_t chunk_;
  int stream_;
  int64_t first_, lead_, count_;
  double fps_;
  int64_t passed_ = 0;
};

// What became of one chunk.
struct ChunkResult {
  Status status;
  int64_t frames = 0;    // passed on
  int64_t expected = 0;  // 0 for the last chunk
};

}  // namespace

std::vector<Chunk> plan_chunks(double duration, double fps, double max_seconds, double min_seconds) {
  if (!(duration > 0) || !(fps > 0) || !(max_seconds > 0)) return {};
  int n = std::max(2, static_cast<int>(std::ceil(duration / max_seconds)));
  n += n % 2;
  double length = std::ceil(duration / n);
  while (length < min_seconds && n > 2) {
    n -= 2;
    length = std::ceil(duration / n);
  }
  if (length < min_seconds) return {};
  while (!whole(length * fps)) {
    if (++length >= duration) return {};
  }
  std::vector<Chunk> chunks;
  for (int k = 0; k < n && k * length < duration; ++k) chunks.push_back({k * length, length});
  if (chunks.size() < 2) return {};
  chunks.back().length = 0;
  return chunks;
}

double chunk_seconds_for(const DecodeOptions& o, const VideoOutput& also, const ChunkedOptions& c) {
  double frame = static_cast<double>(o.width) * o.height;
  if (also.on()) frame += static_cast<double>(also.width) * also.height / std::max(1, also.every);
  const double per_second = frame * o.video_fps;
  if (!(per_second > 0)) return c.max_chunk_seconds;
  return std::min(c.max_chunk_seconds, std::floor(static_cast<double>(c.held_bytes) / per_second));
}

Status decode_picture_in_chunks(const std::string& ffmpeg, const std::string& path, const MediaInfo& info,
                                const DecodeOptions& o, const std::vector<Chunk>& chunks, const ChunkedOptions& c,
                                VideoSink* video, const std::function<void(double)>& on_time,
                                const VideoOutput& also) {
  const bool second = also.on();
  InOrder in_order(chunks.size(), c.held_bytes, video, second ? also.sink : nullptr, on_time);
  std::vector<ChunkResult> results(chunks.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mu;
  std::optional<size_t> failure;  // the earliest chunk that failed
  std::exception_ptr error;
  auto fail = [&](size_t k, std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(failure_mu);
      if (!failure || k < *failure) {
        failure = k;
        error = e;
      }
    }
    failed = true;
    in_order.stop();
  };

  auto decode_chunk = [&](size_t k) {
    const Chunk& chunk = chunks[k];
    const double lead = std::min(kLeadSeconds, chunk.start);
    DecodeOptions co = o;
    co.threads = 1;
    co.start_seconds = chunk.start - lead;
    co.max_seconds = chunk.length > 0 ? lead + chunk.length + kTrailSeconds : 0;
    const int64_t first = std::llround(chunk.start * o.video_fps);
    const int64_t lead_frames = std::llround(lead * o.video_fps);
    // The chunk's FFmpeg numbers its frames from the lead's first.
    VideoOutput chunk_also = also;
    chunk_also.phase = also.phase + first - lead_frames;
    ChunkResult& r = results[k];
    r.expected = chunk.length > 0 ? std::llround(chunk.length * o.video_fps) : 0;
    ChunkFrames pictures(in_order, k, 0, first, lead_frames, r.expected, o.video_fps);
    ChunkFrames seconds(in_order, k, 1, first, lead_frames, r.expected, o.video_fps);
    chunk_also.sink = &seconds;
    r.status = decode_media(ffmpeg, path, info, co, &pictures, nullptr, {}, second ? chunk_also : VideoOutput{});
    r.frames = pictures.passed();
    if (!r.status && r.frames == 0) {
      // Past the end of a picture shorter than the probed duration, when a
      // chunk before this one ended early.
      in_order.wait_for_turn(k);
      bool ended = false;
      for (size_t j = 0; j < k; ++j) ended = ended || (results[j].frames < results[j].expected);
      if (ended) r.status = {};
    }
    if (!r.status) return fail(k, nullptr);
    in_order.finish(k);
  };
  auto work = [&] {
    size_t k = 0;
    try {
      while (!failed && (k = next++) < chunks.size()) decode_chunk(k);
    } catch (const Stopped&) {
    } catch (...) {
      fail(k, std::current_exception());
    }
  };
  std::vector<std::thread> decoders;
  for (int t = 1; t < std::max(1, c.decoders); ++t) decoders.emplace_back(work);
  work();
  for (std::thread& t : decoders) t.join();
  if (error) std::rethrow_exception(error);
  if (failure) return results[*failure].status;
  return {};
}

namespace {

// The sound's FFmpeg is kept at most this far ahead of the picture: what it
// decodes is held until the matchers start (HeldAudioSink), as the picture
// is, and before the picture was decoded apart from it the two went at one
// pace.
constexpr double kSoundAheadSeconds = 10;

// How far the picture has come, for the sound to wait on. Thread-safe.
class Pace {
 public:
  void reach(double t) {
    std::lock_guard<std::mutex> lock(mu_);
    reached_ = std::max(reached_, t);
    cv_.notify_all();
  }
  // No more picture: nothing waits from now on.
  void end() { reach(HUGE_VAL); }
  void wait_for(double t) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return reached_ >= t; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  double reached_ = 0;
};

// Tells `pace` the time of each frame passed on.
class PacingPicture : public VideoSink {
 public:
  PacingPicture(VideoSink& next, Pace& pace) : next_(next), pace_(pace) {}
  void push(const VideoFrame& f) override {
    next_.push(f);
    pace_.reach(f.time);
  }

 private:
  VideoSink& next_;
  Pace& pace_;
};

// Passes sound on no further than kSoundAheadSeconds ahead of the picture;
// once `stop` is set throws Stopped (ends decode_media).
class PacedSound : public AudioSink {
 public:
  PacedSound(AudioSink& next, Pace& pace, const std::atomic<bool>& stop) : next_(next), pace_(pace), stop_(stop) {}
  void push(const AudioChunk& c) override {
    pace_.wait_for(static_cast<double>(c.first_sample) / c.sample_rate - kSoundAheadSeconds);
    if (stop_) throw Stopped{};
    next_.push(c);
  }

 private:
  AudioSink& next_;
  Pace& pace_;
  const std::atomic<bool>& stop_;
};

}  // namespace

Status decode_broadcast(const std::string& ffmpeg, const std::string& path, const MediaInfo& info,
                        const DecodeOptions& o, const ChunkedOptions& c, VideoSink* video, AudioSink* audio,
                        const std::function<void(double)>& on_time, const VideoOutput& also) {
  std::vector<Chunk> chunks;
  if (video && info.has_video && o.video_fps > 0 && !info.still_image && o.start_seconds <= 0 &&
      o.max_seconds <= 0) {
    chunks = plan_chunks(info.duration, o.video_fps, chunk_seconds_for(o, also, c), c.min_chunk_seconds);
  }
  if (chunks.empty()) return decode_media(ffmpeg, path, info, o, video, audio, on_time, also);

  const bool listen = audio && o.sample_rate > 0 && info.has_audio;
  Pace pace;
  PacingPicture paced_video(*video, pace);
  std::optional<PacingPicture> paced_second;
  VideoOutput paced_also = also;
  if (also.sink) {
    paced_second.emplace(*also.sink, pace);
    paced_also.sink = &*paced_second;
  }
  std::atomic<bool> stop_sound{false};
  Status heard;
  std::exception_ptr sound_error;
  std::thread sound;
  if (listen) {
    sound = std::thread([&] {
      PacedSound to(*audio, pace, stop_sound);
      DecodeOptions so = o;
      so.threads = 1;
      try {
        heard = decode_media(ffmpeg, path, info, so, nullptr, &to, {});
      } catch (const Stopped&) {
      } catch (...) {
        sound_error = std::current_exception();
      }
    });
  }
  Status seen;
  std::exception_ptr picture_error;
  try {
    seen = decode_picture_in_chunks(ffmpeg, path, info, o, chunks, c, &paced_video, on_time, paced_also);
  } catch (...) {
    picture_error = std::current_exception();
  }
  if (!seen || picture_error) stop_sound = true;
  pace.end();
  if (listen) sound.join();
  if (picture_error) std::rethrow_exception(picture_error);
  if (!seen) return seen;
  if (sound_error) std::rethrow_exception(sound_error);
  return heard;
}

}  // namespace quellary
