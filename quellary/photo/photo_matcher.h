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
// A look at a picture that has not changed since the previous full look,
// when that look placed a photo, gives what that look gave: the photos seen
// then are seen again, and no keypoints are extracted ("changed" = a changed
// patch of the smallest photo's size: a scrolling ticker, a clock or a small
// moving part of a graphic are not enough). A photo that stays on screen
// costs a comparison of 80x45 cell means per look.
//
// While no photo is being followed, a look searches only where a new photo
// could be: the part of the picture that changed since it was last looked
// at, or that was moving then (a picture caught cutting or fading in gets a
// second look once it stands still; a moving clip is looked at every time).
// Where nothing changed, the look is quiet: no keypoints, nothing seen.
// Photos the index names are placed only when enough of the keypoint pairs
// that voted for them agree on one similarity (a RANSAC fit over those few
// pairs instead of matching every keypoint of the photo).
//
// Cost: one keypoint extraction per look where the picture changed (of the
// changed part only while no photo is being followed), the
// placement of each photo being followed, a cheap check of a few candidates,
// and a few placements at the edges of a showing; hardly more for 100 photos
// than for 10.
// Thread: push() and finish() from one thread (the sink's worker).
#pragma once

#include <deque>
#include <map>
#include <set>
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
  // Scales of a searched part: a photo appearing in part of the picture is
  // an inset or a split screen, not much larger than full screen (4 levels
  // find it up to ~1.7 x), and fewer levels leave more of max_features to
  // the finest, where a small inset's keypoints are.
  int part_levels = 4;
  size_t max_candidates = 3;  // photos placed per look besides those being followed
  int min_votes = 8;          // descriptors pointing to a photo to try placing it
  // ... of which this many must agree on where the photo lies (a chance
  // candidate's votes point every way: up to 15 agree, mostly under 8; a
  // photo on screen: 15 to hundreds). Checking costs a tenth of placing.
  int min_agreeing_votes = 10;
  int max_gap = 2;            // looks a showing may miss
  int min_looks = 2;          // looks a showing needs
  double support = 0.9;       // score per second seen: a clip made from a
                              // photo, matched frame by frame, outweighs it
  // Steady pictures: frames are compared as means of cell x cell pixels; a
  // cell changed when its mean moved by more than changed_level. A look is
  // answered by the previous full look, if that placed a photo, when no
  // square of new_photo_cells x new_photo_cells changed cells exists (a
  // photo of place.min_area covers more). 0 cells: every look is a full look.
  int cell = 8;
  int changed_level = 6;
  int new_photo_cells = 4;
  // Searching a changed part: cells added around it (ORB finds no keypoint
  // within 31 pixels of a picture's edge). The part gets max_features
  // keypoints, as a full look does.
  int margin_cells = 4;
  PlaceOptions place;
};

class PhotoMatcher : public VideoSink {
 public:
  // `index` must outlive the matcher.
  explicit PhotoMatcher(const PhotoIndex& index, const PhotoMatcherOptions& options = {});

  // REQUIRES: frames in order (one per index, gaps allowed), the looks
  // (every step-th) all of one size; the frames between may be smaller, of
  // the same shape (they are then scaled up when searched).
  void push(const VideoFrame& frame) override;
  // Ends open showings and returns every showing found.
  Detections finish();

  struct Stats {
    int64_t looks = 0;        // frames looked at in full
    int64_t steady = 0;       // looks answered by the previous full look
    int64_t quiet = 0;        // looks where nothing changed and nothing was followed
    int64_t partial = 0;      // looks that searched a changed part of the picture
    int64_t extra = 0;        // frames between looks searched for one photo (near its place)
    int64_t checked = 0;      // candidates whose votes were checked for agreement
    int64_t placements = 0;   // photos placed (tried)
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

  // What a look does with the picture since the previous looks.
  enum class Kind { kFull, kPart, kSteady, kQuiet };
  Kind plan(const cv::Mat& grey, cv::Rect& part);
  void look(Recent& now);
  bool seen_in(int photo, Recent& frame);
  Recent* recent(int64_t index);
  void close(int photo, const Showing& s);

  const PhotoIndex& index_;
  PhotoMatcherOptions o_;
  std::deque<Recent> recent_;     // the frames since the previous look
  std::map<int, Showing> open_;   // by photo (index into index_.photos())
  // Cell means (80x45 at 640x360): at the previous look; when each cell
  // was last searched; cells that were moving then (searched again).
  cv::Mat previous_cells_, looked_cells_, unsettled_;
  std::set<int> looked_present_;  // photos the last full look placed
  std::map<int, cv::Rect> places_;  // where each photo was last placed, frame pixels
  cv::Size look_size_;              // of the frames looked at
  Detections found_;
  Stats stats_;
};

}  // namespace quellary::photo
