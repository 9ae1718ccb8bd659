#include "photo/photo_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "core/hamming.h"

namespace quellary::photo {

namespace {

// A frame descriptor votes for the photo of its nearest indexed descriptor
// when they differ in at most this many of 256 bits.
constexpr int kVoteDistance = 48;

uint16_t piece(const uint8_t* descriptor, int k) {
  return static_cast<uint16_t>(descriptor[2 * k] | (descriptor[2 * k + 1] << 8));
}

// Normalised cross-correlation of a and b (CV_16S) where mask is set.
double correlation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = 0; y < a.rows; ++y) {
    const int16_t* pa = a.ptr<int16_t>(y);
    const int16_t* pb = b.ptr<int16_t>(y);
    const uint8_t* pm = mask.ptr<uint8_t>(y);
    for (int x = 0; x < a.cols; ++x) {
      if (pm[x] < 255) continue;
      double u = pa[x], v = pb[x];
      sa += u;
      sb += v;
      saa += u * u;
      sbb += v * v;
      sab += u * v;
      ++n;
    }
  }
  if (n < 100) return 0;
  double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  if (va <= 1e-6 * n || vb <= 1e-6 * n) return 0;
  return (sab - sa * sb / n) / std::sqrt(va * vb);
}

// The fine detail of a picture (a band-pass): what lines up only when the
// photo is placed right, unlike its broad shading.
cv::Mat detail(const cv::Mat& grey) {
  cv::Mat smooth, broad, out;
  cv::GaussianBlur(grey, smooth, cv::Size(), 0.8);
  cv::GaussianBlur(grey, broad, cv::Size(), 3.0);
  cv::subtract(smooth, broad, out, cv::noArray(), CV_16S);
  return out;
}

}  // namespace

Features extract_features(const cv::Mat& grey, int max_features, int levels) {
  Features f;
  thread_local cv::Ptr<cv::ORB> orb = cv::ORB::create();
  orb->setMaxFeatures(max_features);
  orb->setNLevels(levels);
  // A low corner threshold: soft pictures (clouds, motion blur, a wooden
  // floor) have few strong corners; the strongest are kept in any case.
  orb->setFastThreshold(5);
  orb->detectAndCompute(grey, cv::noArray(), f.keypoints, f.descriptors);
  return f;
}

