// The audio matcher's index: every asset's sound reduced to peak-pair
// landmarks (landmarks.h), kept in an inverted index from hash to (asset,
// time), and the asset's samples for placing detections to the sample
// (waveform.h).
//
// Threads: built on one thread, then read-only (may be shared by several
// matchers); sound() is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "audio/landmarks.h"

namespace quellary::audio {

// A sample as 16 bits, as the index keeps the assets' sound.
int16_t to_pcm16(float x);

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

}  // namespace quellary::audio
