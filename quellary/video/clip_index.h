// The hashes of every video asset, sampled at a fixed rate, each frame hashed
// as a whole and as the cut-outs a broadcast typically shows of it (another
// aspect ratio, zoomed in, cropped off-centre). Built once before the
// broadcast is scanned, then read-only: query() may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/media.h"
#include "video/frame_hash.h"

namespace quellary {

// A cut-out of an asset frame, as fractions of its picture area.
struct Variant {
  double x0, y0, x1, y1;
};

// The cut-outs hashed for an asset whose picture has `aspect` (width/height).
std::vector<Variant> clip_variants(double aspect);

struct ClipHit {
  int asset = 0;
  int frame = 0;  // sample number within the asset
  int distance = 0;
};

class ClipIndex {
 public:
  // `rate`: samples per second of the asset frames that will be added.
  explicit ClipIndex(double rate) : rate_(rate) {}

  double rate() const { return rate_; }

  // Adds the next sampled frame of `asset` (frames of one asset in order).
  // `aspect`: the asset's display aspect ratio (the frame may be stretched
  // to the decoder's fixed size).
  void add_frame(int asset, const VideoFrame& frame, double aspect, const std::vector<Variant>* variants = nullptr);

  // Every indexed hash within `max_distance` of `hash`.
  void query(const Hash256& hash, int max_distance, std::vector<ClipHit>& out) const;

  // The smallest distance between `hash` and any cut-out of frame `frame` of
  // `asset`; 256 when the frame does not exist or is flat.
  int distance_to(int asset, int frame, const Hash256& hash) const;

  int frames_of(int asset) const;
  size_t size() const { return hashes_.size(); }

 private:
  struct Entry {
    int32_t asset;
    int32_t frame;
  };
  struct AssetFrames {
    std::vector<std::vector<Hash256>> frames;  // per frame: the good cut-outs
  };
  double rate_;
  std::vector<Hash256> hashes_;  // every good cut-out, for the linear scan
  std::vector<Entry> entries_;   // parallel to hashes_
  std::vector<AssetFrames> assets_;
};

}  // namespace quellary
