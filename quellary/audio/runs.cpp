#include "audio/runs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace quellary::audio {

size_t rival_hits(const MatchParams& params) { return size_t(std::max(2, params.min_hits / 2)); }

namespace {

struct Run {
  int asset;
  int offset;
  int first, last;  // broadcast frames: first anchor, last pair end
  int hits;
  bool strong;             // enough evidence on its own
  std::vector<Hit> group;  // its hits, in frame order (strong runs only)
};

struct Evidence {
  size_t dense = 0;  // most distinct anchors within the dense window
  int bands = 0;     // 125-Hz bands the anchors fall in
  int first = 0, last = 0;
  size_t count = 0;
};

// Drops stray hits at either end of a run: an end hit needs two more anchors
// within kEdgeFrames of it.
constexpr int kEdgeFrames = 47;  // 0.75 s
constexpr size_t kEdgeAnchors = 3;

// The hits left of [begin, end) (in frame order) once stray hits at either
// end are dropped, and in `anchors` their distinct frames.
std::pair<const Hit*, const Hit*> trim_edges(const Hit* begin, const Hit* end, std::vector<int>* anchors) {
  std::vector<int>& f = *anchors;
  f.clear();
  for (const Hit* h = begin; h != end; ++h)
    if (f.empty() || f.back() != h->frame) f.push_back(h->frame);
  size_t lo = 0, hi = f.size();
  auto count_within = [&](size_t from, int sign) {
    size_t n = 0;
    for (size_t k = from; k < f.size() && std::abs(f[k] - f[from]) <= kEdgeFrames; k += sign) {
      ++n;
      if (sign < 0 && k == 0) break;
    }
    return n;
  };
  while (lo < hi && count_within(lo, 1) < kEdgeAnchors) ++lo;
  while (hi > lo && count_within(hi - 1, -1) < kEdgeAnchors) --hi;
  if (lo >= hi) {
    f.clear();
    return {end, end};
  }
  const int first = f[lo], last = f[hi - 1];
  f.erase(f.begin() + ptrdiff_t(hi), f.end());
  f.erase(f.begin(), f.begin() + ptrdiff_t(lo));
  while (begin != end && begin->frame < first) ++begin;
  while (end != begin && (end - 1)->frame > last) --end;
  return {begin, end};
}

// REQUIRES: hits in frame order.
Evidence evidence_of(const Hit* begin, const Hit* end, int window, std::vector<int>* frames) {
  Evidence e;
  const auto [from, to] = trim_edges(begin, end, frames);
  if (from == to) return e;
  uint64_t bands = 0;
  // A hit's anchor may be a chance peak just before the recording starts and
  // its target one just after it ends, but not both: the extent runs from the
  // earliest target to the latest anchor.
  e.first = from->frame + from->span;
  for (const Hit* h = from; h != to; ++h) {
    e.first = std::min(e.first, h->frame + h->span);
    e.last = std::max(e.last, h->frame + 1);
    bands |= uint64_t(1) << (h->bin / 8 % 64);
  }
  for (size_t lo = 0, hi = 0; hi < frames->size(); ++hi) {
    while ((*frames)[hi] - (*frames)[lo] > window) ++lo;
    e.dense = std::max(e.dense, hi - lo + 1);
  }
  e.bands = std::popcount(bands);
  e.count = size_t(to - from);
  return e;
}

// Sorts hits by asset, then offset, then frame (hits alike in all three in
// any order): a radix sort, 16 bits a pass from the frame's low bits to the
// asset's high ones, passing over digits that all hits share. Several times
// quicker than comparing, on the hundreds of thousands of hits an hour
// against many assets keeps.
void sort_by_asset_offset_frame(std::vector<Hit>* hits) {
  std::vector<Hit> other(hits->size());
  std::vector<uint32_t> start(size_t(1) << 16);
  auto pass = [&](auto key, int shift) {
    std::fill(start.begin(), start.end(), 0);
    for (const Hit& h : *hits) ++start[(key(h) >> shift) & 0xffff];
    if (std::find(start.begin(), start.end(), uint32_t(hits->size())) != start.end()) return;  // one digit
    uint32_t sum = 0;
    for (uint32_t& c : start) sum += std::exchange(c, sum);
    for (const Hit& h : *hits) other[start[(key(h) >> shift) & 0xffff]++] = h;
    hits->swap(other);
  };
  // As unsigned numbers in the order of the signed ones.
  auto frame = [](const Hit& h) { return uint32_t(h.frame) ^ 0x80000000u; };
  auto offset = [](const Hit& h) { return uint32_t(h.offset) ^ 0x80000000u; };
  auto asset = [](const Hit& h) { return uint32_t(h.asset) ^ 0x80000000u; };
  pass(frame, 0);
  pass(frame, 16);
  pass(offset, 0);
  pass(offset, 16);
  pass(asset, 0);
  pass(asset, 16);
}

}  // namespace

