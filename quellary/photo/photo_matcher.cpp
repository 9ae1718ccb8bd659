#include "photo/photo_matcher.h"

#include <algorithm>
#include <set>

#include <opencv2/imgproc.hpp>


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
  ++stats_.extra;
  ++stats_.placements;
  const Photo& p = index_.photos()[photo];
  // A frame between looks may come smaller than the looks: it is scaled up
  // to their size, where the look placed the photo.
  if (frame.grey.size() != look_size_ && !look_size_.empty()) {
    cv::Mat larger;
    cv::resize(frame.grey, larger, look_size_, 0, 0, cv::INTER_LINEAR);
    frame.grey = larger;
  }
  // A frame next to a look shows the photo about where that look placed
  // it, or not at all: only that place (with a margin: ORB finds no
  // keypoint near a picture's edge) is described, unless it is most of the
  // picture.
  const cv::Rect all(0, 0, frame.grey.cols, frame.grey.rows);
  const int m = o_.margin_cells * std::max(o_.cell, 8);
  const cv::Rect& box = places_[photo];
  const cv::Rect near = cv::Rect(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m) & all;
  if (2 * near.area() < all.area()) {
    Features f = extract_features(frame.grey(near), o_.max_features, o_.levels);
    for (cv::KeyPoint& k : f.keypoints) k.pt += cv::Point2f(near.tl());
    return place_photo(p, f, frame.grey, o_.place).has_value();
  }
  if (!frame.has_features) {
    frame.features = extract_features(frame.grey, o_.max_features, o_.levels);
    frame.has_features = true;
  }
  return place_photo(p, frame.features, frame.grey, o_.place).has_value();
}

void PhotoMatcher::push(const VideoFrame& frame) {
  if (index_.empty()) return;
  // The oldest frame's pixels are reused for the newest.
  Recent r;
  if (static_cast<int>(recent_.size()) >= o_.step) {
    r.grey = std::move(recent_.front().grey);
    recent_.pop_front();
  }
  r.index = frame.index;
  cv::Mat(frame.height, frame.width, CV_8UC1, const_cast<uint8_t*>(frame.grey)).copyTo(r.grey);
  recent_.push_back(std::move(r));
  if (frame.index % o_.step == 0) look(recent_.back());
}

PhotoMatcher::Kind PhotoMatcher::plan(const cv::Mat& grey, cv::Rect& part) {
  part = cv::Rect(0, 0, grey.cols, grey.rows);
  if (o_.cell <= 0 || o_.new_photo_cells <= 0) return Kind::kFull;
  cv::Mat cells;
  cv::resize(grey, cells, cv::Size(grey.cols / o_.cell, grey.rows / o_.cell), 0, 0, cv::INTER_AREA);
  const cv::Rect all(0, 0, cells.cols, cells.rows);
  const bool first = looked_cells_.size() != cells.size();
  const cv::Mat square = cv::Mat::ones(o_.new_photo_cells, o_.new_photo_cells, CV_8U);
  // Cells whose mean moved by more than changed_level.
  auto changed_cells = [&](const cv::Mat& before) {
    cv::Mat changed;
    cv::absdiff(cells, before, changed);
    cv::threshold(changed, changed, o_.changed_level, 255, cv::THRESH_BINARY);
    return changed;
  };
  // Where a square of marked cells survives, something of a photo's size
  // may have appeared.
  auto photo_sized = [&](const cv::Mat& marked) {
    cv::Mat out;
    cv::erode(marked, out, square, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
  };

  Kind kind = Kind::kFull;
  cv::Rect searched = all;
  if (!first) {
    const cv::Mat changed = changed_cells(looked_cells_);
    if (!looked_present_.empty()) {
      if (cv::countNonZero(photo_sized(changed)) == 0) kind = Kind::kSteady;
    } else if (open_.empty()) {
      cv::Mat pending = photo_sized(changed | unsettled_);
      if (cv::countNonZero(pending) == 0) {
        kind = Kind::kQuiet;
      } else {
        cv::dilate(pending, pending, square, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        const cv::Rect r = cv::boundingRect(pending);
        const int m = o_.margin_cells;
        searched = cv::Rect(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m) & all;
        if (searched != all) kind = Kind::kPart;
      }
    }
  }
  if (kind == Kind::kFull || kind == Kind::kPart) {
    if (first) unsettled_ = cv::Mat(cells.size(), CV_8U, cv::Scalar(255));
    if (first) looked_cells_ = cells.clone();
    // A cell moving while searched may not have shown all of itself yet.
    if (!first) changed_cells(previous_cells_)(searched).copyTo(unsettled_(searched));
    cells(searched).copyTo(looked_cells_(searched));
  }
  previous_cells_ = cells;
  if (kind == Kind::kPart) {
    // In pixels; a border cell reaches the picture's edge.
    const int x1 = searched.x + searched.width == cells.cols ? grey.cols : (searched.x + searched.width) * o_.cell;
    const int y1 = searched.y + searched.height == cells.rows ? grey.rows : (searched.y + searched.height) * o_.cell;
    part = cv::Rect(cv::Point(searched.x * o_.cell, searched.y * o_.cell), cv::Point(x1, y1));
  }
  return kind;
}

void PhotoMatcher::look(Recent& now) {
  const int64_t i = now.index;
  ++stats_.looks;
  look_size_ = now.grey.size();
  std::set<int> present;
  cv::Rect part;
  const Kind kind = plan(now.grey, part);
  if (kind == Kind::kSteady) {
    ++stats_.steady;
    present = looked_present_;
  } else if (kind == Kind::kQuiet) {
    ++stats_.quiet;
  } else {
    Features part_features;
    if (kind == Kind::kFull) {
      now.features = extract_features(now.grey, o_.max_features, o_.levels);
      now.has_features = true;
    } else {
      ++stats_.partial;
      part_features = extract_features(now.grey(part), o_.max_features, o_.part_levels);
      for (cv::KeyPoint& k : part_features.keypoints) k.pt += cv::Point2f(part.tl());
    }
    const Features& features = kind == Kind::kFull ? now.features : part_features;
    auto place = [&](int photo) {
      ++stats_.placements;
      if (auto p = place_photo(index_.photos()[photo], features, now.grey, o_.place)) {
        present.insert(photo);
        places_[photo] = p->box;
      }
    };
    for (const auto& [photo, s] : open_) place(photo);
    for (const PhotoIndex::Candidate& c : index_.candidates(features, o_.max_candidates, o_.min_votes)) {
      if (open_.count(c.photo)) continue;
      ++stats_.checked;
      if (agreeing_pairs(index_.photos()[c.photo], features, c.pairs, o_.place.tolerance) >= o_.min_agreeing_votes) {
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
      places_.erase(it->first);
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
