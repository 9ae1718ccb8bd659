// Audio matcher: finds where indexed recordings are heard in a broadcast.
//
// Feeding it (from the single decode pass): the broadcast's sound as mono
// float32 PCM at kSampleRate (8000) Hz, i.e. FFmpeg's
//   -map 0:a:0 -ac 1 -ar 8000 -f f32le <pipe>
// pushed in any chunk sizes, in order, from the first sample of the
// broadcast (sample n is at n / 8000 s). The same format for the assets.
// A broadcast without sound: push nothing and call finish().
//
// Method: every asset's sound is reduced to peak-pair landmarks (landmarks.h)
// kept in an inverted index from hash to (asset, time). Each landmark of the
// broadcast looks up its hash; a hit votes for an (asset, offset) pair, where
// offset = asset time - broadcast time. A recording that is heard gives many
// hits with one offset (+-1 frame) close together in time; a run of at least
// MatchParams::min_hits such hits becomes a Detection from its first to its
// last hit, clamped to what the asset can cover. A recording used twice gives
// two runs; cut out and in again at another place gives two offsets.
//
// The matcher ties four parts, each in a file of its own: the index
// (audio_index.h), the hit filter (hit_filter.h), run finding (runs.h) and
// waveform placement (waveform.h).
//
// Threads: AudioMatcher is single-threaded: call push() and finish() from
// one thread (the decode pass's audio reader).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_index.h"
#include "audio/hit_filter.h"
#include "audio/landmarks.h"
#include "audio/runs.h"
#include "audio/waveform.h"
#include "core/detection.h"
#include "core/media.h"

namespace quellary::audio {

class AudioMatcher : public AudioSink {
 public:
  // REQUIRES: index outliving the matcher, built before the first push().
  explicit AudioMatcher(const AudioIndex& index, MatchParams params = {});
  ~AudioMatcher();
  AudioMatcher(const AudioMatcher&) = delete;
  AudioMatcher& operator=(const AudioMatcher&) = delete;

  // Broadcast sound, mono float32 at kSampleRate, in order.
  // REQUIRES: the index built.
  void push(const float* samples, size_t count);
  // The same from the decode pass. REQUIRES: chunk.sample_rate == kSampleRate.
  void push(const AudioChunk& chunk) override;
  // The same before the index is built (it may be built meanwhile on
  // another thread): the sound is analysed now, and its landmarks looked up
  // in the index by the next push() or finish(), which REQUIRE the index
  // built. The results are those of push() throughout. Lets the analysis
  // run while the assets are still being read.
  void listen(const float* samples, size_t count);
  void listen(const AudioChunk& chunk);
  // Ends the stream and returns the detections, ordered by start. start/end
  // are broadcast seconds, offset = broadcast time - asset time, score =
  // seconds heard, weighted by how dense the evidence is (a clearly heard
  // second is about 1; a second of music under equally loud speech about
  // 0.5-0.8).
  std::vector<Detection> finish();

  // Seconds of broadcast sound pushed so far.
  double seconds() const;

  // What the voting has seen so far: broadcast landmarks looked up, hits
  // (postings found) and hits kept for finish() (see HitFilter: a hit is
  // decided a dense window after it, the last ones in finish()).
  struct Counts {
    size_t landmarks = 0, hits = 0, kept = 0;
  };
  Counts counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Collects an asset's decoded sound for AudioIndex::add.
class PcmCollector : public AudioSink {
 public:
  void push(const AudioChunk& chunk) override;
  const std::vector<float>& samples() const { return samples_; }

 private:
  std::vector<float> samples_;
};

}  // namespace quellary::audio
