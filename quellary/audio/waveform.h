// The audio matcher's waveform placement: with a detection's alignment
// known from the landmarks, the broadcast's and the asset's samples
// themselves place it to the sample and find its true ends (landmarks stop
// seconds inside them under loud speech), and tell whether two assets sound
// alike where they are heard at once.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio_index.h"
#include "core/detection.h"

namespace quellary::audio {

// Moves a detection's ends (and offset, to the sample) by correlating the
// broadcast's and the asset's waveforms at its alignment; exposed for tests.
void place_ends(const std::vector<int16_t>& broadcast, const std::vector<int16_t>& asset, Detection* d);

// How alike the sounds of two detections' assets are where the detections
// overlap, each at its own alignment (as placed by finish(), to the sample):
// the normalised correlation of the two assets' samples over the middle of
// the overlap (up to 2 s), the best within a few milliseconds of the lag the
// offsets give. About 1 for one passage of music in two assets, about 0 for
// different sounds; 0 when they overlap by under half a second or either
// sound is unknown or silent there. Thread-safe (loads samples as sound()).
double sounds_alike(const AudioIndex& index, const Detection& a, const Detection& b);

// place_ends() for each detection of an asset whose sound the index holds.
void place_ends(const std::vector<int16_t>& broadcast, const AudioIndex& index, std::vector<Detection>* detections);

}  // namespace quellary::audio
