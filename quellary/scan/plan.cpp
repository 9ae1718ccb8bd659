#include "scan/plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "audio/landmarks.h"
#include "core/processors.h"

namespace quellary {

using tessavane::make_error;
using tessavane::Result;

namespace {

// Assets decoded side by side, each by an FFmpeg on one thread (short files
// decode with less overhead so than with one FFmpeg on every core): two, and
// with more processors one per processor beyond the two that the
// broadcast's decoders take meanwhile, up to kMostAssetDecoders.
constexpr int kLeastAssetDecoders = 2;
constexpr int kMostAssetDecoders = 6;

// Why `path` is not opened: it exists but is not a regular file (a FIFO, a
// device, a directory), which FFmpeg might wait on, or read without end.
// Nothing for a regular file, and for one that is missing (FFmpeg says why).
std::optional<std::string> not_a_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return std::string("not a regular file");
}

int asset_decoders() { return std::clamp(usable_processors() - 2, kLeastAssetDecoders, kMostAssetDecoders); }

// Which assets to decode, from their probes; the others are named on
// standard error.
std::vector<AssetJob> plan_assets(const std::vector<ManifestAsset>& assets,
                                  const std::vector<Result<MediaInfo>>& infos, bool sound) {
  std::vector<AssetJob> jobs;
  for (size_t i = 0; i < assets.size(); ++i) {
    const ManifestAsset& a = assets[i];
    if (a.type == MediaType::kPhoto) continue;  // index_photos
    if (a.type == MediaType::kAudio && !sound) continue;
    const Result<MediaInfo>& info = infos[i];
    if (!info) {
      skip(a, info.error());
      continue;
    }
    AssetJob job{static_cast<int>(i), *info, a.type == MediaType::kVideo && info->has_video,
                 sound && info->has_audio};
    if (a.type == MediaType::kVideo && !job.video) {
      skip(a, "no picture");
    } else if (a.type == MediaType::kAudio && !job.audio) {
      skip(a, "no sound");
    } else {
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

}  // namespace

DecodeOptions decode_options(bool video, bool audio) {
  DecodeOptions o;
  o.video_fps = video ? kVideoRate : 0;
  o.width = kFrameWidth;
  o.height = kFrameHeight;
  o.sample_rate = audio ? audio::kSampleRate : 0;
  return o;
}

namespace {

// The assets skipped by the scan under way (a process runs one scan at a
// time; forget_skipped() empties it first). skip() is called from any thread.
struct SkipLog {
  std::mutex mu;
  std::vector<Skipped> entries;
};

SkipLog& skip_log() {
  static SkipLog log;
  return log;
}

}  // namespace

void skip(const ManifestAsset& a, const std::string& why) {
  std::fprintf(stderr, "skipping asset \"%s\": %s\n", a.display_name.c_str(), why.c_str());
  SkipLog& log = skip_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.entries.push_back(Skipped{a.display_name, a.id, why});
}

void forget_skipped() {
  SkipLog& log = skip_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.entries.clear();
}

std::vector<Skipped> skipped_in_order(const std::vector<ManifestAsset>& assets) {
  SkipLog& log = skip_log();
  std::lock_guard<std::mutex> lock(log.mu);
  std::vector<Skipped> out;
  for (const ManifestAsset& a : assets) {
    for (const Skipped& s : log.entries) {
      if (s.id == a.id && s.asset == a.display_name) {
        out.push_back(s);
        break;
      }
    }
  }
  return out;
}

Result<ScanPlan> plan_scan(const ScanOptions& options, const DecodeCache& cache) {
  auto manifest = read_manifest(options.manifest);
  if (!manifest) return make_error(manifest.error());
  auto ffmpeg = locate_ffmpeg(options.ffmpeg, options.scanner_dir);
  if (!ffmpeg) return make_error(ffmpeg.error());
  ScanPlan plan;
  plan.ffmpeg = *ffmpeg;
  plan.assets = std::move(manifest->assets);
  plan.decoders = asset_decoders();
  const auto& assets = plan.assets;
  // Probing FFmpegs, side by side, for the broadcast and every asset that an
  // earlier scan has not probed as it is now.
  if (auto why = not_a_file(options.broadcast)) return make_error("cannot decode the broadcast: " + *why);
  std::vector<DecodeCache::Probe> kept;
  std::vector<std::optional<std::string>> refused;
  std::vector<std::string> paths = {options.broadcast};
  for (const ManifestAsset& a : assets) {
    refused.push_back(not_a_file(a.path));
    kept.push_back(refused.back() ? DecodeCache::Probe{} : cache.probe(a.path));
    if (!refused.back() && !kept.back().info) paths.push_back(a.path);
  }
  std::vector<Result<MediaInfo>> probed = probe_many(plan.ffmpeg, paths, plan.decoders);
  const Result<MediaInfo> binfo = std::move(probed.front());
  if (!binfo) return make_error("cannot decode the broadcast: " + binfo.error());
  for (size_t i = 0, next = 1; i < assets.size(); ++i) {
    if (refused[i]) {
      plan.infos.push_back(make_error(*refused[i]));
      continue;
    }
    if (kept[i].info) {
      plan.infos.push_back(*kept[i].info);
      continue;
    }
    plan.infos.push_back(std::move(probed[next++]));
    if (plan.infos.back()) cache.keep(assets[i].path, kept[i], *plan.infos.back());
  }
  if (!binfo->has_video) return make_error("cannot decode the broadcast: it has no picture");
  plan.broadcast = *binfo;
  plan.jobs = plan_assets(assets, plan.infos, options.sound);
  plan.listen = binfo->has_audio &&
                std::any_of(plan.jobs.begin(), plan.jobs.end(), [](const AssetJob& j) { return j.audio; });
  plan.look_for_photos = options.photos && std::any_of(assets.begin(), assets.end(), [](const ManifestAsset& a) {
                           return a.type == MediaType::kPhoto;
                         });
  // A manifest of recordings alone needs only the broadcast's sound.
  plan.watch = plan.look_for_photos || !plan.listen ||
               std::any_of(plan.jobs.begin(), plan.jobs.end(), [](const AssetJob& j) { return j.video; });
  return plan;
}

}  // namespace quellary
