// One scan, as a pipeline of steps, each in a file of its own:
//
//   plan_scan        (plan.h)            manifest, FFmpeg, probes: what to decode
//   index_assets     (asset_pass.h)      clips and recordings decoded and indexed
//   PhotoPass        (asset_pass.h)      photos read and indexed, on a thread of its own
//   BroadcastPass    (broadcast_pass.h)  the broadcast decoded once, fed to the three
//                                        matchers; starts at once, beside the asset pass
//   combine          (combine.h)         picture and sound of clips, recordings, photos
//   resolve          (resolve.h)         detections to result blocks
//   report_*         (report.h)          --verbose: detections and costs on stderr
#pragma once

#include <vector>

#include "scan/options.h"
#include "scan/protocol.h"
#include "util/result.h"

namespace quellary {

// Runs the scan, reporting progress through `reporter` (but not the result
// or the error: the caller prints those). Unreadable assets are reported on
// standard error and skipped; when `skipped` is given, it receives them, in
// manifest order, once the scan has succeeded. Errors: manifest unreadable,
// FFmpeg missing, broadcast not decodable.
// REQUIRES: one run_scan at a time in the process.
tessavane::Result<std::vector<Block>> run_scan(const ScanOptions& options, Reporter& reporter,
                                               std::vector<Skipped>* skipped = nullptr);

}  // namespace quellary
