// Registration of cut-outs: where in which asset frame a broadcast picture
// lies when it shows a part of an asset frame of any size and position
// (cropped, zoomed, reframed), which fixed cut-outs cannot cover.
//
// Pictures are described by local features (ORB keypoints and their binary
// descriptors, OpenCV) in square-pixel coordinates, so that a clip stretched
// to the decoder's fixed frame size and shown in its own aspect ratio still
// differs from its asset by a scale and a shift only. A Registrar holds the
// features of the assets' key frames (a few per second) in a hashing index
// (locality-sensitive: tables keyed by fixed subsets of the descriptor bits;
// crowded buckets, from repeated texture, are ignored); locate() matches a broadcast picture's features against it,
// lets the matches vote for key frames and fits a similarity transform
// (scale + shift) to the best ones with RANSAC. The result is the rectangle
// of the asset frame that the broadcast picture shows: a proposal, to be
// confirmed with the frame hashes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "video/frame_hash.h"

namespace quellary {

// Local features of the picture area of a grey frame.
struct Features {
  std::vector<cv::Point2f> points;  // square-pixel coordinates: x * x_scale, y
  cv::Mat descriptors;              // one row of 32 bytes per point
  double x_scale = 1;               // frame pixels to square pixels, along x
};

// Features of `content` (a rectangle of the frame, bars removed) of a grey
// frame whose whole picture is shown with display aspect `aspect`. Pure;
// any thread. Few or none for flat pictures.
Features describe(const uint8_t* grey, int width, int height, const Rect& content, double aspect,
                  int max_features);

struct Registration {
  int asset = 0;
  int frame = 0;   // the asset key frame it was found in (sample number)
  Rect area;       // what the broadcast content shows, in that frame's pixels
  int inliers = 0;  // matched features that agree with the transform
};

class Registrar {
 public:
  struct KeyFrame {
    int asset = 0;
    int frame = 0;
    Features features;
    int width = 0, height = 0;  // of the asset frame, pixels
  };

  // Indexes `key_frames` (taken over). Cheap when there are none.
  explicit Registrar(std::vector<KeyFrame> key_frames);
  ~Registrar();
  Registrar(const Registrar&) = delete;
  Registrar& operator=(const Registrar&) = delete;

  // The asset cut-out that `picture` (features of the broadcast content
  // `content`, in the broadcast frame's pixels) shows, if a key frame agrees
  // on a scale-and-shift transform with enough features. Only cut-outs that
  // are at most as large as the asset frame (a crop or zoom, not a picture
  // shrunk into the frame) are reported. Not thread-safe: one caller.
  std::optional<Registration> locate(const Features& picture, const Rect& content);

  bool empty() const { return key_frames_.empty(); }

 private:
  struct Table {
    std::array<uint8_t, 16> bits;  // descriptor bits forming the key
    std::vector<uint32_t> start;   // key -> first entry in rows (65536 + 1)
    std::vector<uint32_t> rows;
  };
  uint32_t key(const uint8_t* descriptor, const Table& t) const;

  // A descriptor's match in a key frame: broadcast point, key frame point,
  // distance.
  struct Match {
    int q, p, d;
  };

  std::vector<KeyFrame> key_frames_;
  // A descriptor row, 32-byte aligned: one cache line holds it whole.
  struct alignas(32) Descriptor {
    std::array<uint64_t, 4> words;
  };
  std::vector<Descriptor> descriptors_;  // all key frames' rows, copied side by side
  std::vector<int> owner_;    // row -> key frame
  std::vector<int> point_;    // row -> point within its key frame
  std::vector<Table> tables_;
  std::vector<uint32_t> seen_;  // row -> last query that looked at it
  uint32_t query_ = 0;
  // locate()'s matches per key frame, and the key frames that have any.
  std::vector<std::vector<Match>> by_key_;
  std::vector<int> touched_;
  // locate()'s scratch: per descriptor and table, the bucket's rows (begin,
  // end); the rows of the descriptor compared and of the next kAhead - 1,
  // whose descriptors are being fetched.
  static constexpr int kAhead = 3;
  std::vector<std::pair<uint32_t, uint32_t>> buckets_;
  std::array<std::vector<uint32_t>, kAhead> candidates_;
};

}  // namespace quellary
