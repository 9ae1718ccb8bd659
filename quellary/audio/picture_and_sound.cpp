#include "audio/picture_and_sound.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quellary::audio {

namespace {

// `d` gives up where it overlaps `k`: it keeps its longer part outside `k`,
// its score shrinking with it, when that is at least min_left seconds;
// false when nothing is left.
bool give_up_overlap(Detection* d, const Detection& k, double min_left) {
  const double before = k.start - d->start, after = d->end - k.end;
  if (std::max(before, after) < min_left) return false;
  const double len = d->end - d->start;
  if (before >= after) {
    d->end = k.start;
  } else {
    d->start = k.end;
  }
  d->score *= (d->end - d->start) / len;
  return true;
}

}  // namespace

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
      if (k.asset == d.asset || !overlaps(k, d)) continue;
      if (!(alive = give_up_overlap(&d, k, min_left))) break;
    }
    if (alive) kept.push_back(d);
  }
  std::sort(kept.begin(), kept.end(), [](const Detection& a, const Detection& b) { return a.start < b.start; });
  return kept;
}

bool seen_where_heard(const Detection& sound, const Detections& picture, double max_offset_diff) {
  return std::any_of(picture.begin(), picture.end(), [&](const Detection& p) {
    return p.asset == sound.asset && overlaps(p, sound) && std::abs(p.offset - sound.offset) <= max_offset_diff;
  });
}

Detections contest_sound(Detections sound, const Detections& picture, const Alike& alike, double min_left,
                         double max_offset_diff) {
  std::vector<bool> confirmed(sound.size());
  for (size_t i = 0; i < sound.size(); ++i) confirmed[i] = seen_where_heard(sound[i], picture, max_offset_diff);
  Detections rest;
  for (size_t i = 0; i < sound.size(); ++i) {
    Detection d = sound[i];
    bool alive = true;
    for (size_t j = 0; alive && !confirmed[i] && j < sound.size(); ++j) {
      const Detection& clip = sound[j];
      if (!confirmed[j] || clip.asset == d.asset || !overlaps(clip, d) || !alike(clip, d)) continue;
      alive = give_up_overlap(&d, clip, min_left);
    }
    if (alive) rest.push_back(d);
  }
  return contest_sound(std::move(rest), min_left);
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
