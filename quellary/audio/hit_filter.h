// The audio matcher's hit filter: drops the chance hits of the index's
// lookups as they come, so that what is kept for run finding stays small.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_index.h"

namespace quellary::audio {

// One posting found by a broadcast landmark: a vote for an alignment.
struct Hit {
  int32_t asset;
  int32_t offset;  // asset frame - broadcast frame
  int32_t frame;   // broadcast anchor frame
  int16_t span;    // frames to the pair's second peak
  int16_t bin;     // anchor peak's frequency bin
};

// Drops chance hits as they come. A recording that is heard gives many hits
// at one offset close together in time; a chance hit of a large index (almost
// every hit: each posting of every looked-up hash is one) has few neighbours.
// A hit is passed on when at least `partners` other hits of its asset lie
// within `frames` broadcast frames and `offsets` offsets of it, before or
// after it; it is decided once `frames` have passed after it (or at
// finish()). The matcher uses the dense window, twice the offset tolerance
// and one partner fewer than the hits a run needs even as a rival: every hit
// of a stretch that can count as evidence is kept (runs are found as from all
// hits), only sparser hits inside a run are lost, and only a few percent of
// the hits are kept.
// Memory: 4 bytes per frame of asset sound (16 ms) and the hits of the last
// `frames` (24 bytes each).
// Thread-compatible.
class HitFilter {
 public:
  // REQUIRES: index built and outliving the filter; partners >= 1;
  // 0 <= offsets <= 15.
  HitFilter(const AudioIndex& index, int frames, int offsets, int partners);
  ~HitFilter();
  HitFilter(const HitFilter&) = delete;
  HitFilter& operator=(const HitFilter&) = delete;

  // Appends to `kept` the hits (of earlier pushes, and of these once
  // `frames` have passed within them) that have their partners, each hit once.
  // A hit whose asset frame (offset + frame) lies outside its asset's sound
  // is passed over: no posting of the index gives one.
  // REQUIRES: hits in non-decreasing frame order, within and across pushes,
  // of assets in the index; finish() not yet called.
  void push(const std::vector<Hit>& hits, std::vector<Hit>* kept);
  // Ends the stream: appends the hits not yet decided that have their partners.
  void finish(std::vector<Hit>* kept);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quellary::audio
