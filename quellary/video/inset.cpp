#include "video/inset.h"

#include <algorithm>
#include <cstdlib>

namespace quellary {

namespace {

constexpr int kEdge = 14;  // luma step that makes an edge pixel

struct Run {
  int at;      // row (horizontal runs) or column (vertical runs)
  int from, to;  // inclusive
};

// Long runs of edge pixels along rows (horizontal lines) or columns.
std::vector<Run> line_runs(const uint8_t* g, int w, int h, bool horizontal, int min_len) {
  std::vector<Run> runs;
  const int outer = horizontal ? h : w;
  const int inner = horizontal ? w : h;
  for (int a = 1; a < outer; ++a) {
    int start = -1;
    for (int b = 0; b <= inner; ++b) {
      bool edge = false;
      if (b < inner) {
        int p = horizontal ? g[a * w + b] : g[b * w + a];
        int q = horizontal ? g[(a - 1) * w + b] : g[b * w + a - 1];
        edge = std::abs(p - q) >= kEdge;
      }
      if (edge && start < 0) start = b;
      if (!edge && start >= 0) {
        // Allow breaks of up to two pixels.
        bool resumes = false;
        for (int k = 1; k <= 2 && b + k < inner && !resumes; ++k) {
          int p = horizontal ? g[a * w + b + k] : g[(b + k) * w + a];
          int q = horizontal ? g[(a - 1) * w + b + k] : g[(b + k) * w + a - 1];
          resumes = std::abs(p - q) >= kEdge;
        }
        if (resumes) continue;
        if (b - start >= min_len) runs.push_back({a, start, b - 1});
        start = -1;
      }
    }
  }
  return runs;
}

bool near(int a, int b, int tol) { return std::abs(a - b) <= tol; }

}  // namespace

std::vector<Rect> find_insets(const uint8_t* grey, int width, int height, int max_count) {
  std::vector<Rect> out;
  auto hr = line_runs(grey, width, height, true, width / 8);
  if (hr.size() < 2) return out;
  auto vr = line_runs(grey, width, height, false, height / 8);
  if (vr.size() < 2) return out;
  const int tol = std::max(2, width / 100);
  struct Cand {
    int x0, y0, x1, y1;
  };
  std::vector<Cand> cands;
  for (size_t i = 0; i < hr.size(); ++i) {
    for (size_t j = 0; j < hr.size(); ++j) {
      const Run& t = hr[i];
      const Run& b = hr[j];
      if (b.at - t.at < height / 8) continue;
      // The top and bottom lines must span the same columns.
      int x0 = std::max(t.from, b.from), x1 = std::min(t.to, b.to);
      if (!near(t.from, b.from, tol) || !near(t.to, b.to, tol) || x1 - x0 < width / 8) continue;
      // Side lines at both ends covering most of the height.
      auto side = [&](int x) {
        for (const Run& v : vr) {
          if (near(v.at, x, tol) && v.from <= t.at + tol && v.to >= b.at - tol - 1) return true;
        }
        return false;
      };
      if (!side(x0) || !side(x1 + 1)) continue;
      double area = double(x1 - x0) * (b.at - t.at) / (double(width) * height);
      double aspect = double(x1 - x0) / (b.at - t.at) * (16.0 / 9.0) / (double(width) / height);
      if (area < 0.03 || area > 0.7 || aspect < 1.0 || aspect > 2.6) continue;
      cands.push_back({x0, t.at, x1 + 1, b.at});
    }
  }
  // Innermost rectangle of each nest of frame lines (a frame line has an
  // outer and an inner edge), largest pictures first.
  std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
    return (a.x1 - a.x0) * (a.y1 - a.y0) < (b.x1 - b.x0) * (b.y1 - b.y0);
  });
  std::vector<Cand> kept;
  for (const Cand& c : cands) {
    bool dup = false;
    for (const Cand& k : kept) {
      if (near(c.x0, k.x0, 3 * tol) && near(c.x1, k.x1, 3 * tol) && near(c.y0, k.y0, 3 * tol) &&
          near(c.y1, k.y1, 3 * tol)) {
        dup = true;
      }
    }
    if (!dup) kept.push_back(c);
  }
  std::reverse(kept.begin(), kept.end());
  for (const Cand& c : kept) {
    if (static_cast<int>(out.size()) >= max_count) break;
    // Step inside the frame line, then drop bars inside the rectangle.
    int x0 = c.x0 + 1, y0 = c.y0 + 1, x1 = c.x1 - 1, y1 = c.y1 - 1;
    int w = x1 - x0, h = y1 - y0;
    if (w < 8 || h < 8) continue;
    std::vector<uint8_t> sub(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      std::copy(grey + (y0 + y) * width + x0, grey + (y0 + y) * width + x1, sub.begin() + y * w);
    }
    Rect in = find_content(sub.data(), w, h);
    out.push_back(Rect{x0 + in.x0, y0 + in.y0, x0 + in.x1, y0 + in.y1});
  }
  return out;
}

}  // namespace quellary
