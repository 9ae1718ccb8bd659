#include "video/clip_matcher.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "video/inset.h"

namespace quellary {

ClipMatcher::ClipMatcher(const ClipIndex& index, ClipMatcherOptions options)
    : index_(index), options_(options) {}

void ClipMatcher::push(const VideoFrame& frame) {
  const int sample = static_cast<int>(samples_.size());
  Sample s;
  scratch_.clear();
  IntegralImage img(frame.grey, frame.width, frame.height);
  Rect content = find_content(frame.grey, frame.width, frame.height);
  FrameHash plain = hash_region(img, content, false);
  if (plain.quality >= kMinQuality) {
    FrameHash mirrored = hash_region(img, content, true);
    s.plain = plain.hash;
    s.mirrored = mirrored.hash;
    s.good = true;
    s.whole = true;
    index_.query(s.plain, options_.max_distance, scratch_);
    index_.query(s.mirrored, options_.max_distance, scratch_);
  }
  // Pictures inside the picture.
  for (const Rect& r : find_insets(frame.grey, frame.width, frame.height)) {
    FrameHash inset = hash_region(img, r, false);
    if (inset.quality < kMinQuality) continue;
    FrameHash mirrored = hash_region(img, r, true);
    s.insets.push_back({inset.hash, mirrored.hash});
    s.good = true;
    index_.query(inset.hash, options_.max_distance, scratch_);
    index_.query(mirrored.hash, options_.max_distance, scratch_);
  }
  if (s.good) {
    // Keep the best hits of each asset (one per asset frame).
    std::sort(scratch_.begin(), scratch_.end(), [](const ClipHit& a, const ClipHit& b) {
      if (a.asset != b.asset) return a.asset < b.asset;
      if (a.distance != b.distance) return a.distance < b.distance;
      return a.frame < b.frame;
    });
    int kept = 0, cur_asset = -1;
    std::vector<int> seen;
    for (const ClipHit& h : scratch_) {
      if (h.asset != cur_asset) {
        cur_asset = h.asset;
        kept = 0;
        seen.clear();
      }
      if (kept >= options_.hits_per_asset) continue;
      if (std::find(seen.begin(), seen.end(), h.frame) != seen.end()) continue;
      seen.push_back(h.frame);
      ++kept;
      votes_.push_back({h.asset, sample, sample - h.frame, h.distance});
    }
  }
  samples_.push_back(s);
}

int ClipMatcher::aligned_distance(int asset, int sample, int offset) const {
  if (sample < 0 || sample >= static_cast<int>(samples_.size())) return 256;
  const Sample& s = samples_[sample];
  if (!s.good) return 256;
  int best = 256;
  for (int dj = -1; dj <= 1; ++dj) {
    int j = sample - offset + dj;
    if (s.whole) {
      best = std::min(best, index_.distance_to(asset, j, s.plain));
      best = std::min(best, index_.distance_to(asset, j, s.mirrored));
    }
    for (const auto& [a, b] : s.insets) {
      best = std::min(best, index_.distance_to(asset, j, a));
      best = std::min(best, index_.distance_to(asset, j, b));
    }
  }
  return best;
}

void ClipMatcher::extend(int asset, int offset, int& first, int& last) const {
  const int frames = index_.frames_of(asset);
  while (first - 1 >= 0 && first - 1 - offset >= 0 &&
         aligned_distance(asset, first - 1, offset) <= options_.extend_distance) {
    --first;
  }
  while (last + 1 < static_cast<int>(samples_.size()) && last + 1 - offset < frames &&
         aligned_distance(asset, last + 1, offset) <= options_.extend_distance) {
    ++last;
  }
}

Detections ClipMatcher::finish() {
  Detections out;
  const double rate = index_.rate();
  const int max_gap = std::max(1, static_cast<int>(std::lround(options_.max_gap * rate)));
  std::map<int, std::vector<Vote>> by_asset;
  for (const Vote& v : votes_) by_asset[v.asset].push_back(v);

  for (auto& [asset, votes] : by_asset) {
    std::vector<bool> used(votes.size(), false);
    for (;;) {
      // The alignment most frames agree on (within one sample).
      std::unordered_map<int, std::vector<int>> frames_by_offset;
      for (size_t k = 0; k < votes.size(); ++k) {
        if (!used[k]) frames_by_offset[votes[k].offset].push_back(votes[k].frame);
      }
      int best_offset = 0;
      size_t best_count = 0;
      for (auto& [off, frames] : frames_by_offset) {
        size_t count = 0;
        for (int d = -1; d <= 1; ++d) {
          auto it = frames_by_offset.find(off + d);
          if (it != frames_by_offset.end()) count += it->second.size();
        }
        if (count > best_count || (count == best_count && off < best_offset)) {
          best_count = count;
          best_offset = off;
        }
      }
      if (best_count < static_cast<size_t>(options_.min_frames)) break;

      // The votes of that alignment, split where the hits stop for a while.
      std::vector<std::pair<int, int>> hits;  // (frame, distance)
      for (size_t k = 0; k < votes.size(); ++k) {
        if (!used[k] && std::abs(votes[k].offset - best_offset) <= 1) {
          hits.push_back({votes[k].frame, votes[k].distance});
          used[k] = true;
        }
      }
      std::sort(hits.begin(), hits.end());
      size_t a = 0;
      while (a < hits.size()) {
        size_t b = a;
        while (b + 1 < hits.size() && hits[b + 1].first - hits[b].first <= max_gap) ++b;
        int distinct = 0;
        double support = 0;
        int prev = -1;
        for (size_t k = a; k <= b; ++k) {
          if (hits[k].first != prev) {
            ++distinct;
            support += 1.0 - 0.5 * hits[k].second / options_.max_distance;
            prev = hits[k].first;
          }
        }
        if (distinct >= options_.min_frames) {
          int first = hits[a].first, last = hits[b].first;
          extend(asset, best_offset, first, last);
          Detection d;
          d.asset = asset;
          d.start = std::max(0.0, (first - 0.5) / rate);
          d.end = (last + 0.5) / rate;
          d.score = support / rate;
          d.offset = best_offset / rate;
          out.push_back(d);
        }
        a = b + 1;
      }
    }
  }
  return out;
}

}  // namespace quellary
