// The hashes of every video asset, sampled at a fixed rate, each frame hashed
// as a whole and as the cut-outs a broadcast typically shows of it (another
// aspect ratio, zoomed in). For cut-outs of any other size and position the
// index also keeps the local features of key frames (a few per second, for
// the Registrar) and a small copy of every frame (to hash a registered
// cut-out). Built once before the broadcast is scanned, then read-only:
// the const members may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/media.h"
#include "video/frame_hash.h"
#include "video/registration.h"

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

  // What the index keeps of one asset frame: made by prepare() (the costly
  // part: hashes, features, small copy) on any thread, stored by add().
  struct PreparedFrame {
    std::vector<Hash256> hashes;   // the good cut-outs
    std::vector<uint8_t> picture;  // small copy
    int width = 0, height = 0;     // of the frame
    Features features;             // key frames only (frame.index % 3 == 0)
  };
  // `aspect`: the asset's display aspect ratio (the frame may be stretched
  // to the decoder's fixed size); `variants`: the cut-outs to hash instead
  // of clip_variants(). Pure.
  static PreparedFrame prepare(const VideoFrame& frame, double aspect, const std::vector<Variant>* variants = nullptr);

  // Adds the next sampled frame of `asset` (frames of one asset in order).
  void add(int asset, PreparedFrame frame);
  void add_frame(int asset, const VideoFrame& frame, double aspect, const std::vector<Variant>* variants = nullptr) {
    add(asset, prepare(frame, aspect, variants));
  }

  // Every indexed hash within `max_distance` of `hash`, appended to `out`
  // (in no particular order).
  void query(const Hash256& hash, int max_distance, std::vector<ClipHit>& out) const {
    query(&hash, 1, max_distance, out);
  }
  // The same for `count` hashes at once: a hash near several of them is
  // appended once for each.
  void query(const Hash256* hashes, int count, int max_distance, std::vector<ClipHit>& out) const;

  // The smallest distance between `hash` and any cut-out of frame `frame` of
  // `asset`; 256 when the frame does not exist or is flat.
  int distance_to(int asset, int frame, const Hash256& hash) const;

  int frames_of(int asset) const;
  size_t size() const { return hashes_.size(); }

  // Hash of `area` (in the pixels of the frames that were added) of frame
  // `frame` of `asset`, taken from its small copy; quality 0 when the frame
  // does not exist.
  FrameHash hash_cutout(int asset, int frame, const Rect& area) const;

  // The key frames' features, for a Registrar.
  const std::vector<Registrar::KeyFrame>& key_frames() const { return key_frames_; }

 private:
  struct Entry {
    int32_t asset;
    int32_t frame;
  };
  struct AssetFrames {
    std::vector<std::vector<Hash256>> frames;  // per frame: the good cut-outs
    std::vector<std::vector<uint8_t>> pictures;  // per frame: small copy
    int width = 0, height = 0;                   // of the added frames
    std::vector<uint32_t> open_groups;  // the newest groups, which new hashes may join
  };
  // Hashes of one asset within `radius` of `centre` (the first of them).
  struct Group {
    Hash256 centre;
    int radius = 0;
    std::vector<uint32_t> members;  // into hashes_
  };
  double rate_;
  std::vector<Hash256> hashes_;  // every good cut-out
  std::vector<Entry> entries_;   // parallel to hashes_
  std::vector<Group> groups_;
  std::vector<AssetFrames> assets_;
  std::vector<Registrar::KeyFrame> key_frames_;
};

}  // namespace quellary
