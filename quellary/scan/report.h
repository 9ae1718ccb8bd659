// The scan's last step for --verbose: what each matcher found and what it
// cost, on standard error (free text for whoever tunes the matchers; the
// result line is written by the caller).
#pragma once

#include "audio/audio_index.h"
#include "audio/audio_matcher.h"
#include "photo/photo_matcher.h"
#include "scan/combine.h"
#include "scan/plan.h"
#include "scan/timing.h"
#include "video/clip_matcher.h"

namespace quellary {

// Every detection by kind, and the sound detections of different assets
// heard at once with how alike they sound.
void report_detections(const ScanPlan& plan, const Findings& found, const Combined& combined,
                       const audio::AudioIndex& sounds);

// The matchers' counts and CPU times, and the CPU time of the scanner and
// of its FFmpegs. REQUIRES: every FFmpeg waited for.
void report_costs(const ClipMatcher& clips, const photo::PhotoMatcher& photos, const audio::AudioMatcher& sounds,
                  const CpuTimes& times);

}  // namespace quellary
