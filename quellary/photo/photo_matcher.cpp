#include "photo/photo_matcher.h"

#include <algorithm>
#include <set>

#include <opencv2/imgproc.hpp>

#include "core/thread_cpu.h"

namespace quellary::photo {

PhotoMatcher::PhotoMatcher(const PhotoIndex& index, const PhotoMatcherOptions& options)
    : index_(index), o_(options) {
  o_.step = std::max(1, o_.step);
}

PhotoMatcher::Recent* PhotoMatcher::recent(int64_t index) {
  for (Recent& r : recent_) {
    if (r.index == index) return &r;
  }
  return nullptr;
}

bool PhotoMatcher::seen_in(int photo, Recent& frame) {
  if (!frame.has_features) {
    frame.features = extract_features(frame.grey, o_.max_features, o_.levels);
    frame.has_features = true;
    ++stats_.extra;
  }
  ++stats_.placements;
  return place_photo(index_.photos()[photo], frame.features, frame.grey, o_.place).has_value();
}

void PhotoMatcher::push(const VideoFrame& frame) {
  if (index_.empty()) return;
  const double t0 = thread_cpu_seconds();
  Recent r;
  r.index = frame.index;
  r.grey = cv::Mat(frame.height, frame.width, CV_8UC1, const_cast<uint8_t*>(frame.grey)).clone();
  recent_.push_back(std::move(r));
  while (static_cast<int>(recent_.size()) > o_.step) recent_.pop_front();
  if (frame.index % o_.step == 0) look(recent_.back());
  stats_.cpu_seconds += thread_cpu_seconds() - t0;
}

bool PhotoMatcher::unchanged_since_last_look(const cv::Mat& grey) {
  if (o_.cell <= 0 || o_.new_photo_cells <= 0) return false;
  cv::Mat cells;
  cv::resize(grey, cells, cv::Size(grey.cols / o_.cell, grey.rows / o_.cell), 0, 0, cv::INTER_AREA);
  // Only a look that placed a photo is worth repeating: where nothing was
  // found, a picture that changed only a little (noise, a caption easing in)
  // may still show a photo the next time.
  if (!looked_present_.empty() && looked_cells_.size() == cells.size()) {
    cv::Mat changed;
    cv::absdiff(cells, looked_cells_, changed);
    cv::threshold(changed, changed, o_.changed_level, 255, cv::THRESH_BINARY);
    // Where a square of changed cells survives, something of a photo's size
    // may have appeared.
    cv::erode(changed, changed, cv::Mat::ones(o_.new_photo_cells, o_.new_photo_cells, CV_8U), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::Scalar(0));
    if (cv::countNonZero(changed) == 0) return true;
  }
  looked_cells_ = cells;
  return false;
}

void PhotoMatcher::look(Recent& now) {
  const int64_t i = now.index;
  ++stats_.looks;
  std::set<int> present;
  if (unchanged_since_last_look(now.grey)) {
    ++stats_.steady;
    present = looked_present_;
  } else {
    now.features = extract_features(now.grey, o_.max_features, o_.levels);
    now.has_features = true;
    auto place = [&](int photo) {
      ++stats_.placements;
      if (place_photo(index_.photos()[photo], now.features, now.grey, o_.place)) present.insert(photo);
    };
    for (const auto& [photo, s] : open_) place(photo);
    for (const PhotoIndex::Candidate& c : index_.candidates(now.features, o_.max_candidates, o_.min_votes)) {
      if (open_.count(c.photo)) continue;
      ++stats_.checked;
      if (agreeing_pairs(index_.photos()[c.photo], now.features, c.pairs, o_.place.tolerance) >= o_.min_agreeing_votes) {
        place(c.photo);
      }
    }
    looked_present_ = present;
  }

  for (int photo : present) {
    auto it = open_.find(photo);
    if (it != open_.end()) {
      it->second.last = i;
      it->second.last_look = i;
      ++it->second.looks;
      continue;
    }
    // New showing: walk back over the frames since the previous look.
    Showing s;
    s.first = s.last = s.last_look = i;
    s.looks = 1;
    for (int64_t j = i - 1; j > i - o_.step; --j) {
      Recent* r = recent(j);
      if (!r || !seen_in(photo, *r)) break;
      s.first = j;
    }
    open_[photo] = s;
  }
  for (auto it = open_.begin(); it != open_.end();) {
    Showing& s = it->second;
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    if (s.last_look == i - o_.step) {
      // Gone since the previous look: walk forward to where it ends.
      for (int64_t j = s.last + 1; j < i; ++j) {
        Recent* r = recent(j);
        if (!r || !seen_in(it->first, *r)) break;
        s.last = j;
      }
    }
    if (i - s.last_look > static_cast<int64_t>(o_.max_gap) * o_.step) {
      close(it->first, s);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

void PhotoMatcher::close(int photo, const Showing& s) {
  if (s.looks < o_.min_looks) return;
  Detection d;
  d.asset = index_.photos()[photo].asset;
  // A frame stands for the fifth of a second around its time.
  const double half = 0.5 / o_.fps;
  d.start = std::max(0.0, s.first / o_.fps - half);
  d.end = s.last / o_.fps + half;
  d.score = o_.support * s.looks * o_.step / o_.fps;
  d.offset = 0;
  found_.push_back(d);
}

Detections PhotoMatcher::finish() {
  for (const auto& [photo, s] : open_) close(photo, s);
  open_.clear();
  recent_.clear();
  std::sort(found_.begin(), found_.end(), [](const Detection& a, const Detection& b) { return a.start < b.start; });
  return found_;
}

}  // namespace quellary::photo
