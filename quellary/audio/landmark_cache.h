// Landmarks of assets' sound kept on disk between scans. Analysing an
// asset's sound costs about as much CPU as matching the same length of
// broadcast, so a scan with many recordings would spend more on its index
// than on matching.
//
// An entry is found by the content of the sound (a checksum of its samples
// and their number), not by the file it came from: the same samples always
// give the same landmarks, whichever file, decode or cache they came from.
// The checksum is the one the decode cache keeps of a decode of sound alone,
// so that a rescan of recordings finds their landmarks without reading them.
// It also names the analysis it came from (landmark_settings()); an entry of
// another analysis, or one that cannot be read whole and intact, is a miss
// and is replaced. Entries are written to a temporary file and renamed into
// place, so that scans sharing the cache see a whole entry or none. Failures
// are never reported: an entry that cannot be written is not there next
// time.
//
// Thread-safe: read-only after construction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/audio_matcher.h"

namespace quellary::audio {

class LandmarkCache {
 public:
  // `dir` is created when the first entry is written; empty: no cache.
  explicit LandmarkCache(std::string dir) : dir_(std::move(dir)) {}

  // What AudioIndex::analyse(samples, count) gives, with the landmarks from
  // the cache when it holds them for exactly these samples.
  AudioIndex::Sound analyse(const float* samples, size_t count) const;

  // The cached landmarks of these samples; nothing on a miss.
  std::optional<std::vector<Landmark>> find(const float* samples, size_t count) const;
  // The same for `count` samples whose checksum(0, samples, bytes)
  // (core/checksum.h) is `content`, as DecodeCache::kept_sound gives them:
  // the samples need not be read.
  std::optional<std::vector<Landmark>> find(uint64_t content, size_t count) const;
  // Keeps `landmarks` as those of these samples.
  void keep(const float* samples, size_t count, const std::vector<Landmark>& landmarks) const;

 private:
  std::string dir_;
};

}  // namespace quellary::audio
