/*
 * Runs the decoder on one thread while bounded queues carry its frames and sound to the matchers,
 * with gates holding back work that needs an index not yet built. Frames block at a shut gate, so
 * their queue fills and then stalls the decoder; sound is analysed meanwhile and matched later.
 * The decoding thread leaves its result in plain members, which finish() reads only after joining
 * it. Gates therefore have to open before any join.
 */
#include "scan/broadcast_pass.h"

#include <algorithm>

#include "core/chunked_decode.h"

namespace quellary {

namespace {

// Decoded broadcast frames held back while the asset indexes are built.
constexpr size_t kHeldBroadcastBytes = size_t(128) << 20;
// The same for the photo matcher: less, the photos being indexed first.
constexpr size_t kHeldPhotoFrameBytes = size_t(64) << 20;

// Time in seconds at which the chunk ends: first_sample 48000 plus 24000 samples at 48000 Hz gives
// 1.5. Without a sample rate it is -1, which passed() drops.
double end_of(const AudioChunk& chunk) {
  return chunk.sample_rate > 0
             ? static_cast<double>(chunk.first_sample + static_cast<int64_t>(chunk.count)) / chunk.sample_rate
             : -1;
}

// Reports the broadcast time reached as progress from 10 to 95 %.
std::function<void(double)> scanned(Reporter& reporter, double duration) {
  return [&reporter, duration](double t) {
    // At 900 s of 3600 s this gives 31.25 %. Times past the duration stay at 95, and an unknown
    // duration stays at 10.
    const double pct = duration > 0 ? 10 + 85 * std::min(1.0, t / duration) : 10;
    reporter.progress(pct, "scanning the broadcast", "broadcast");
  };
}

}  // namespace

void Gate::open() {
  {
    // Set under the mutex, so that a waiter between testing the flag and going to sleep cannot
    // miss the notification.
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::is_open() {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

void Gate::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return open_; });
}

void HeldVideoSink::push(const VideoFrame& frame) {
  gate_.wait();
  next_.push(frame);
  if (on_passed_) on_passed_(frame.time);
}

void HeldAudioSink::push(const AudioChunk& chunk) {
  if (!gate_.is_open()) {
    next_.listen(chunk);
    waiting_ = true;
    // Kept for flush(), which has no chunk to take the time from.
    reached_ = end_of(chunk);
    return;
  }
  next_.push(chunk);
  waiting_ = false;
  passed(end_of(chunk));
}

// Needed when the last chunk came before the gate opened: no later push() would then match what
// was listened to.
void HeldAudioSink::flush() {
  if (!waiting_) return;
  next_.push(nullptr, 0);
  waiting_ = false;
  passed(reached_);
}

void HeldAudioSink::passed(double t) {
  if (on_passed_ && t >= 0) on_passed_(t);
}

BroadcastPass::BroadcastPass(const ScanPlan& plan, const std::string& path, Matchers matchers, Reporter& reporter,
                             CpuTimes* times)
    : plan_(plan),
      path_(path),
      timed_clips_(matchers.clips, &times->clips),
      held_clips_(indexed_, timed_clips_,
                  scanned(reporter, plan.broadcast.duration)),
      to_clips_(held_clips_, kHeldBroadcastBytes / (static_cast<size_t>(kFrameWidth) * kFrameHeight)),
      held_sounds_(indexed_, matchers.sounds,
                   plan.watch ? std::function<void(double)>()
                              : scanned(reporter, plan.broadcast.duration)),
      timed_sounds_(held_sounds_, &times->sounds),
      to_sounds_(timed_sounds_, 256),
      sound_seconds_(&times->sounds),
      timed_photos_(matchers.photos, &times->photos),
      held_photos_(photos_indexed_, timed_photos_, {}),
      // A look's large frame and the small frames up to the next look.
      to_photos_(held_photos_, kHeldPhotoFrameBytes /
                                   (static_cast<size_t>(kPhotoFrameWidth) * kPhotoFrameHeight +
                                    static_cast<size_t>(matchers.photo_step - 1) * kFrameWidth * kFrameHeight) *
                                   matchers.photo_step),
      photo_frames_(to_photos_, matchers.photo_step),
      to_clips_and_photos_(to_clips_, photo_frames_.small()),
      photo_step_(matchers.photo_step) {
  thread_ = std::thread([this] { decode(); });
}

BroadcastPass::~BroadcastPass() {
  // A worker may be waiting at either gate with the decoder blocked on its full queue; joining
  // first could hang.
  photos_indexed_.open();
  indexed_.open();
  if (thread_.joinable()) thread_.join();
}

void BroadcastPass::decode() {
  const bool photos = plan_.look_for_photos;
  try {
    VideoSink* video = !plan_.watch ? nullptr : photos ? static_cast<VideoSink*>(&to_clips_and_photos_) : &to_clips_;
    const VideoOutput looks =
        photos ? VideoOutput{kPhotoFrameWidth, kPhotoFrameHeight, photo_step_, 0, &photo_frames_.large()}
               : VideoOutput{};
    decoded_ = decode_broadcast(plan_.ffmpeg, path_, plan_.broadcast, decode_options(plan_.watch, plan_.listen),
                                ChunkedOptions{}, video, plan_.listen ? &to_sounds_ : nullptr, {}, looks);
    if (photos) photo_frames_.flush();
  } catch (...) {
    error_ = std::current_exception();
  }
  // Atomic, unlike decoded_ and error_, because it may be read while the decoder still runs.
  if (!decoded_ || error_) failed_ = true;
}

tessavane::Status BroadcastPass::finish() {
  indexed_.open();
  thread_.join();
  to_clips_.close();
  to_sounds_.close();
  // Only after the sound queue has closed, so no push() runs beside it. It bypasses timed_sounds_,
  // hence the explicit timing.
  timed(sound_seconds_, [&] { held_sounds_.flush(); });
  to_photos_.close();
  if (error_) std::rethrow_exception(error_);
  return decoded_;
}

}  // namespace quellary
