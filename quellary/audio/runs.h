// The audio matcher's run finding: the hits the filter kept (hit_filter.h)
// become detections. A recording that is heard gives many hits with one
// offset (+-1 frame) close together in time; a run of at least
// MatchParams::min_hits such hits becomes a Detection from its first to its
// last hit, clamped to what the asset can cover. A recording used twice
// gives two runs; cut out and in again at another place gives two offsets.
// Where runs of different offsets or assets overlap, the stronger must lead
// by min_margin. Pure; thread-compatible.
#pragma once

#include <cstddef>
#include <vector>

#include "audio/audio_index.h"
#include "audio/hit_filter.h"
#include "core/detection.h"

namespace quellary::audio {

struct MatchParams {
  int min_hits = 10;            // aligned hits that start a run
  int offset_tolerance = 1;     // frames either way
  double max_gap_seconds = 2.5;  // a longer silence in the hits ends a run
  double min_seconds = 1.0;     // shorter runs are dropped
  double dense_seconds = 1.5;   // min_hits must fall within this long
  int min_bands = 8;            // 125-Hz bands the hits must spread over
  double min_margin = 1.8;      // hits over the best rival offset at the same time
};

// Runs down to half the evidence are kept as rivals of the strong ones: the
// fewest hits within the dense window that count for anything.
size_t rival_hits(const MatchParams& params);

// The detections of `hits` (any order), ordered by start; offset = broadcast
// time - asset time, score = seconds heard, weighted by how dense the
// evidence is.
std::vector<Detection> detections_from_hits(std::vector<Hit> hits, const AudioIndex& index,
                                            const MatchParams& params);

}  // namespace quellary::audio
