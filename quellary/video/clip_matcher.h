// Finds video assets in a stream of broadcast frames.
//
// Each pushed frame is cut to its picture area (bars removed), hashed as it
// is and mirrored, and looked up in the ClipIndex. Every hit votes for an
// alignment (asset, broadcast frame - asset frame); at the end, alignments
// that many nearby frames agree on become detections, whose ends are then
// pushed outwards frame by frame as long as the picture keeps matching the
// aligned asset frame. Flat frames are never evidence.
//
// Cut-outs the index does not hold (a crop of any size and position): once a
// second, a picture that no indexed hash explains (and that is not the
// picture the last failed registration was tried on) is registered against the
// assets' key frames (video/registration.h). A registered cut-out is hashed
// for every frame of its asset and compared with the broadcast pictures
// around the registration at the alignments near the one found; those
// comparisons vote like index hits, so a registration only proposes and the
// hashes confirm.
//
// Push frames from one thread, in order, at the index's sample rate; then
// call finish() once on the same thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/detection.h"
#include "core/media.h"
#include "video/clip_index.h"
#include "video/registration.h"

namespace quellary {

struct ClipMatcherOptions {
  int max_distance = 70;     // a hit: Hamming distance at most this
  int extend_distance = 80;  // extending a detection's ends
  int hits_per_asset = 12;   // per frame, the best hits of each asset kept
  int min_frames = 4;        // frames that must agree on an alignment
  double max_gap = 2.0;      // seconds without a hit that end a detection
  double aspect = 16.0 / 9.0;  // display aspect of the broadcast frames
  int register_every = 5;      // samples between registration attempts
  int explained_distance = 50;  // a picture this close to an indexed hash
                                // needs no registration
  // A picture this close to the last one registration failed on (the same
  // studio shot a second later) is tried again only after register_retry
  // samples: a failed registration mostly fails again on the same picture.
  int same_picture_distance = 40;
  int register_retry = 15;
};

// What the matcher did, for --verbose.
struct ClipMatcherStats {
  int64_t registrations_tried = 0;
  int64_t registrations_found = 0;
};

class ClipMatcher : public VideoSink {
 public:
  // `index` must outlive the matcher and be complete before the first push().
  ClipMatcher(const ClipIndex& index, ClipMatcherOptions options = {});

  void push(const VideoFrame& frame) override;

  // The detections of the whole stream.
  Detections finish();

  const ClipMatcherStats& stats() const { return stats_; }

 private:
  struct Sample {
    Hash256 plain, mirrored;  // the picture area, when `whole`
    std::vector<std::pair<Hash256, Hash256>> insets;  // pictures inside
    bool whole = false;
    bool good = false;
  };
  struct Vote {
    int asset;
    int frame;      // broadcast sample
    int offset;     // broadcast sample - asset sample
    int distance;
  };
  // A registered cut-out: its hash in every frame of the asset.
  struct Cutout {
    int asset;
    Rect area;
    std::vector<Hash256> hashes;  // per asset frame
    std::vector<bool> good;       // per asset frame: not flat
    std::vector<int> offsets;  // alignments it has voted on
  };
  struct Registered {
    int sample;
    Registration where;
  };
  void extend(int asset, int offset, int& first, int& last) const;
  int aligned_distance(int asset, int sample, int offset) const;
  int cutout_distance(const Cutout& c, int frame, int sample) const;
  void confirm(const Registered& r);


  const ClipIndex& index_;
  ClipMatcherOptions options_;
  std::vector<Sample> samples_;
  std::vector<Vote> votes_;
  std::vector<ClipHit> scratch_;
  std::unique_ptr<Registrar> registrar_;
  std::vector<Registered> registered_;
  std::vector<Cutout> cutouts_;
  // The picture of the last registration that found nothing, and its sample
  // (-1: none since the last success).
  Hash256 failed_picture_;
  int failed_sample_ = -1;
  ClipMatcherStats stats_;
};

}  // namespace quellary
