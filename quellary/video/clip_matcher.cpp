/*
 * Finds where indexed clips appear in a broadcast by letting each picture vote for an alignment,
 * the broadcast sample number minus the asset frame number, which stays constant while a clip
 * plays at normal speed. push() must see the pictures in order: it hashes each one, turns index
 * hits into votes and notes crops located by their features. finish() first confirms those crops,
 * which adds cut-outs and further votes, then takes the strongest alignments of each asset in
 * turn, splits their votes at long gaps and extends every run into a detection. Distances are in
 * bits out of 256, and 256 also stands for nothing to compare.
 */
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
  // The index is complete once frames arrive (it may still be growing while
  // the matcher is made).
  if (!registrar_) registrar_ = std::make_unique<Registrar>(index_.key_frames());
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
    const Hash256 both[] = {s.plain, s.mirrored};
    index_.query(both, 2, options_.max_distance, scratch_);
    // A picture no indexed cut-out explains may show a cut-out of another
    // size or position: register it, once a second.
    int closest = 256;
    for (const ClipHit& h : scratch_) closest = std::min(closest, h.distance);
    if (closest > options_.explained_distance && sample % options_.register_every == 0 && !registrar_->empty()) {
      // A picture close to the last failed one is not registered again until register_retry
      // samples have passed since that failure. Skipping does not move failed_sample_, so a long
      // still picture is still retried now and then.
      const bool tried = failed_sample_ >= 0 && sample - failed_sample_ < options_.register_retry &&
                         hamming(failed_picture_, s.plain) <= options_.same_picture_distance;
      if (!tried) {
        ++stats_.registrations_tried;
        Features f = describe(frame.grey, frame.width, frame.height, content, options_.aspect, 400);
        if (auto r = registrar_->locate(f, content)) {
          // Only noted here: confirm() also compares the pictures after this one, which have not
          // arrived yet.
          registered_.push_back({sample, *r});
          ++stats_.registrations_found;
          failed_sample_ = -1;
        } else {
          failed_picture_ = s.plain;
          failed_sample_ = sample;
        }
      }
    }
  }
  // Pictures inside the picture.
  for (const Rect& r : find_insets(frame.grey, frame.width, frame.height)) {
    // Insets are judged on their own quality, so a picture can be good through an inset alone
    // while whole stays false.
    FrameHash inset = hash_region(img, r, false);
    if (inset.quality < kMinQuality) continue;
    FrameHash mirrored = hash_region(img, r, true);
    s.insets.push_back({inset.hash, mirrored.hash});
    s.good = true;
    const Hash256 both[] = {inset.hash, mirrored.hash};
    index_.query(both, 2, options_.max_distance, scratch_);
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
      // One asset frame can be hit through several cut-outs, mirrored or in an inset. The hits are
      // sorted by distance, so the first one met is the closest and the rest are dropped.
      if (std::find(seen.begin(), seen.end(), h.frame) != seen.end()) continue;
      seen.push_back(h.frame);
      ++kept;
      // Sample 500 showing asset frame 120 votes for offset 380.
      votes_.push_back({h.asset, sample, sample - h.frame, h.distance});
    }
  }
  // Flat pictures are stored too, so that the position in samples_ remains the sample number.
  samples_.push_back(s);
}

// The smallest distance between a broadcast sample and the asset frames within one of its aligned
// frame, over the whole picture, its insets and the asset's confirmed cut-outs.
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
    for (const Cutout& c : cutouts_) {
      if (c.asset == asset) best = std::min(best, cutout_distance(c, j, sample));
    }
  }
  return best;
}

int ClipMatcher::cutout_distance(const Cutout& c, int frame, int sample) const {
  if (frame < 0 || frame >= static_cast<int>(c.hashes.size()) || !c.good[frame]) return 256;
  if (sample < 0 || sample >= static_cast<int>(samples_.size()) || !samples_[sample].whole) return 256;
  // Registered cut-outs are compared with the unmirrored whole picture only.
  return hamming(c.hashes[frame], samples_[sample].plain);
}

