// What a scan is asked to do, and the fixed sizes and rates its stages
// share: the broadcast and every asset are sampled alike, so that their
// frames compare.
#pragma once

#include <optional>
#include <string>

#include "core/ffmpeg.h"

namespace quellary {

struct ScanOptions {
  std::string broadcast;
  std::string manifest;
  std::optional<std::string> ffmpeg;  // --ffmpeg
  std::string scanner_dir;            // where to look for "ffmpeg" next
  bool verbose = false;               // --verbose: detections and CPU times on stderr
  bool sound = true;                  // --no-sound (hidden): no audio matching, for measuring its cost
  bool photos = true;                 // --no-photos (hidden): no photo matching, for measuring its cost
  std::string cache_dir;              // decoded assets kept between scans; empty: none
};

constexpr double kVideoRate = 5;  // sampled frames per second
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 180;
// The photo matcher looks at the broadcast at twice the clip matcher's size
// (a quarter-screen inset needs the pixels); photos are read at that size.
constexpr int kPhotoFrameWidth = 2 * kFrameWidth;
constexpr int kPhotoFrameHeight = 2 * kFrameHeight;

// The decode of a file's picture (`video`) and sound (`audio`) at the
// scan's sizes and rates.
DecodeOptions decode_options(bool video, bool audio);

}  // namespace quellary
