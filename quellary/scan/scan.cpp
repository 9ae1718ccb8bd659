/*
 * Drives one scan from manifest to result blocks. The plan decides what is decoded; the broadcast
 * and photo passes are then started before the other assets are indexed, and all of them meet in
 * the three indexes that the matchers refer to. Once both passes have ended, the matchers are
 * finished and their findings combined and resolved.
 */
#include "scan/scan.h"

#include <opencv2/core/utility.hpp>

#include "audio/landmark_cache.h"
#include "scan/asset_pass.h"
#include "scan/broadcast_pass.h"
#include "scan/combine.h"
#include "scan/plan.h"
#include "scan/report.h"
#include "scan/resolve.h"

namespace quellary {

using tessavane::make_error;
using tessavane::Result;

Result<std::vector<Block>> run_scan(const ScanOptions& options, Reporter& reporter,
                                    std::vector<Skipped>* skipped) {
  // The record of skipped assets lives outside this function, so it is cleared before planning can
  // add to it.
  forget_skipped();
  reporter.progress(0, "reading the manifest", "start");
  // The decoders and matchers already keep the cores busy: OpenCV's own
  // worker threads would only compete with them.
  cv::setNumThreads(1);
  const DecodeCache cache(options.cache_dir);
  auto planned = plan_scan(options, cache);
  if (!planned) return make_error(planned.error());
  const ScanPlan& plan = *planned;

  ClipIndex clip_index(kVideoRate);
  audio::AudioIndex sound_index;
  photo::PhotoIndex photo_index;
  ClipMatcherOptions clip_options;
  // An aspect of zero or less means none is known, and the matcher's default stays.
  if (plan.broadcast.aspect > 0) clip_options.aspect = plan.broadcast.aspect;
  ClipMatcher clips(clip_index, clip_options);
  audio::AudioMatcher sounds(sound_index);
  const photo::PhotoMatcherOptions photo_options;
  photo::PhotoMatcher photos(photo_index, photo_options);
  CpuTimes times;
  {
    // Declared before photo_pass, whose callback holds a reference to it, so it is also destroyed
    // after it.
    BroadcastPass broadcast(plan, options.broadcast, {clips, sounds, photos, photo_options.step}, reporter, &times);
    PhotoPass photo_pass(plan, broadcast.failed(), photo_index, [&broadcast] { broadcast.photos_indexed(); });
    index_assets(plan, cache, audio::LandmarkCache(options.cache_dir), broadcast.failed(), clip_index, sound_index,
                 reporter);
    const tessavane::Status decoded = broadcast.finish();
    // Joined before the decode status is looked at, so the photo thread has ended on the error
    // path too.
    photo_pass.join();
    if (!decoded) return make_error("cannot decode the broadcast: " + decoded.error());
  }

  reporter.progress(96, "matching", "match");
  Findings found;
  // The finish calls add to the same counters as the pushes, which is sound only because the
  // passes are over.
  found.pictures = timed(&times.clips, [&] { return clips.finish(); });
  found.heard = timed(&times.sounds, [&] { return sounds.finish(); });
  found.photos = timed(&times.photos, [&] { return photos.finish(); });
  const Combined combined = combine(found, plan.assets, sound_index);
  if (options.verbose) {
    report_detections(plan, found, combined, sound_index);
    report_costs(clips, photos, sounds, times);
  }
  // Reached only on success: the earlier error returns leave the caller's list untouched.
  if (skipped) *skipped = skipped_in_order(plan.assets);
  return resolve(combined.detections, plan.assets);
}

}  // namespace quellary
