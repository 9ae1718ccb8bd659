// Finds where the manifest's photos are shown in the broadcast.
//
// A VideoSink fed by the broadcast's one decode pass (grey frames at a fixed
// rate, larger than the clip matcher's so that a quarter-screen inset still
// has keypoints). Every `step`-th frame is looked at in full: its keypoints
// are extracted, the index names the photos they point to, and each of those
// (and each photo seen at the previous look) is placed geometrically. Where
// a photo appears or disappears between two looks, the frames in between
// are checked for that photo alone, so that starts and ends are placed to
// the frame. A photo seen at consecutive looks (up to `max_gap` looks
// missed, as when a caption covers it) is one showing; a photo shown twice
// gives two Detections (offset 0).
//
// Cost: one keypoint extraction per look, a few placements, and a few more
// at the edges of a showing; hardly more for 100 photos than for 10.
// Thread: push() and finish() from one thread (the sink's worker).
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "core/detection.h"
#include "core/media.h"
#include "photo/photo_index.h"

namespace quellary::photo {

struct PhotoMatcherOptions {
  double fps = 5;           // rate of the pushed frames
  int step = 5;             // frames between two full looks
  int max_features = 1000;  // keypoints per looked-at frame
  int levels = 8;
  size_t max_candidates = 3;  // photos placed per look besides those being followed
  int min_votes = 8;          // descriptors pointing to a photo to try placing it
  int max_gap = 2;            // looks a showing may miss
  int min_looks = 2;          // looks a showing needs
  double support = 0.9;       // score per second seen: a clip made from a
                              // photo, matched frame by frame, outweighs it
  PlaceOptions place;
};

class PhotoMatcher : public VideoSink {
 public:
  // `index` must outlive the matcher.
  explicit PhotoMatcher(const PhotoIndex& index, const PhotoMatcherOptions& options = {});

  // REQUIRES: frames in order, all of one size.
  void push(const VideoFrame& frame) override;
  // Ends open showings and returns every showing found.
  Detections finish();

  struct Stats {
    int64_t looks = 0;        // frames looked at in full
    int64_t extra = 0;        // frames between looks searched for one photo
    int64_t placements = 0;   // photos placed
    double cpu_seconds = 0;   // spent in push(), on its thread
  };
  const Stats& stats() const { return stats_; }

 private:
  struct Showing {
    int64_t first = 0;      // first frame seen
    int64_t last = 0;       // last frame seen
    int64_t last_look = 0;  // last look that saw it
    int looks = 0;
  };
  struct Recent {
    int64_t index = 0;
    cv::Mat grey;
    bool has_features = false;
    Features features;
  };

  void look(Recent& now);
  bool seen_in(int photo, Recent& frame);
  Recent* recent(int64_t index);
  void close(int photo, const Showing& s);

  const PhotoIndex& index_;
  PhotoMatcherOptions o_;
  std::deque<Recent> recent_;     // the frames since the previous look
  std::map<int, Showing> open_;   // by photo (index into index_.photos())
  Detections found_;
  Stats stats_;
};

}  // namespace quellary::photo
