#include "photo/photo_matcher.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace quellary::photo {

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

}  // namespace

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

void PhotoMatcher::look(Recent& now) {
  const int64_t i = now.index;
  now.features = extract_features(now.grey, o_.max_features, o_.levels);
  now.has_features = true;
  ++stats_.looks;
  std::set<int> tried;
  std::set<int> present;
  auto attempt = [&](int photo) {
    if (!tried.insert(photo).second) return;
    ++stats_.placements;
    if (place_photo(index_.photos()[photo], now.features, now.grey, o_.place)) present.insert(photo);
  };
  for (const auto& [photo, s] : open_) attempt(photo);
  for (int photo : index_.candidates(now.features, o_.max_candidates, o_.min_votes)) attempt(photo);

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
