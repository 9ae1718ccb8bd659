// Evidence that one asset is seen or heard in the broadcast.
//
// Every matcher (video clips, audio recordings, photos) turns what it finds
// into Detections; the resolver (resolve.h) combines the detections of all
// matchers into the result blocks. A matcher reports one Detection per
// aligned stretch: the same asset used twice gives two Detections.
#pragma once

#include <vector>

namespace quellary {

struct Detection {
  int asset = -1;       // index into the manifest's asset list
  double start = 0;     // broadcast seconds, first moment the asset is present
  double end = 0;       // broadcast seconds, exclusive; end > start
  double score = 0;     // support: roughly the number of matched seconds of
                        // evidence; larger is stronger; comparable between
                        // matchers (one second of good evidence ~ 1.0)
  double offset = 0;    // broadcast time minus asset time (seconds); for a
                        // still picture, where it has no meaning, 0
};

using Detections = std::vector<Detection>;

// Whether two detections share a moment of the broadcast.
inline bool overlaps(const Detection& a, const Detection& b) { return a.start < b.end && b.start < a.end; }

}  // namespace quellary