std::vector<Detection> detections_from_hits(std::vector<Hit> hits, const AudioIndex& index,
                                            const MatchParams& params) {
  sort_by_asset_offset_frame(&hits);
  const int tol = params.offset_tolerance;
  const int max_gap = int(std::lround(params.max_gap_seconds / kFrameSeconds));
  const int window = int(std::lround(params.dense_seconds / kFrameSeconds));
  const size_t rival_hits = audio::rival_hits(params);
  std::vector<Run> runs;
  std::vector<int> frames;
  std::vector<Hit> group;
  size_t i = 0;
  while (i < hits.size()) {
    const int asset = hits[i].asset;
    size_t j = i;
    while (j < hits.size() && hits[j].asset == asset) ++j;
    // The asset's hits by offset, in offset order (most offsets hold a
    // single chance hit: a flat list, not a tree).
    struct Span {
      int offset;
      size_t begin, end;  // its hits
    };
    std::vector<Span> spans;
    for (size_t k = i; k < j;) {
      size_t l = k;
      while (l < j && hits[l].offset == hits[k].offset) ++l;
      spans.push_back({hits[k].offset, k, l});
      k = l;
    }
    auto find = [&](int o) -> ptrdiff_t {
      auto it = std::lower_bound(spans.begin(), spans.end(), o, [](const Span& s, int v) { return s.offset < v; });
      return it != spans.end() && it->offset == o ? it - spans.begin() : -1;
    };
    auto windowed = [&](size_t at) {
      const int o = spans[at].offset;
      size_t n = 0;
      for (size_t m = at; m > 0 && spans[m - 1].offset >= o - tol; --m) n += spans[m - 1].end - spans[m - 1].begin;
      for (size_t m = at; m < spans.size() && spans[m].offset <= o + tol; ++m) n += spans[m].end - spans[m].begin;
      return n;
    };
    // Offset centres, strongest first; each claims its +-tol neighbours.
    std::vector<std::pair<size_t, int>> centres;
    size_t most = 0;
    for (size_t at = 0; at < spans.size(); ++at) {
      const size_t n = windowed(at);
      most = std::max(most, n);
      if (n >= rival_hits) centres.push_back({n, spans[at].offset});
    }
    // No offset with the hits of a strong run: nothing of this asset can be
    // reported, and its weaker runs are rivals of its own runs only. Chance
    // hits that passed the filter mostly end here.
    if (most < size_t(params.min_hits)) {
      i = j;
      continue;
    }
    std::sort(centres.begin(), centres.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<char> claimed(spans.size(), 0);
    for (const auto& centre : centres) {
      const int o = centre.second;
      if (claimed[find(o)]) continue;
      group.clear();
      for (int d = -tol; d <= tol; ++d) {
        const ptrdiff_t at = find(o + d);
        if (at < 0 || claimed[at]) continue;
        claimed[at] = 1;
        group.insert(group.end(), hits.begin() + spans[at].begin, hits.begin() + spans[at].end);
      }
      std::sort(group.begin(), group.end(), [](const Hit& a, const Hit& b) { return a.frame < b.frame; });
      for (size_t a = 0; a < group.size();) {
        size_t b = a + 1;
        while (b < group.size() && group[b].frame - group[b - 1].frame <= max_gap) ++b;
        const Evidence e = evidence_of(group.data() + a, group.data() + b, window, &frames);
        const bool strong = e.dense >= size_t(params.min_hits) && e.bands >= params.min_bands &&
                            (e.last - e.first) * kFrameSeconds >= params.min_seconds;
        // Only strong runs need their hits again (a rival counts by its hits).
        if (strong || e.dense >= rival_hits)
          runs.push_back(Run{asset, o, e.first, e.last, int(b - a), strong,
                             strong ? std::vector<Hit>(group.begin() + a, group.begin() + b) : std::vector<Hit>{}});
        a = b;
      }
    }
    i = j;
  }
  // Within one asset, runs overlapping in broadcast time are one sound matched
  // at several offsets (a recording that repeats itself). The strongest stands
  // for all of them, and only when it clearly beats the next: music that
  // merely resembles another part of the recording matches many offsets about
  // equally well.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.hits > b.hits; });
  // Rivals cover (nearly) the same time; pieces that follow one another
  // (a recording cut and resumed elsewhere) only touch at their ends.
  auto overlapping = [](const Run& a, const Run& b) {
    const int overlap = std::min(a.last, b.last) - std::max(a.first, b.first);
    const int shorter = std::min(a.last - a.first, b.last - b.first);
    return overlap > 0 && overlap * 4 >= shorter * 3;
  };
  // Each asset's runs, strongest first (most assets hold only chance runs:
  // runs of different assets are never compared).
  std::vector<size_t> by_asset(runs.size());
  for (size_t a = 0; a < runs.size(); ++a) by_asset[a] = a;
  std::stable_sort(by_asset.begin(), by_asset.end(),
                   [&runs](size_t a, size_t b) { return runs[a].asset < runs[b].asset; });
  std::vector<int> rival(runs.size(), 0);
  for (size_t from = 0; from < by_asset.size();) {
    size_t to = from;
    while (to < by_asset.size() && runs[by_asset[to]].asset == runs[by_asset[from]].asset) ++to;
    for (size_t a = from; a < to; ++a) {
      int& most = rival[by_asset[a]];
      for (size_t b = a + 1; b < to; ++b) {
        const Run& r = runs[by_asset[b]];
        if (overlapping(runs[by_asset[a]], r)) most = std::max(most, r.hits);
      }
    }
    from = to;
  }
  // Broadcast time already explained, per asset: a weaker run keeps only its
  // hits outside it.
  std::map<int, std::vector<std::pair<int, int>>> claimed;
  std::vector<Detection> out;
  for (size_t a = 0; a < runs.size(); ++a) {
    Run& r = runs[a];
    if (!r.strong) continue;
    auto& taken = claimed[r.asset];
    if (r.hits < params.min_margin * rival[a]) {
      taken.push_back({r.first, r.last});  // ambiguous: nothing of this asset here
      continue;
    }
    std::vector<Hit> rest;
    for (const Hit& h : r.group) {
      bool inside = false;
      for (const auto& [f, l] : taken) inside = inside || (h.frame >= f && h.frame < l);
      if (!inside) rest.push_back(h);
    }
    const Evidence e = evidence_of(rest.data(), rest.data() + rest.size(), window, &frames);
    if (e.dense < size_t(params.min_hits) || e.bands < params.min_bands) continue;
    r.first = e.first;
    r.last = e.last;
    taken.push_back({r.first, r.last});
    Detection d;
    d.asset = r.asset;
    d.start = frame_time(r.first);
    d.end = frame_time(r.last) + double(kFrameSize) / kSampleRate;
    const double asset_time = r.offset * kFrameSeconds;  // asset time - broadcast time
    const double len = index.duration(r.asset);
    if (len > 0) {
      d.start = std::max(d.start, -asset_time);
      d.end = std::min(d.end, len - asset_time);
    }
    d.start = std::max(0.0, d.start);
    d.offset = -asset_time;
    // Seconds heard, weighted by density: 2 * min_hits anchors within the
    // dense window count as fully heard.
    d.score = (d.end - d.start) * std::min(1.0, double(e.dense) / (2.0 * params.min_hits));
    if (d.end > d.start) out.push_back(d);
  }
  std::sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) { return a.start < b.start; });
  return out;
}

}  // namespace quellary::audio