void ClipMatcher::confirm(const Registered& r) {
  const int asset = r.where.asset, frames = index_.frames_of(asset), s = r.sample;
  const int n = static_cast<int>(samples_.size());
  // A cut-out registered before (the same crop a second later, or the clip
  // shown again with the same crop) is hashed once; an alignment already
  // voted on needs nothing more.
  Cutout* known = nullptr;
  for (Cutout& c : cutouts_) {
    // The edges may differ by 5 % of the size plus one pixel: under 21 pixels for a cut-out 400
    // wide.
    const double tol_x = 0.05 * c.area.width() + 1, tol_y = 0.05 * c.area.height() + 1;
    if (c.asset == asset && std::fabs(c.area.x0 - r.where.area.x0) < tol_x &&
        std::fabs(c.area.x1 - r.where.area.x1) < tol_x && std::fabs(c.area.y0 - r.where.area.y0) < tol_y &&
        std::fabs(c.area.y1 - r.where.area.y1) < tol_y) {
      known = &c;
      break;
    }
  }
  if (known) {
    for (int o : known->offsets) {
      // The frame shown may lie 3 from the key frame and votes were cast up to 3 either side of
      // the stored offset, hence 6.
      if (std::abs(o - (s - r.where.frame)) <= 6) return;
    }
  }
  // The asset frame shown: near the key frame (key frames are a few samples
  // apart and the picture was taken at any moment between them).
  auto distance = [&](const Rect& area, int frame, int sample) {
    // A known cut-out reads its stored hashes and ignores the area passed in.
    if (known) return cutout_distance(*known, frame, sample);
    if (sample < 0 || sample >= n || !samples_[sample].whole) return 256;
    FrameHash h = index_.hash_cutout(asset, frame, area);
    return h.quality < kMinQuality ? 256 : hamming(h.hash, samples_[sample].plain);
  };
  // Starting at 257 lets even a frame at distance 256 be chosen, so shown stays -1 only when none
  // of the seven frames exists.
  int shown = -1, shown_d = 257;
  for (int j = r.where.frame - 3; j <= r.where.frame + 3; ++j) {
    if (j < 0 || j >= frames) continue;
    int d = distance(r.where.area, j, s);
    if (d < shown_d) {
      shown_d = d;
      shown = j;
    }
  }
  if (shown < 0) return;
  if (!known) {
    // Refine the rectangle: the features place it to a pixel or two, the
    // hash wants it to about 1 %. Coordinate descent on the summed distance
    // over a few neighbouring pictures.
    auto cost = [&](const Rect& area) {
      int sum = 0;
      // Five pairs, each moving one sample along both clip and broadcast. A pair whose frame or
      // sample does not exist adds 256 to every rectangle alike and so does not sway the choice.
      for (int k = -2; k <= 2; ++k) sum += distance(area, shown + k, s + k);
      return sum;
    };
    Rect area = r.where.area;
    int best = cost(area);
    // Steps are fractions of the current size: about 8, 4 and 2 pixels for a width of 400.
    for (double step : {0.02, 0.01, 0.005}) {
      for (int round = 0; round < 6; ++round) {
        const double dx = step * area.width(), dy = step * area.height();
        // Four shifts, then growing and shrinking about the centre with the proportions kept. They
        // are all built from the rectangle at the start of the round, so a round takes the single
        // best move.
        const Rect moves[] = {
            {area.x0 - dx, area.y0, area.x1 - dx, area.y1}, {area.x0 + dx, area.y0, area.x1 + dx, area.y1},
            {area.x0, area.y0 - dy, area.x1, area.y1 - dy}, {area.x0, area.y0 + dy, area.x1, area.y1 + dy},
            {area.x0 - dx, area.y0 - dy, area.x1 + dx, area.y1 + dy},
            {area.x0 + dx, area.y0 + dy, area.x1 - dx, area.y1 - dy},
        };
        bool improved = false;
        for (const Rect& m : moves) {
          int c = cost(m);
          if (c < best) {
            best = c;
            area = m;
            improved = true;
          }
        }
        if (!improved) break;
      }
    }
    Cutout c;
    c.asset = asset;
    c.area = area;
    c.hashes.resize(frames);
    c.good.resize(frames);
    // Hashing every asset frame once makes later comparisons, here and in aligned_distance(),
    // plain lookups by frame number.
    for (int j = 0; j < frames; ++j) {
      FrameHash h = index_.hash_cutout(asset, j, area);
      c.hashes[j] = h.hash;
      c.good[j] = h.quality >= kMinQuality;
    }
    cutouts_.push_back(std::move(c));
    known = &cutouts_.back();
  }
  // Compare with the pictures the clip could cover at alignments near the
  // one found; matches vote like index hits.
  const int offset = s - shown;
  known->offsets.push_back(offset);
  // The range covers every sample the clip could fill at the offsets tried: offset 380 with 50
  // frames gives 377 to 432, cut to the broadcast.
  for (int t = std::max(0, offset - 3); t <= std::min(n - 1, offset + 3 + frames - 1); ++t) {
    // The closest alignment of each picture votes (neighbouring frames of a
    // slow clip match nearly as well).
    int best_d = options_.max_distance + 1, best_o = 0;
    for (int o = offset - 3; o <= offset + 3; ++o) {
      int d = cutout_distance(*known, t - o, t);
      if (d < best_d || (d == best_d && std::abs(o - offset) < std::abs(best_o - offset))) {
        best_d = d;
        best_o = o;
      }
    }
    if (best_d <= options_.max_distance) votes_.push_back({asset, t, best_o, best_d});
  }
}

// Moves first and last outwards while the neighbouring sample still matches, stopping at the ends
// of the broadcast or of the asset.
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
  // Must come before the votes are grouped, as it adds to them, and before extend(), which also
  // compares the cut-outs it stores.
  for (const Registered& r : registered_) confirm(r);
  Detections out;
  const double rate = index_.rate();
  // At least one sample, so that hits on neighbouring samples are never split.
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
      // Each offset is counted with its two neighbours: 4, 10 and 3 votes at 379, 380 and 381 give
      // 380 a count of 17. Ties go to the smaller offset, as the map's own order is unspecified.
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
      // This counts votes, and one sample may cast several; the runs below are held to min_frames
      // distinct samples.
      if (best_count < static_cast<size_t>(options_.min_frames)) break;

      // The votes of that alignment, split where the hits stop for a while.
      std::vector<std::pair<int, int>> hits;  // (frame, distance)
      for (size_t k = 0; k < votes.size(); ++k) {
        if (!used[k] && std::abs(votes[k].offset - best_offset) <= 1) {
          hits.push_back({votes[k].frame, votes[k].distance});
          // Marked before the runs are judged, so votes in runs that prove too short are not tried
          // again at another offset.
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
          // Sorting put the closest hit of each sample first, so only that one counts. It adds 1
          // at distance 0, falling to 0.5 at max_distance.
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
          // A sample stands for half a sample period on either side: samples 100 to 149 at 5 per
          // second give 19.9 to 29.9 s.
          d.start = std::max(0.0, (first - 0.5) / rate);
          d.end = (last + 0.5) / rate;
          // Roughly the seconds of matching picture, weighted by closeness; samples gained by
          // extend() add nothing.
          d.score = support / rate;
          d.offset = best_offset / rate;
          out.push_back(d);
        }
        a = b + 1;
      }
    }
  }
  // The order is by asset and then by alignment pass, not by time.
  return out;
}

}  // namespace quellary
