// The combining step: the detections of the three matchers become one list
// for the resolver (resolve.h). combine() does it all; the functions below
// are its parts.
//
// Picture and sound of video clips, combined.
//
// A clip's sound is evidence for the clip: the audio matcher indexes the
// sound of every video asset next to the audio recordings, and its
// detections of a video asset come here together with the video matcher's.
//   - A sound detection that agrees with a picture detection of the same
//     clip on the alignment (offsets within max_offset_diff) and touches it
//     (gap at most max_gap) confirms it: the two become one detection over
//     both stretches, with the sound's offset (a 16-ms grid against the
//     picture's 200 ms) and both supports added.
//   - A sound detection that overlaps a picture detection of the same clip
//     for at least min_overlap seconds, on an alignment a few seconds off
//     (up to max_drift), also joins it: a slowly changing picture matches
//     several alignments near the true one and misses the clip's first
//     seconds, while its sound is placed exactly.
//   - A sound detection that no picture confirms still stands for the clip
//     when it is strong on its own (score >= sound_only_score): a clip whose
//     picture is covered, shrunk or cropped beyond recognition is still
//     heard.
//   - Picture detections without sound pass unchanged.
// Before that, all sound detections contest the sound track
// (contest_sound): the same music can sit in several assets (two excerpts of
// one track that repeats itself, a clip scored with a recording that is also
// an asset), and where detections of different assets overlap, the best
// supported keeps the stretch.
// Pure functions (but for what `alike` does); thread-compatible.
#pragma once

#include <functional>
#include <vector>

#include "audio/audio_index.h"
#include "core/detection.h"
#include "scan/manifest.h"

namespace quellary {

struct CombineOptions {
  double max_offset_diff = 0.5;   // seconds
  double max_gap = 2.0;           // seconds between the two stretches
  double sound_only_score = 2.5;  // seconds of clearly heard sound
  double max_drift = 3.0;         // seconds, for a sound inside a picture
  double min_overlap = 1.0;       // seconds
};

// Where sound detections of different assets overlap, the one with the
// higher score keeps the overlap; the other keeps its longer part outside
// it when that is at least min_left seconds, else it is dropped. Returns the
// survivors by start.
Detections contest_sound(Detections sound, double min_left = 1.0);

// Whether a picture detection of the sound's asset overlaps it on the same
// alignment (offsets within max_offset_diff): the clip is seen where it is heard.
bool seen_where_heard(const Detection& sound, const Detections& picture, double max_offset_diff = 0.5);

// Whether two sound detections of different assets are one sound where they
// overlap (e.g. sounds_alike() of the index above a bound).
using Alike = std::function<bool(const Detection&, const Detection&)>;

// A clip seen and heard explains what is heard with it. Where the sound of a
// clip that its picture confirms (seen_where_heard) overlaps the sound of another
// asset that no picture confirms, and `alike` says the two are one sound (a
// track that repeats itself: the clip's soundtrack is one passage, a
// recording of the manifest another that sounds the same), the other gives
// up the overlap as the loser of a contest does, whatever the scores; a
// recording mixed over the clip's own sound (not alike) is left to the
// contest. Then contest_sound() above.
Detections contest_sound(Detections sound, const Detections& picture, const Alike& alike, double min_left = 1.0,
                         double max_offset_diff = 0.5);

// `picture`: detections of video assets by their picture; `sound`: detections
// of video assets by their sound (same asset numbering, offset = broadcast
// time - asset time for both). Returns the combined detections by start.
Detections combine_picture_and_sound(const Detections& picture, const Detections& sound,
                                     const CombineOptions& options = {});

// What the matchers found, each in its own terms.
struct Findings {
  Detections pictures;  // the clip matcher's
  Detections heard;     // the audio matcher's: recordings and the sound of clips
  Detections photos;    // the photo matcher's
};

struct Combined {
  Detections clip_sounds;  // the sound of clips, after the contest
  Detections recordings;   // recordings, after the contest
  Detections detections;   // everything, for resolve()
};

// Sound detections of different assets contest the sound track, a clip seen
// and heard keeping the sound that is its own (contest_sound, with
// sounds_alike() of `sounds` deciding what is one sound); a clip's sound
// heard while a recording of the manifest plays counts only where its
// picture agrees; then a clip's sound joins its picture where the two agree
// on the alignment, and stands for the clip alone only when clearly heard
// (combine_picture_and_sound). `assets`: the manifest's, by
// Detection::asset; detections of an asset outside it are dropped.
Combined combine(const Findings& found, const std::vector<ManifestAsset>& assets, const audio::AudioIndex& sounds);

}  // namespace quellary
