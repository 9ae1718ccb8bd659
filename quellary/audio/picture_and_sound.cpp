#include "audio/picture_and_sound.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quellary::audio {

Detections contest_sound(Detections sound, double min_left) {
  // Equal scores (one sound in two assets) go to the lower asset number,
  // whatever order the detections came in.
  std::sort(sound.begin(), sound.end(), [](const Detection& a, const Detection& b) {
    return a.score != b.score ? a.score > b.score : a.asset < b.asset;
  });
  Detections kept;
  for (Detection d : sound) {
    bool alive = true;
    for (const Detection& k : kept) {
      if (k.asset == d.asset || k.end <= d.start || d.end <= k.start) continue;
      const double before = k.start - d.start, after = d.end - k.end;
      if (std::max(before, after) < min_left) {
        alive = false;
        break;
      }
      const double len = d.end - d.start;
      if (before >= after) {
        d.end = k.start;
      } else {
        d.start = k.end;
      }
      d.score *= (d.end - d.start) / len;
    }
    if (alive) kept.push_back(d);
  }
  std::sort(kept.begin(), kept.end(), [](const Detection& a, const Detection& b) { return a.start < b.start; });
  return kept;
}

Detections combine_picture_and_sound(const Detections& picture, const Detections& sound,
                                     const CombineOptions& options) {
  Detections out = picture;
  std::vector<bool> confirmed(out.size(), false);
  Detections alone;
  // The picture detection `s` belongs to, if any: first one on the same
  // alignment within reach, else one it overlaps on a nearby alignment.
  auto partner = [&](const Detection& s) -> std::optional<size_t> {
    std::optional<size_t> near;
    for (size_t i = 0; i < out.size(); ++i) {
      const Detection& p = out[i];
      if (p.asset != s.asset) continue;
      const double drift = std::abs(p.offset - s.offset);
      const double gap = std::max(p.start, s.start) - std::min(p.end, s.end);
      if (drift <= options.max_offset_diff && gap <= options.max_gap) return i;
      if (!near && drift <= options.max_drift && -gap >= options.min_overlap) near = i;
    }
    return near;
  };
  for (const Detection& s : sound) {
    if (const auto i = partner(s)) {
      Detection& p = out[*i];
      p.start = std::min(p.start, s.start);
      p.end = std::max(p.end, s.end);
      if (!confirmed[*i]) p.offset = s.offset;
      p.score += s.score;
      confirmed[*i] = true;
    } else if (s.score >= options.sound_only_score) {
      alone.push_back(s);
    }
  }
  out.insert(out.end(), alone.begin(), alone.end());
  std::sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) { return a.start < b.start; });
  return out;
}

}  // namespace quellary::audio
