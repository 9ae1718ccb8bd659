// Local features of the manifest's photos, and where a photo lies in a frame.
//
// A photo can be shown full screen (scaled and cropped to the frame's
// shape), with a slow pan and zoom over it, or smaller inside a graphic, with
// captions or a logo on top. Global hashes lose it as soon as it is cropped,
// so pictures are described by ORB keypoints (oriented FAST corners with
// binary descriptors) and a photo is placed in a frame by a RANSAC fit of a
// similarity transform (scale, shift, small rotation) between matched
// keypoints.
//
// PhotoIndex holds the photos' keypoints and an inverted index over 16-bit
// pieces of their descriptors, so that finding the few photos worth placing
// costs about the same with 100 photos as with 10.
//
// Thread: build the index on one thread; afterwards its const methods may be
// called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace quellary::photo {

struct Features {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;  // CV_8U, one 32-byte ORB descriptor per keypoint
};

// ORB keypoints of a grey picture, the strongest `max_features` (weak corners
// count), over a pyramid of `levels` scales 1.2 apart. REQUIRES: grey is
// CV_8UC1.
Features extract_features(const cv::Mat& grey, int max_features, int levels);

struct Photo {
  int asset = -1;    // index into the manifest's asset list
  cv::Mat grey;      // the picture as indexed (about the size it has full screen)
  Features features;
};

// Where a photo lies in a frame.
struct Placement {
  int asset = -1;
  int inliers = 0;      // keypoint pairs agreeing with the transform
  int matches = 0;      // keypoint pairs tried
  double scale = 0;     // frame pixels per photo pixel
  double area = 0;      // fraction of the frame the visible photo covers
  cv::Rect box;         // the visible photo, frame pixels
  double likeness = 0;  // correlation of photo and frame where the photo lies
};

struct PlaceOptions {
  double ratio = 0.8;        // nearest / second-nearest descriptor distance
  int max_distance = 64;     // of 256 bits
  double tolerance = 3.0;    // RANSAC reprojection limit, frame pixels
  int min_inliers = 12;
  double min_inlier_share = 0.3;  // inliers / matches tried
  double max_rotation = 0.08;     // radians: pictures are shown upright
  double min_area = 0.04;         // a quarter of the width and up
  double min_likeness = 0.55;     // of the fine detail: a near copy (another
                                  // view of the scene) stays below
};

// Places `photo` in a frame of `frame_grey` (CV_8UC1) whose features are
// `frame`; nothing when the photo is not seen there.
std::optional<Placement> place_photo(const Photo& photo, const Features& frame, const cv::Mat& frame_grey,
                                     const PlaceOptions& options = {});

// How many of the keypoint `pairs` (frame keypoint, photo keypoint) agree
// on one similarity transform (RANSAC, `tolerance` frame pixels); 0 for
// fewer than 3 pairs.
int agreeing_pairs(const Photo& photo, const Features& frame, const std::vector<std::pair<int, int>>& pairs,
                   double tolerance);

class PhotoIndex {
 public:
  // A photo from its grey pixels (row-major, width x height), rescaled to
  // cover a frame of frame_width x frame_height as when shown full screen,
  // with its keypoints; nothing for a picture without usable keypoints (one
  // colour). Pure: any thread.
  static std::optional<Photo> prepare(int asset, const uint8_t* grey, int width, int height, int frame_width,
                                      int frame_height);
  void add(Photo photo) { photos_.push_back(std::move(photo)); }
  // Finishes the inverted index; call once after the last add().
  void build();

  bool empty() const { return photos_.empty(); }
  const std::vector<Photo>& photos() const { return photos_; }

  // A photo many of a frame's descriptors point to, and the pairs of
  // keypoints (frame keypoint, photo keypoint) that voted for it.
  struct Candidate {
    int photo = -1;  // index into photos()
    std::vector<std::pair<int, int>> pairs;
  };
  // The photos most of `frame`'s descriptors point to, best first, at most
  // `max`, each with at least `min_votes` and a third of the best photo's
  // votes.
  std::vector<Candidate> candidates(const Features& frame, size_t max, int min_votes) const;

 private:
  static constexpr int kPieces = 16;  // 16-bit pieces of a 256-bit descriptor
  std::vector<Photo> photos_;
  std::vector<int> owner_;                  // descriptor number -> photo
  std::vector<int> row_;                    // descriptor number -> its row in the photo
  // Descriptor number -> its bytes, side by side (the lookup reads
  // thousands of them in no order per frame).
  std::vector<std::array<uint8_t, 32>> bytes_;
  // Per piece: offsets into postings_ by piece value (CSR layout).
  std::vector<std::vector<uint32_t>> offsets_;
  std::vector<std::vector<uint32_t>> postings_;
  size_t max_postings_ = 0;  // longer lists are skipped
};

}  // namespace quellary::photo
