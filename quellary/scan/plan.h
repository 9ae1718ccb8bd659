// The scan's first step: reads the manifest, finds FFmpeg, probes the
// broadcast and every asset (or takes what an earlier scan probed of an
// unchanged file), and decides what each later stage decodes. A file that
// exists but is not a regular file (a FIFO, a device) is never opened: such
// an asset is skipped ("not a regular file"), such a broadcast an error.
//
// Thread: any one thread. The probes run side by side on threads of their own.
#pragma once

#include <string>
#include <vector>

#include "core/decode_cache.h"
#include "core/ffmpeg.h"
#include "scan/manifest.h"
#include "scan/options.h"
#include "scan/protocol.h"
#include "util/result.h"

namespace quellary {

// An asset to decode in the asset pass, and which of its streams.
struct AssetJob {
  int asset = 0;  // index in the manifest
  MediaInfo info;
  bool video = false;
  bool audio = false;
};

struct ScanPlan {
  std::string ffmpeg;  // the FFmpeg executable
  std::vector<ManifestAsset> assets;
  std::vector<tessavane::Result<MediaInfo>> infos;  // by asset: its probe or why it failed
  MediaInfo broadcast;
  // The video clips and recordings to decode (photos are read apart), in
  // manifest order; those that cannot be used are named on standard error.
  std::vector<AssetJob> jobs;
  int decoders = 2;  // FFmpegs side by side, for the probes, the photos and the other assets alike
  bool listen = false;  // the broadcast's sound is matched
  bool watch = false;   // the broadcast's picture is decoded
  bool look_for_photos = false;
};

// Errors: the manifest unreadable or too large, FFmpeg not found, "cannot
// decode the broadcast: " and the reason (not a regular file, it has no
// picture, or FFmpeg's message).
tessavane::Result<ScanPlan> plan_scan(const ScanOptions& options, const DecodeCache& cache);

// Names an asset that is left out of the scan, and why, on standard error.
void skip(const ManifestAsset& a, const std::string& why);

// What skip() recorded since forget_skipped(), in manifest order (the
// decoders finish in any order). Both may be called from any thread.
void forget_skipped();
std::vector<Skipped> skipped_in_order(const std::vector<ManifestAsset>& assets);

}  // namespace quellary
