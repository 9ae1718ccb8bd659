#include "scan/combine.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/waveform.h"

namespace quellary {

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

Combined combine(const Findings& found, const std::vector<ManifestAsset>& assets, const audio::AudioIndex& sounds) {
  // A passage of music and its repeat in the same track correlate far
  // higher than unrelated sounds do.
  constexpr double kOneSound = 0.4;
  const Alike one_sound = [&sounds](const Detection& a, const Detection& b) {
    return audio::sounds_alike(sounds, a, b) >= kOneSound;
  };
  Combined c;
  for (const Detection& d : contest_sound(found.heard, found.pictures, one_sound)) {
    if (d.asset < 0 || d.asset >= static_cast<int>(assets.size())) continue;
    (assets[d.asset].type == MediaType::kVideo ? c.clip_sounds : c.recordings).push_back(d);
  }
  // Music under a clip is often also a recording of its own.
  Detections confirmed_sounds;
  for (const Detection& d : c.clip_sounds) {
    bool recording = false;
    for (const Detection& r : c.recordings) recording = recording || overlaps(r, d);
    if (!recording || seen_where_heard(d, found.pictures)) confirmed_sounds.push_back(d);
  }
  c.clip_sounds = std::move(confirmed_sounds);
  c.detections = combine_picture_and_sound(found.pictures, c.clip_sounds);
  c.detections.insert(c.detections.end(), c.recordings.begin(), c.recordings.end());
  c.detections.insert(c.detections.end(), found.photos.begin(), found.photos.end());
  return c;
}

}  // namespace quellary
