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
// Threads: AudioIndex is built on one thread, then read-only (may be shared by
// several matchers). AudioMatcher is single-threaded: call push() and
// finish() from one thread (the decode pass's audio reader).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/landmarks.h"
#include "core/detection.h"
#include "core/media.h"

namespace quellary::audio {

// Inverted index of the assets' landmarks.
class AudioIndex {
 public:
  AudioIndex();
  ~AudioIndex();
  AudioIndex(AudioIndex&&) noexcept;
  AudioIndex& operator=(AudioIndex&&) noexcept;

  // One asset's sound as the index keeps it: its landmarks, the number of
  // its samples, and the samples as 16-bit, or (`load`) how to read them
  // when a detection first needs them: an index of recordings whose
  // landmarks were kept between scans then reads only those heard. Made by
  // analyse() (pure, on any thread: the costly part), so that assets decoded
  // side by side are analysed side by side and added in order.
  struct Sound {
    std::vector<Landmark> landmarks;
    size_t samples = 0;
    std::vector<int16_t> pcm;  // empty while `load` is set
    // Gives the samples (empty when they cannot be read); called at most
    // once, from whichever thread first asks for them.
    std::function<std::vector<int16_t>()> load;
  };
  static Sound analyse(const float* samples, size_t count);
  // The same with the landmarks already known (kept from an earlier analyse()).
  static Sound with_landmarks(std::vector<Landmark> landmarks, const float* samples, size_t count);

  // Adds one asset's sound. `asset` is the caller's asset number (carried into
  // Detection::asset). An asset with no usable sound (silence, tones, steady
  // noise, too short) adds nothing and returns false.
  // REQUIRES: build() not yet called; hashes of kHashBits bits.
  bool add(int asset, Sound sound);
  bool add(int asset, const float* samples, size_t count) { return add(asset, analyse(samples, count)); }
  // Freezes the index: drops hashes that are too common to discriminate (the
  // stop-list) and lays the postings out for lookup.
  void build();

  bool empty() const;
  size_t postings() const;
  // Numbers of the assets that added sound, ascending.
  std::vector<int> assets() const;
  // Length in seconds of an added asset's sound, 0 when unknown.
  double duration(int asset) const;
  // An added asset's sound (16-bit), null when it added nothing or its
  // samples could not be read. Thread-safe.
  const std::vector<int16_t>* sound(int asset) const;

  struct Posting {
    int32_t asset;
    int32_t frame;
  };
  // Postings of one hash (empty before build()).
  std::pair<const Posting*, const Posting*> lookup(uint32_t hash) const;
  // Asks the memory for where lookup(hash) will look (a hint, no effect on
  // results): lookups of a batch of hashes then wait for memory once, not once each.
  void prefetch(uint32_t hash) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct MatchParams {
  int min_hits = 10;            // aligned hits that start a run
  int offset_tolerance = 1;     // frames either way
  double max_gap_seconds = 2.5;  // a longer silence in the hits ends a run
  double min_seconds = 1.0;     // shorter runs are dropped
  double dense_seconds = 1.5;   // min_hits must fall within this long
  int min_bands = 8;            // 125-Hz bands the hits must spread over
  double min_margin = 1.8;      // hits over the best rival offset at the same time
};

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
  // decided a dense window after it, the last ones in finish()), and the CPU
  // time spent in push() and finish() (on whichever threads called them).
  struct Counts {
    size_t landmarks = 0, hits = 0, kept = 0;
    double cpu_seconds = 0;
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

// Turns raw hits into detections; exposed for tests.
struct Hit {
  int32_t asset;
  int32_t offset;  // asset frame - broadcast frame
  int32_t frame;   // broadcast anchor frame
  int16_t span;    // frames to the pair's second peak
  int16_t bin;     // anchor peak's frequency bin
};

// Drops chance hits as they come. A recording that is heard gives many hits
// at one offset close together in time; a chance hit of a large index (almost
// every hit: each posting of every looked-up hash is one) has few neighbours.
// A hit is passed on when at least `partners` other hits of its asset lie
// within `frames` broadcast frames and `offsets` offsets of it, before or
// after it; it is decided once `frames` have passed after it (or at
// finish()). The matcher uses the dense window, twice the offset tolerance
// and one partner fewer than the hits a run needs even as a rival: every hit
// of a stretch that can count as evidence is kept (runs are found as from all
// hits), only sparser hits inside a run are lost, and only a few percent of
// the hits are kept (3.5 % of an hour's hits against 100 recordings).
// Memory: 4 bytes per frame of asset sound (16 ms) and the hits of the last
// `frames` (24 bytes each).
// Thread-compatible.
class HitFilter {
 public:
  // REQUIRES: index built and outliving the filter; partners >= 1;
  // 0 <= offsets <= 15.
  HitFilter(const AudioIndex& index, int frames, int offsets, int partners);
  ~HitFilter();
  HitFilter(const HitFilter&) = delete;
  HitFilter& operator=(const HitFilter&) = delete;

  // Appends to `kept` the hits (of earlier pushes, and of these once
  // `frames` have passed within them) that have their partners, each hit once.
  // A hit whose asset frame (offset + frame) lies outside its asset's sound
  // is passed over: no posting of the index gives one.
  // REQUIRES: hits in non-decreasing frame order, within and across pushes,
  // of assets in the index; finish() not yet called.
  void push(const std::vector<Hit>& hits, std::vector<Hit>* kept);
  // Ends the stream: appends the hits not yet decided that have their partners.
  void finish(std::vector<Hit>* kept);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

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

std::vector<Detection> detections_from_hits(std::vector<Hit> hits, const AudioIndex& index,
                                            const MatchParams& params);

}  // namespace quellary::audio
