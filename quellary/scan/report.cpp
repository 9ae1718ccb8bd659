/*
 * Writes a finished scan's findings and costs to standard error as text lines. Detections become
 * rows of name, times, score and offset, the name looked up in the plan's asset list. The sound
 * rows are taken after combining, while the pairs heard together come from the audio matcher's own
 * list. Costs come from the matchers' counters, the CPU times gathered during the scan and the
 * system's process accounting.
 */
#include "scan/report.h"

#include <sys/resource.h>

#include <cstdio>

#include "audio/waveform.h"

namespace quellary {

void report_detections(const ScanPlan& plan, const Findings& found, const Combined& combined,
                       const audio::AudioIndex& sounds) {
  const auto& assets = plan.assets;
  // Detection::asset indexes the plan's assets with no range check, so every list passed here must
  // come from a scan of this same plan.
  auto print = [&](const char* kind, const Detections& list) {
    for (const Detection& d : list) {
      std::fprintf(stderr, "detection %-7s %-28s %8.2f %8.2f score %6.2f offset %8.2f\n", kind,
                   assets[d.asset].display_name.c_str(), d.start, d.end, d.score, d.offset);
    }
  };
  const Detections& heard = found.heard;
  // Starting j after i visits each pair once. Two detections of one asset are passed over, since
  // likeness matters only between different assets.
  for (size_t i = 0; i < heard.size(); ++i) {
    for (size_t j = i + 1; j < heard.size(); ++j) {
      const Detection &a = heard[i], &b = heard[j];
      if (a.asset == b.asset || !overlaps(a, b)) continue;
      std::fprintf(stderr, "heard together: %s %.2f-%.2f and %s %.2f-%.2f, alike %.2f\n",
                   assets[a.asset].display_name.c_str(), a.start, a.end, assets[b.asset].display_name.c_str(),
                   b.start, b.end, audio::sounds_alike(sounds, a, b));
    }
  }
  print("picture", found.pictures);
  print("sound", combined.clip_sounds);
  print("audio", combined.recordings);
  print("photo", found.photos);
}

void report_costs(const ClipMatcher& clips, const photo::PhotoMatcher& photos, const audio::AudioMatcher& sounds,
                  const CpuTimes& times) {
  const auto& cs = clips.stats();
  std::fprintf(stderr, "clip matcher: %lld registrations tried, %lld found; %.1f s CPU\n",
               static_cast<long long>(cs.registrations_tried), static_cast<long long>(cs.registrations_found),
               times.clips);
  const auto& ps = photos.stats();
  std::fprintf(stderr,
               "photo matcher: %lld looks (%lld steady, %lld quiet, %lld of a part), %lld frames between, "
               "%lld candidates checked, %lld placements, %.1f s CPU\n",
               static_cast<long long>(ps.looks), static_cast<long long>(ps.steady), static_cast<long long>(ps.quiet),
               static_cast<long long>(ps.partial), static_cast<long long>(ps.extra),
               static_cast<long long>(ps.checked), static_cast<long long>(ps.placements), times.photos);
  const auto as = sounds.counts();
  std::fprintf(stderr, "audio matcher: %zu landmarks, %zu hits, %zu kept; %.1f s CPU\n", as.landmarks, as.hits,
               as.kept, times.sounds);
  // RUSAGE_CHILDREN counts only children that have been waited for, so a running FFmpeg would be
  // missing from the total. Seconds and microseconds are added: 2 s and 500000 us give 2.5.
  auto cpu = [](int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  std::fprintf(stderr, "CPU: scanner %.1f s, FFmpeg %.1f s (user + sys)\n", cpu(RUSAGE_SELF), cpu(RUSAGE_CHILDREN));
}

}  // namespace quellary