std::optional<Placement> place_photo(const Photo& photo, const Features& frame, const cv::Mat& frame_grey,
                                     const PlaceOptions& o) {
  if (frame.descriptors.empty() || photo.features.descriptors.empty()) return std::nullopt;
  // Nearest and second-nearest photo descriptor of every frame descriptor.
  std::vector<cv::Point2f> from, to;
  const cv::Mat& pd = photo.features.descriptors;
  for (int q = 0; q < frame.descriptors.rows; ++q) {
    const uint8_t* fd = frame.descriptors.ptr<uint8_t>(q);
    int best = 257, second = 257, best_row = -1;
    for (int r = 0; r < pd.rows; ++r) {
      const int d = descriptor_distance(fd, pd.ptr<uint8_t>(r));
      if (d < second) {
        if (d < best) {
          second = best;
          best = d;
          best_row = r;
        } else {
          second = d;
        }
      }
    }
    if (best_row < 0 || best > o.max_distance || best > o.ratio * second) continue;
    from.push_back(photo.features.keypoints[best_row].pt);
    to.push_back(frame.keypoints[q].pt);
  }
  if (static_cast<int>(from.size()) < o.min_inliers) return std::nullopt;
  std::vector<uchar> mask;
  cv::Mat t = cv::estimateAffinePartial2D(from, to, mask, cv::RANSAC, o.tolerance, 2000, 0.99, 10);
  if (t.empty()) return std::nullopt;
  Placement p;
  p.asset = photo.asset;
  p.matches = static_cast<int>(from.size());
  p.inliers = cv::countNonZero(mask);
  if (p.inliers < o.min_inliers || p.inliers < o.min_inlier_share * p.matches) return std::nullopt;
  const double a = t.at<double>(0, 0), b = t.at<double>(1, 0);
  p.scale = std::hypot(a, b);
  if (std::fabs(std::atan2(b, a)) > o.max_rotation) return std::nullopt;

  // The visible part of the photo in the frame.
  const double w = photo.grey.cols, h = photo.grey.rows;
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (auto [px, py] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
    double fx = t.at<double>(0, 0) * px + t.at<double>(0, 1) * py + t.at<double>(0, 2);
    double fy = t.at<double>(1, 0) * px + t.at<double>(1, 1) * py + t.at<double>(1, 2);
    x0 = std::min(x0, fx), y0 = std::min(y0, fy), x1 = std::max(x1, fx), y1 = std::max(y1, fy);
  }
  const double fw = frame_grey.cols, fh = frame_grey.rows;
  double vw = std::min(x1, fw) - std::max(x0, 0.0), vh = std::min(y1, fh) - std::max(y0, 0.0);
  p.area = vw > 0 && vh > 0 ? vw * vh / (fw * fh) : 0;
  if (p.area < o.min_area) return std::nullopt;

  // Likeness: the photo drawn where it was found, against the frame, over
  // the part of the frame it covers; at half size unless it is small.
  const double f = p.area >= 0.25 ? 0.5 : 1.0;
  const cv::Rect visible(cv::Point(static_cast<int>(std::max(x0, 0.0)), static_cast<int>(std::max(y0, 0.0))),
                         cv::Point(static_cast<int>(std::min(x1, fw)), static_cast<int>(std::min(y1, fh))));
  p.box = visible;
  cv::Mat part;
  cv::resize(frame_grey(visible), part, cv::Size(), f, f, cv::INTER_AREA);
  cv::Mat m = t.clone();
  m.at<double>(0, 2) -= visible.x;
  m.at<double>(1, 2) -= visible.y;
  m *= f;
  // Shrunk by area first, as the broadcast shrank it, not sampled.
  cv::Mat source = photo.grey;
  const double r = p.scale * f;
  if (r < 0.9) {
    cv::resize(photo.grey, source, cv::Size(), r, r, cv::INTER_AREA);
    m.col(0) *= static_cast<double>(photo.grey.cols) / source.cols;
    m.col(1) *= static_cast<double>(photo.grey.rows) / source.rows;
  }
  cv::Mat drawn, covered;
  cv::warpAffine(source, drawn, m, part.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::warpAffine(cv::Mat(source.size(), CV_8U, cv::Scalar(255)), covered, m, part.size(), cv::INTER_NEAREST,
                 cv::BORDER_CONSTANT);
  cv::erode(covered, covered, cv::Mat(), cv::Point(-1, -1), 2);
  p.likeness = correlation(detail(drawn), detail(part), covered);
  if (p.likeness < o.min_likeness) return std::nullopt;
  return p;
}

int agreeing_pairs(const Photo& photo, const Features& frame, const std::vector<std::pair<int, int>>& pairs,
                   double tolerance) {
  if (pairs.size() < 3) return 0;
  std::vector<cv::Point2f> from, to;
  for (auto [f, p] : pairs) {
    from.push_back(photo.features.keypoints[p].pt);
    to.push_back(frame.keypoints[f].pt);
  }
  std::vector<uchar> mask;
  cv::Mat t = cv::estimateAffinePartial2D(from, to, mask, cv::RANSAC, tolerance, 2000, 0.99, 0);
  return t.empty() ? 0 : cv::countNonZero(mask);
}

std::optional<Photo> PhotoIndex::prepare(int asset, const uint8_t* grey, int width, int height, int frame_width,
                                         int frame_height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  cv::Mat src(height, width, CV_8UC1, const_cast<uint8_t*>(grey));
  const double s = std::max(static_cast<double>(frame_width) / width, static_cast<double>(frame_height) / height);
  Photo p;
  p.asset = asset;
  cv::resize(src, p.grey, cv::Size(std::max(1, static_cast<int>(std::lround(width * s))),
                                   std::max(1, static_cast<int>(std::lround(height * s)))),
             0, 0, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  p.features = extract_features(p.grey, 1500, 10);
  if (p.features.keypoints.size() < 20) return std::nullopt;
  return p;
}

void PhotoIndex::build() {
  owner_.clear();
  row_.clear();
  bytes_.clear();
  for (size_t i = 0; i < photos_.size(); ++i) {
    const cv::Mat& d = photos_[i].features.descriptors;
    for (int r = 0; r < d.rows; ++r) {
      owner_.push_back(static_cast<int>(i));
      row_.push_back(r);
      std::memcpy(bytes_.emplace_back().data(), d.ptr<uint8_t>(r), 32);
    }
  }
  offsets_.assign(kPieces, std::vector<uint32_t>(65537, 0));
  postings_.assign(kPieces, std::vector<uint32_t>(bytes_.size()));
  for (int k = 0; k < kPieces; ++k) {
    auto& off = offsets_[k];
    for (const auto& d : bytes_) ++off[piece(d.data(), k) + 1];
    for (size_t v = 1; v < off.size(); ++v) off[v] += off[v - 1];
    std::vector<uint32_t> fill(off.begin(), off.end() - 1);
    for (uint32_t n = 0; n < bytes_.size(); ++n) postings_[k][fill[piece(bytes_[n].data(), k)]++] = n;
  }
  // A piece value shared by many descriptors (flat areas, text) says little:
  // lists more than 8 times the average length are skipped. Their
  // descriptors are most of the lookup's reads and of the chance votes; a
  // shown photo keeps nearly all its agreeing votes without them.
  max_postings_ = std::max<size_t>(6, 8 * bytes_.size() / 65536);
}

std::vector<PhotoIndex::Candidate> PhotoIndex::candidates(const Features& frame, size_t max, int min_votes) const {
  // The nearest indexed descriptor of each frame descriptor, if near enough.
  std::vector<int> nearest(frame.descriptors.rows, -1);
  std::vector<int> votes(photos_.size(), 0);
  // The descriptors a frame descriptor is compared with lie anywhere in the
  // index (megabytes with many photos): those of the next frame descriptor
  // are asked for from memory before this one's are compared, so that the
  // reads overlap instead of waiting one after the other.
  const int rows = frame.descriptors.rows;
  auto gather = [&](int r, std::vector<uint32_t>& near) {
    near.clear();
    if (r >= rows) return;
    const uint8_t* q = frame.descriptors.ptr<uint8_t>(r);
    for (int k = 0; k < kPieces; ++k) {
      const uint16_t v = piece(q, k);
      const uint32_t b = offsets_[k][v], e = offsets_[k][v + 1];
      if (e - b > max_postings_) continue;
      for (uint32_t i = b; i < e; ++i) {
        const uint32_t n = postings_[k][i];
        __builtin_prefetch(bytes_[n].data());
        near.push_back(n);
      }
    }
  };
  std::vector<uint32_t> now, next;
  now.reserve(kPieces * max_postings_);
  next.reserve(kPieces * max_postings_);
  gather(0, now);
  for (int r = 0; r < rows; ++r) {
    gather(r + 1, next);
    const uint8_t* q = frame.descriptors.ptr<uint8_t>(r);
    int best = kVoteDistance + 1;
    for (uint32_t n : now) {
      const int d = descriptor_distance(q, bytes_[n].data());
      if (d < best) best = d, nearest[r] = static_cast<int>(n);
    }
    if (nearest[r] >= 0) ++votes[owner_[nearest[r]]];
    now.swap(next);
  }
  std::vector<int> order;
  // A photo in the frame gathers many more votes than the others do by chance.
  const int top = votes.empty() ? 0 : *std::max_element(votes.begin(), votes.end());
  for (size_t i = 0; i < photos_.size(); ++i) {
    if (votes[i] >= min_votes && 3 * votes[i] >= top) order.push_back(static_cast<int>(i));
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) { return votes[a] > votes[b]; });
  if (order.size() > max) order.resize(max);
  std::vector<Candidate> out;
  for (int photo : order) {
    Candidate c;
    c.photo = photo;
    for (int r = 0; r < frame.descriptors.rows; ++r) {
      if (nearest[r] >= 0 && owner_[nearest[r]] == photo) c.pairs.emplace_back(r, row_[nearest[r]]);
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace quellary::photo
