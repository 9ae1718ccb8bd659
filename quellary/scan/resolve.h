// Turns the detections of every matcher into result blocks.
//
// 1. Detections of one asset that touch or overlap and agree on the
//    alignment (or overlap for most of their length) are one use: merged,
//    their support added. A clip used twice stays two blocks.
// 2. Pictures (video, photo) compete for the screen, recordings (audio) for
//    the sound: where detections of different assets of one kind overlap,
//    the best-supported one keeps the stretch and the others keep only what
//    lies outside it, when that is still long enough.
// 3. Weakly supported uses are dropped; times are rounded to whole seconds.
//    Each block carries where the use begins in the asset's file (clips and
//    recordings: the detection's start less its offset) and its support
//    per second as a score (at most 1).
#pragma once

#include <string>
#include <vector>

#include "core/detection.h"
#include "scan/manifest.h"
#include "scan/protocol.h"

namespace quellary {

struct ResolveOptions {
  double join_gap = 1.0;       // seconds between two pieces of one use
  double join_offset = 2.0;    // alignments that count as the same use
  double same_offset = 0.4;    // alignments that count as identical
  double min_score = 1.0;      // support needed for a block
  double min_density = 0.25;   // pictures: support per second of the block
  double min_length = 1.0;     // seconds left after losing a contest
};

// `assets`: the manifest's assets, indexed by Detection::asset.
std::vector<Block> resolve(const Detections& detections, const std::vector<ManifestAsset>& assets,
                           const ResolveOptions& options = {});

// The same, before rounding: the kept detections sorted by start.
Detections resolve_detections(const Detections& detections, const std::vector<ManifestAsset>& assets,
                              const ResolveOptions& options = {});

}  // namespace quellary
