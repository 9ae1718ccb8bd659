#include "video/registration.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <unordered_map>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>


namespace quellary {

namespace {

// Descriptors further apart than this (of 256 bits) are not a match.
constexpr int kMaxDescriptorDistance = 56;
// Hash tables of the descriptor index; a bucket holding more rows than
// kCrowded is repeated texture and says nothing about where a point is.
constexpr int kTables = 12;
constexpr size_t kCrowded = 200;
// Key frames tried with RANSAC, most votes first (at most kPerAsset of one
// asset, so that a clip whose features resemble everything cannot crowd out
// the others), and the votes they need.
constexpr int kCandidates = 8;
constexpr int kPerAsset = 2;
constexpr int kMinVotes = 10;
// Features that must agree on the transform (within kReprojection pixels).
constexpr int kMinInliers = 12;
constexpr double kReprojection = 3.0;
// A cut-out is at most the asset frame (scale <= 1, a little slack) and at
// least a quarter of its width; its picture is upright.
constexpr double kMinScale = 0.25, kMaxScale = 1.1;
constexpr double kMaxAngle = 0.05;  // radians
// How far the cut-out may reach beyond the asset frame (fraction of it).
constexpr double kOverreach = 0.04;

cv::Ptr<cv::ORB> make_orb(int max_features) {
  // Small pictures (320x180): a smaller patch and border than the defaults
  // keep features near the edges; six levels of 1.2 cover a cut-out of about
  // 40 % of the frame shown full size.
  return cv::ORB::create(max_features, 1.2f, 6, 23, 0, 2, cv::ORB::HARRIS_SCORE, 23, 10);
}

}  // namespace

Features describe(const uint8_t* grey, int width, int height, const Rect& content, double aspect,
                  int max_features) {
  Features out;
  out.x_scale = aspect > 0 ? aspect * height / width : 1.0;
  cv::Mat frame(height, width, CV_8U, const_cast<uint8_t*>(grey));
  int x0 = std::clamp(static_cast<int>(std::lround(content.x0)), 0, width);
  int y0 = std::clamp(static_cast<int>(std::lround(content.y0)), 0, height);
  int x1 = std::clamp(static_cast<int>(std::lround(content.x1)), x0, width);
  int y1 = std::clamp(static_cast<int>(std::lround(content.y1)), y0, height);
  if (x1 - x0 < 32 || y1 - y0 < 32) return out;
  cv::Mat roi = frame(cv::Rect(x0, y0, x1 - x0, y1 - y0));
  cv::Mat square = roi;
  if (std::fabs(out.x_scale - 1) > 0.02) {
    int w = std::max(1, static_cast<int>(std::lround(roi.cols * out.x_scale)));
    cv::resize(roi, square, cv::Size(w, roi.rows), 0, 0, cv::INTER_AREA);
  }
  std::vector<cv::KeyPoint> keypoints;
  make_orb(max_features)->detectAndCompute(square, cv::noArray(), keypoints, out.descriptors);
  out.points.reserve(keypoints.size());
  for (const cv::KeyPoint& k : keypoints) {
    out.points.emplace_back(static_cast<float>(k.pt.x + x0 * out.x_scale), static_cast<float>(k.pt.y + y0));
  }
  return out;
}

Registrar::Registrar(std::vector<KeyFrame> key_frames) : key_frames_(std::move(key_frames)) {
  for (size_t k = 0; k < key_frames_.size(); ++k) {
    const cv::Mat& d = key_frames_[k].features.descriptors;  // shared, not copied
    for (int r = 0; r < d.rows; ++r) {
      std::memcpy(descriptors_.emplace_back().words.data(), d.ptr<uint8_t>(r), 32);
      owner_.push_back(static_cast<int>(k));
      point_.push_back(r);
    }
  }
  if (descriptors_.empty()) {
    key_frames_.clear();
    return;
  }
  // Each table keys a row by 16 bits drawn once from the 256 (fixed seed:
  // the same scan gives the same result).
  std::mt19937 rng(20261215);
  std::array<uint8_t, 256> order;
  for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
  tables_.resize(kTables);
  for (Table& t : tables_) {
    std::shuffle(order.begin(), order.end(), rng);
    std::copy(order.begin(), order.begin() + 16, t.bits.begin());
    t.start.assign(65537, 0);
    std::vector<uint32_t> keys(descriptors_.size());
    for (size_t r = 0; r < descriptors_.size(); ++r) {
      keys[r] = key(reinterpret_cast<const uint8_t*>(descriptors_[r].words.data()), t);
      ++t.start[keys[r] + 1];
    }
    for (size_t k = 1; k < t.start.size(); ++k) t.start[k] += t.start[k - 1];
    t.rows.resize(descriptors_.size());
    std::vector<uint32_t> fill(t.start.begin(), t.start.end() - 1);
    for (size_t r = 0; r < descriptors_.size(); ++r) t.rows[fill[keys[r]]++] = static_cast<uint32_t>(r);
  }
  seen_.assign(descriptors_.size(), 0);
  by_key_.resize(key_frames_.size());
}

Registrar::~Registrar() = default;

uint32_t Registrar::key(const uint8_t* descriptor, const Table& t) const {
  uint32_t k = 0;
  for (int i = 0; i < 16; ++i) k = (k << 1) | ((descriptor[t.bits[i] >> 3] >> (t.bits[i] & 7)) & 1u);
  return k;
}

std::optional<Registration> Registrar::locate(const Features& picture, const Rect& content) {
  if (tables_.empty() || picture.descriptors.rows < kMinInliers) return std::nullopt;

  for (int k : touched_) by_key_[k].clear();
  touched_.clear();
  // Matches grouped by key frame: (broadcast point, key frame point), the
  // closest one per broadcast point and key frame. The index is tens of
  // megabytes with many assets and every row a lookup visits is a read from
  // memory: the bounds of every descriptor's buckets are fetched first, then
  // the rows of a descriptor's buckets and their descriptors a few
  // descriptors ahead of comparing them, so that the reads overlap.
  const int n = picture.descriptors.rows;
  buckets_.resize(static_cast<size_t>(n) * kTables);
  for (int q = 0; q < n; ++q) {
    const uint8_t* desc = picture.descriptors.ptr<uint8_t>(q);
    for (int t = 0; t < kTables; ++t) {
      const uint32_t k = key(desc, tables_[t]);
      buckets_[q * kTables + t].first = k;
      __builtin_prefetch(&tables_[t].start[k]);
    }
  }
  for (int q = 0; q < n; ++q) {
    for (int t = 0; t < kTables; ++t) {
      std::pair<uint32_t, uint32_t>& b = buckets_[q * kTables + t];
      const uint32_t k = b.first;
      b = {tables_[t].start[k], tables_[t].start[k + 1]};
      if (b.second - b.first > kCrowded) b.second = b.first;
      if (b.second > b.first) __builtin_prefetch(&tables_[t].rows[b.first]);
    }
  }
  auto gather = [&](int q) {
    std::vector<uint32_t>& rows = candidates_[q % kAhead];
    rows.clear();
    for (int t = 0; t < kTables; ++t) {
      const auto [from, to] = buckets_[q * kTables + t];
      for (uint32_t e = from; e < to; ++e) {
        const uint32_t row = tables_[t].rows[e];
        rows.push_back(row);
        __builtin_prefetch(&descriptors_[row]);
      }
    }
  };
  for (int q = 0; q + 1 < std::min(n, kAhead); ++q) gather(q);
  for (int q = 0; q < n; ++q) {
    if (q + kAhead - 1 < n) gather(q + kAhead - 1);
    const uint8_t* desc = picture.descriptors.ptr<uint8_t>(q);
    std::array<uint64_t, 4> words;
    std::memcpy(words.data(), desc, 32);
    if (++query_ == 0) {
      std::fill(seen_.begin(), seen_.end(), 0);
      query_ = 1;
    }
    for (const uint32_t row : candidates_[q % kAhead]) {
      const std::array<uint64_t, 4>& other = descriptors_[row].words;
      const int d = std::popcount(words[0] ^ other[0]) + std::popcount(words[1] ^ other[1]) +
                    std::popcount(words[2] ^ other[2]) + std::popcount(words[3] ^ other[3]);
      if (d > kMaxDescriptorDistance) continue;
      // A row several tables hold counts once.
      if (seen_[row] == query_) continue;
      seen_[row] = query_;
      std::vector<Match>& list = by_key_[owner_[row]];
      if (list.empty()) touched_.push_back(owner_[row]);
      if (!list.empty() && list.back().q == q) {
        if (d < list.back().d) list.back() = {q, point_[row], d};
      } else {
        list.push_back({q, point_[row], d});
      }
    }
  }
  std::vector<std::pair<size_t, int>> ranked;  // (votes, key frame)
  for (int key : touched_) {
    if (by_key_[key].size() >= static_cast<size_t>(kMinVotes)) ranked.push_back({by_key_[key].size(), key});
  }
  std::sort(ranked.begin(), ranked.end(), std::greater<>());
  std::unordered_map<int, int> per_asset;
  std::erase_if(ranked, [&](const std::pair<size_t, int>& r) {
    return ++per_asset[key_frames_[r.second].asset] > kPerAsset;
  });
  if (ranked.size() > static_cast<size_t>(kCandidates)) ranked.resize(kCandidates);

  std::optional<Registration> best;
  for (const auto& [votes, key] : ranked) {
    const KeyFrame& kf = key_frames_[key];
    std::vector<cv::Point2f> src, dst;
    for (const Match& m : by_key_[key]) {
      src.push_back(picture.points[m.q]);
      dst.push_back(kf.features.points[m.p]);
    }
    std::vector<uchar> mask;
    cv::Mat m = cv::estimateAffinePartial2D(src, dst, mask, cv::RANSAC, kReprojection, 2000, 0.99, 10);
    if (m.empty()) continue;
    int inliers = cv::countNonZero(mask);
    if (inliers < kMinInliers || (best && inliers <= best->inliers)) continue;
    double a = m.at<double>(0, 0), b = m.at<double>(1, 0);
    double scale = std::hypot(a, b), angle = std::atan2(b, a);
    if (scale < kMinScale || scale > kMaxScale || std::fabs(angle) > kMaxAngle) continue;
    // The broadcast content's corners in the key frame, back in its pixels.
    auto map = [&](double x, double y) {
      double sx = x * picture.x_scale;
      double X = m.at<double>(0, 0) * sx + m.at<double>(0, 1) * y + m.at<double>(0, 2);
      double Y = m.at<double>(1, 0) * sx + m.at<double>(1, 1) * y + m.at<double>(1, 2);
      return cv::Point2d(X / kf.features.x_scale, Y);
    };
    cv::Point2d p0 = map(content.x0, content.y0), p1 = map(content.x1, content.y1);
    Rect area{p0.x, p0.y, p1.x, p1.y};
    const double w = kf.width, h = kf.height;
    if (area.x0 < -kOverreach * w || area.y0 < -kOverreach * h || area.x1 > (1 + kOverreach) * w ||
        area.y1 > (1 + kOverreach) * h) {
      continue;
    }
    area.x0 = std::max(0.0, area.x0);
    area.y0 = std::max(0.0, area.y0);
    area.x1 = std::min(w, area.x1);
    area.y1 = std::min(h, area.y1);
    best = Registration{kf.asset, kf.frame, area, inliers};
  }
  return best;
}

}  // namespace quellary
