// Decoded assets kept on disk between scans, so that rescanning the same
// assets skips FFmpeg: what decode_media gave for an asset (its sampled grey
// frames and its sound), one file per asset and decode setting, and what
// probe_media said of it, valid while the asset's path, size and
// modification time stay the same.
//
// Several scans may use one cache at once: an entry is written to a
// temporary file and renamed into place, so that a reader sees a whole entry
// or none. An entry that does not belong to the asset as it is now (stale),
// or cannot be read whole and intact (truncated, corrupt), is a miss; the
// next decode of the asset replaces it. Failures are never reported: an
// entry that cannot be written is simply not there next time. An entry found
// whole is marked used, for trim_cache (core/cache_file.h).
//
// Thread-safe: a DecodeCache is read-only after construction; each Writer
// belongs to one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ffmpeg.h"
#include "core/media.h"

namespace quellary {

// $XDG_CACHE_HOME/quellary, else $HOME/.cache/quellary; empty when neither
// variable is set.
std::string default_cache_dir();

class DecodeCache {
 public:
  // `dir` is created when the first entry is written; empty: no cache.
  explicit DecodeCache(std::string dir) : dir_(std::move(dir)) {}

  // Replays the cached decode of `path` with these settings: its frames into
  // `video` (in order, as decode_media would push them; may be null) and its
  // sound into `samples` (replaced; may be null). False, having pushed
  // nothing, when there is no whole, intact entry for the file as it is now.
  bool replay(const std::string& path, const DecodeOptions& options, bool want_video, bool want_audio,
              VideoSink* video, std::vector<float>* samples) const;

  // What a kept decode of `path` with these settings holds of sound alone
  // (no frames), without reading it: the number of samples and
  // checksum(0, samples, bytes) (core/checksum.h), which names the sound
  // for other caches. Nothing when there is no such entry for the file as it
  // is now. The samples are checked only when they are replayed.
  struct KeptSound {
    uint64_t samples = 0;
    uint64_t checksum = 0;
  };
  std::optional<KeptSound> kept_sound(const std::string& path, const DecodeOptions& options) const;

  // Records one decode of `path`, frame by frame, and commits it as the
  // entry. Made before decoding starts, so that a file changed while it was
  // decoded is not cached.
  class Writer : public VideoSink {
   public:
    ~Writer() override;  // drops an uncommitted entry
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Records the frame (and passes it on to `next`, when set).
    void push(const VideoFrame& frame) override;
    // Writes the sound and puts the entry in place.
    void commit(const std::vector<float>& samples);

   private:
    friend class DecodeCache;
    explicit Writer(VideoSink* next) : next_(next) {}
    VideoSink* next_;
    std::FILE* file_ = nullptr;
    std::string tmp_, final_, path_, key_;
    DecodeOptions options_;
    uint64_t frames_ = 0, checksum_ = 0;
    int width_ = 0, height_ = 0;
    int sample_rate_ = 0;
    bool failed_ = false;
  };
  // A writer that passes every frame on to `next` (may be null). With no
  // cache, or when the asset cannot be looked at, it only passes frames on.
  std::unique_ptr<Writer> writer(const std::string& path, const DecodeOptions& options, bool want_video,
                                 bool want_audio, VideoSink* next) const;

  // What probe_media said of `path` when the file was as it is now (`info`),
  // kept by an earlier scan: opening a hundred assets with FFmpeg costs more
  // than a scan of their kept decodes. On a miss, probe the file and keep()
  // what it says with this Probe, which remembers the file as it was before.
  struct Probe {
    std::optional<MediaInfo> info;
    std::string key;
  };
  Probe probe(const std::string& path) const;
  // Keeps `info` (what probe_media said of `path`), unless the file has
  // changed since `before` was taken.
  void keep(const std::string& path, const Probe& before, const MediaInfo& info) const;

 private:
  std::string dir_;
};

}  // namespace quellary
