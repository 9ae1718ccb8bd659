// One scan: read the manifest, index the assets, decode the broadcast once
// while every matcher listens, resolve the detections into blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "util/result.h"

namespace quellary {

struct ScanOptions {
  std::string broadcast;
  std::string manifest;
  std::optional<std::string> ffmpeg;  // --ffmpeg
  std::string scanner_dir;            // where to look for "ffmpeg" next
  bool verbose = false;               // --verbose: detections on stderr
  bool sound = true;                  // --no-sound (hidden): no audio matching, for measuring its cost
  bool photos = true;                 // --no-photos (hidden): no photo matching, for measuring its cost
  std::string cache_dir;              // decoded assets kept between scans; empty: none
};

// Runs the scan, reporting progress through `reporter` (but not the result
// or the error: the caller prints those). Unreadable assets are reported on
// standard error and skipped; when `skipped` is given, it receives them, in
// manifest order, once the scan has succeeded. Errors: manifest unreadable,
// FFmpeg missing, broadcast not decodable.
// REQUIRES: one run_scan at a time in the process.
tessavane::Result<std::vector<Block>> run_scan(const ScanOptions& options, Reporter& reporter,
                                               std::vector<Skipped>* skipped = nullptr);

}  // namespace quellary
