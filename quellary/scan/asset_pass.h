// The asset pass: every asset decoded once (or replayed from what an
// earlier scan kept) and indexed for its matcher. Video clips and recordings
// go through FFmpegs side by side, a batch of files each, picture and sound
// together: their frames into the clip index, their sound into the audio
// index. Photos are read apart, on a thread of their own (PhotoPass), and
// are indexed first: they are quick.
//
// An asset that cannot be decoded is named on standard error and left out;
// the pass itself does not fail.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "audio/audio_index.h"
#include "audio/landmark_cache.h"
#include "core/decode_cache.h"
#include "photo/photo_index.h"
#include "scan/plan.h"
#include "scan/protocol.h"
#include "video/clip_index.h"

namespace quellary {

// Decodes plan.jobs, plan.decoders batches at a time, into `clips` and
// `sounds` (both built on return; the sounds in manifest order). An asset
// decoded by an earlier scan is replayed from `cache`, a recording whose
// landmarks are kept is not read at all. Reports progress from 0 to 10 %.
// Stops taking new batches once `stop` is set. Thread: the caller's, with
// FFmpegs and hashing threads of its own.
void index_assets(const ScanPlan& plan, const DecodeCache& cache, const audio::LandmarkCache& landmarks,
                  const std::atomic<bool>& stop, ClipIndex& clips, audio::AudioIndex& sounds, Reporter& reporter);

// Reads the plan's photos, plan.decoders at a time, into `photos` (built on
// return, in manifest order). Stops taking new photos once `stop` is set.
void index_photos(const ScanPlan& plan, const std::atomic<bool>& stop, photo::PhotoIndex& photos);

// index_photos on a thread of its own, when the plan looks for photos;
// `done` is called on that thread when it ends, however it ends.
class PhotoPass {
 public:
  // `plan`, `stop` and `photos` must outlive the pass.
  PhotoPass(const ScanPlan& plan, const std::atomic<bool>& stop, photo::PhotoIndex& photos,
            std::function<void()> done);
  ~PhotoPass();  // joins the thread
  PhotoPass(const PhotoPass&) = delete;
  PhotoPass& operator=(const PhotoPass&) = delete;

  // Waits for the end; rethrows what index_photos threw.
  void join();

 private:
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace quellary
