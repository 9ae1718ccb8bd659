/*
 * Reduces raw detections to blocks that do not compete for the same stretch. Detections are
 * grouped by asset and pieces of one use are joined; the uses then claim time in order of falling
 * score, each keeping only what stronger ones of its kind left free. The contest runs on exact
 * times, and rounding to whole seconds comes last, so it cannot affect who wins.
 */
#include "scan/resolve.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quellary {

namespace {

// With the default options, a piece ending at 10.0 and one starting at 10.8 pass the gap test, and
// offsets 1.5 apart then make them one use. If the offsets disagree, the overlap must exceed half
// the shorter piece; across a gap it is negative, so such pieces stay apart.
bool same_use(const Detection& a, const Detection& b, const ResolveOptions& o) {
  // REQUIRES: a.start <= b.start
  if (b.start > a.end + o.join_gap) return false;
  if (std::fabs(a.offset - b.offset) <= o.join_offset) return true;
  double overlap = std::min(a.end, b.end) - b.start;
  double shorter = std::min(a.end - a.start, b.end - b.start);
  return overlap > 0.5 * shorter;
}

bool is_sound(MediaType t) { return t == MediaType::kAudio; }

}  // namespace

Detections resolve_detections(const Detections& detections, const std::vector<ManifestAsset>& assets,
                              const ResolveOptions& o) {
  // 1. Join the pieces of each use.
  std::map<int, Detections> by_asset;
  for (const Detection& d : detections) {
    // Writing the test as !(end > start) also drops NaN times. Every use therefore has a positive
    // length, which the division by length further down relies on.
    if (d.asset < 0 || d.asset >= static_cast<int>(assets.size()) || !(d.end > d.start)) continue;
    by_asset[d.asset].push_back(d);
  }
  Detections uses;
  for (auto& [asset, list] : by_asset) {
    std::sort(list.begin(), list.end(), [](const Detection& a, const Detection& b) { return a.start < b.start; });
    std::vector<bool> merged(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i) {
      if (merged[i]) continue;
      Detection cur = list[i];
      double best = cur.score;
      bool grew = true;
      // Each merge can widen the range or change the offset of cur, so a piece refused earlier may
      // now fit. The passes repeat until one adds nothing.
      while (grew) {
        grew = false;
        for (size_t j = i + 1; j < list.size(); ++j) {
          if (merged[j]) continue;
          const Detection& n = list[j];
          const Detection& first = cur.start <= n.start ? cur : n;
          const Detection& second = cur.start <= n.start ? n : cur;
          if (!same_use(first, second, o)) continue;
          // Pieces on one alignment add up; overlapping alternatives (a
          // still stretch of a clip matches several alignments) do not.
          bool aligned = std::fabs(cur.offset - n.offset) <= o.same_offset;
          if (aligned || n.start >= cur.end || n.end <= cur.start) {
            cur.score += n.score;
          } else {
            // The weaker alternative adds only a quarter of its score: 8 and 4 give 9, not 12.
            cur.score = std::max(cur.score, n.score) + 0.25 * std::min(cur.score, n.score);
          }
          // best holds the highest score of a single piece, not the running sum, so the offset
          // always comes from the strongest piece.
          if (n.score > best) {
            best = n.score;
            cur.offset = n.offset;
          }
          cur.start = std::min(cur.start, n.start);
          cur.end = std::max(cur.end, n.end);
          merged[j] = true;
          grew = true;
        }
      }
      uses.push_back(cur);
    }
  }

  // 2. The best-supported use keeps a contested stretch.
  std::sort(uses.begin(), uses.end(), [](const Detection& a, const Detection& b) { return a.score > b.score; });
  Detections kept;
  // Strongest first, so everything already in kept outranks d and is never cut back. Other uses of
  // the same asset compete as well.
  for (const Detection& d : uses) {
    if (d.score < o.min_score) continue;
    // A picture seen for a long stretch must be matched in a fair share of
    // it; sparse agreement over a long time is coincidence.
    if (assets[d.asset].type != MediaType::kAudio && d.score < o.min_density * (d.end - d.start)) continue;
    bool sound = is_sound(assets[d.asset].type);
    // The free parts of d, cut by each kept use in turn: 0-30 against a kept 10-20 leaves 0-10 and
    // 20-30.
    std::vector<std::pair<double, double>> pieces = {{d.start, d.end}};
    for (const Detection& k : kept) {
      if (is_sound(assets[k.asset].type) != sound) continue;
      std::vector<std::pair<double, double>> next;
      for (auto [a, b] : pieces) {
        if (k.end <= a || k.start >= b) {
          next.push_back({a, b});
          continue;
        }
        if (k.start > a) next.push_back({a, k.start});
        if (k.end < b) next.push_back({k.end, b});
      }
      pieces = std::move(next);
    }
    const double length = d.end - d.start;
    for (auto [a, b] : pieces) {
      if (b - a < o.min_length) continue;
      Detection p = d;
      p.start = a;
      p.end = b;
      // The score is shared out by length, which keeps support per second unchanged: a 10 s piece
      // of a 30 s use scoring 12 gets 4. It must then pass min_score on its own.
      p.score = d.score * (b - a) / length;
      if (p.score < o.min_score) continue;
      kept.push_back(p);
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Detection& a, const Detection& b) {
    return a.start != b.start ? a.start < b.start : a.asset < b.asset;
  });
  return kept;
}

std::vector<Block> resolve(const Detections& detections, const std::vector<ManifestAsset>& assets,
                           const ResolveOptions& o) {
  std::vector<Block> blocks;
  for (const Detection& d : resolve_detections(detections, assets, o)) {
    Block b;
    b.asset = assets[d.asset].display_name;
    b.type = media_type_name(assets[d.asset].type);
    int start = static_cast<int>(std::floor(d.start + 0.5));
    int end = static_cast<int>(std::floor(d.end + 0.5));
    // The duration is taken from the rounded start, so the block ends on the rounded end:
    // 12.6-20.4 becomes start 13, duration 7. A use that rounds to nothing still gets one second.
    b.start = std::max(0, start);
    b.duration = std::max(1, end - b.start);
    // The detection's own start, not the rounded one: where the asset's
    // first shown (heard) moment lies in its file.
    if (assets[d.asset].type != MediaType::kPhoto) b.asset_start = std::max(0.0, d.start - d.offset);
    b.score = std::clamp(d.score / (d.end - d.start), 0.0, 1.0);
    blocks.push_back(std::move(b));
  }
  return blocks;
}

}  // namespace quellary
