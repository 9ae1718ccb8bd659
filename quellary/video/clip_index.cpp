#include "video/clip_index.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace quellary {

namespace {

// Every kKeyEvery-th frame is a key frame for registration (0.6 s at 5 per
// second: a broadcast picture is never more than 0.3 s from one).
constexpr int kKeyEvery = 3;
constexpr int kKeyFeatures = 300;
// Small copies of the frames: registered cut-outs are hashed from these
// (the hash looks at a 64x64 average: a crop of 60 % of 128x72 still has
// more pixels than that).
constexpr int kPictureWidth = 128;
// Lookup groups: a hash joins the nearest of its asset's kOpenGroups newest
// groups whose centre is within kGroupRadius, else starts a group. A larger
// radius makes fewer, larger groups that a query rules out less often.
constexpr int kGroupRadius = 45;
constexpr size_t kOpenGroups = 8;

}  // namespace

std::vector<Variant> clip_variants(double aspect) {
  std::vector<Variant> v;
  v.push_back({0, 0, 1, 1});
  // Cut to another aspect ratio (letterbox, pillarbox, 4:3 or 16:9 frames).
  for (double target : {4.0 / 3.0, 16.0 / 9.0, 2.39}) {
    double r = target / aspect;
    if (std::fabs(r - 1) < 0.06) continue;
    if (r < 1) {
      v.push_back({(1 - r) / 2, 0, (1 + r) / 2, 1});
    } else {
      double h = 1 / r;
      v.push_back({0, (1 - h) / 2, 1, (1 + h) / 2});
    }
  }
  // Zoomed in (overscan). Crops of other sizes and positions are registered
  // (ClipMatcher).
  v.push_back({0.05, 0.05, 0.95, 0.95});
  return v;
}

ClipIndex::PreparedFrame ClipIndex::prepare(const VideoFrame& frame, double aspect,
                                            const std::vector<Variant>* variants) {
  PreparedFrame out;
  IntegralImage img(frame.grey, frame.width, frame.height);
  Rect c = find_content(frame.grey, frame.width, frame.height);
  double content_aspect = aspect * (c.width() / frame.width) / (c.height() / frame.height);
  std::vector<Variant> own;
  if (!variants) own = clip_variants(content_aspect);
  for (const Variant& v : variants ? *variants : own) {
    Rect r{c.x0 + v.x0 * c.width(), c.y0 + v.y0 * c.height(), c.x0 + v.x1 * c.width(), c.y0 + v.y1 * c.height()};
    FrameHash h = hash_region(img, r);
    if (h.quality >= kMinQuality) out.hashes.push_back(h.hash);
  }

  out.width = frame.width;
  out.height = frame.height;
  const int pw = std::min(kPictureWidth, frame.width);
  const int ph = std::max(1, static_cast<int>(std::lround(double(frame.height) * pw / frame.width)));
  out.picture.resize(static_cast<size_t>(pw) * ph);
  cv::Mat src(frame.height, frame.width, CV_8U, const_cast<uint8_t*>(frame.grey));
  cv::Mat dst(ph, pw, CV_8U, out.picture.data());
  cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);

  if (frame.index % kKeyEvery == 0) {
    out.features = describe(frame.grey, frame.width, frame.height, c, aspect, kKeyFeatures);
  }
  return out;
}

void ClipIndex::add(int asset, PreparedFrame frame) {
  if (asset >= static_cast<int>(assets_.size())) assets_.resize(asset + 1);
  AssetFrames& af = assets_[asset];
  const int index = static_cast<int>(af.frames.size());
  for (const Hash256& h : frame.hashes) {
    const uint32_t e = static_cast<uint32_t>(hashes_.size());
    hashes_.push_back(h);
    entries_.push_back({asset, index});
    int nearest = -1, nearest_d = kGroupRadius + 1;
    for (uint32_t g : af.open_groups) {
      const int d = hamming(groups_[g].centre, h);
      if (d < nearest_d) {
        nearest_d = d;
        nearest = static_cast<int>(g);
      }
    }
    if (nearest >= 0) {
      groups_[nearest].members.push_back(e);
      groups_[nearest].radius = std::max(groups_[nearest].radius, nearest_d);
    } else {
      af.open_groups.push_back(static_cast<uint32_t>(groups_.size()));
      if (af.open_groups.size() > kOpenGroups) af.open_groups.erase(af.open_groups.begin());
      groups_.push_back({h, 0, {e}});
    }
  }
  af.frames.push_back(std::move(frame.hashes));
  af.width = frame.width;
  af.height = frame.height;
  af.pictures.push_back(std::move(frame.picture));
  if (frame.features.descriptors.rows > 0) {
    key_frames_.push_back({asset, index, std::move(frame.features), frame.width, frame.height});
  }
}

FrameHash ClipIndex::hash_cutout(int asset, int frame, const Rect& area) const {
  if (asset < 0 || asset >= static_cast<int>(assets_.size())) return {};
  const AssetFrames& af = assets_[asset];
  if (frame < 0 || frame >= static_cast<int>(af.pictures.size())) return {};
  const int pw = std::min(kPictureWidth, af.width);
  const int ph = static_cast<int>(af.pictures[frame].size() / pw);
  IntegralImage img(af.pictures[frame].data(), pw, ph);
  const double fx = double(pw) / af.width, fy = double(ph) / af.height;
  return hash_region(img, Rect{area.x0 * fx, area.y0 * fy, area.x1 * fx, area.y1 * fy});
}

void ClipIndex::query(const Hash256* hashes, int count, int max_distance, std::vector<ClipHit>& out) const {
  for (const Group& g : groups_) {
    for (int q = 0; q < count; ++q) {
      // Every member is at least this far from the query.
      if (hamming(g.centre, hashes[q]) - g.radius > max_distance) continue;
      for (uint32_t m : g.members) {
        const int d = hamming(hashes_[m], hashes[q]);
        if (d <= max_distance) out.push_back({entries_[m].asset, entries_[m].frame, d});
      }
    }
  }
}

int ClipIndex::distance_to(int asset, int frame, const Hash256& hash) const {
  if (asset < 0 || asset >= static_cast<int>(assets_.size())) return 256;
  const auto& frames = assets_[asset].frames;
  if (frame < 0 || frame >= static_cast<int>(frames.size())) return 256;
  int best = 256;
  for (const Hash256& h : frames[frame]) best = std::min(best, hamming(h, hash));
  return best;
}

int ClipIndex::frames_of(int asset) const {
  if (asset < 0 || asset >= static_cast<int>(assets_.size())) return 0;
  return static_cast<int>(assets_[asset].frames.size());
}

}  // namespace quellary
