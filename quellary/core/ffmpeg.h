// Decoding media files through the FFmpeg executable.
//
// FFmpeg runs as a child process started without a shell, from an argument
// array. Every media path is handed over as "file:" + path, so that it can
// only name a local file: a path that looks like a URL or an option stays a
// file name. Raw frames and samples come back through pipes: grey video on
// the child's standard output, mono float audio on its descriptor 3, so that
// one pass over the file feeds both.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/media.h"
#include "util/result.h"

namespace quellary {

// Where the FFmpeg executable is: `explicit_path` when given (it must exist
// and be executable), else "ffmpeg" in `scanner_dir`, else "ffmpeg" on PATH.
// Error: "FFmpeg not found: ..." naming where it was looked for.
tessavane::Result<std::string> locate_ffmpeg(const std::optional<std::string>& explicit_path,
                                             const std::string& scanner_dir);

struct MediaInfo {
  double duration = -1;  // seconds; -1 when the container does not say
  bool has_video = false;
  bool has_audio = false;
  bool still_image = false;  // a single picture (jpeg, png, ...)
  int width = 0, height = 0;  // of the first video stream
  double aspect = 0;          // its display aspect ratio (width / height)
};

// Opens the file with FFmpeg and reads its stream list. Error: FFmpeg's own
// message for a file it cannot open (missing, unreadable, not media).
tessavane::Result<MediaInfo> probe_media(const std::string& ffmpeg, const std::string& path);

// probe_media for each of `paths` (same order, same results), opening many
// files with one FFmpeg (starting FFmpeg costs more than reading a header),
// and up to `parallel` such FFmpegs at once, each on a thread of its own.
std::vector<tessavane::Result<MediaInfo>> probe_many(const std::string& ffmpeg, const std::vector<std::string>& paths,
                                                      int parallel = 1);

struct DecodeOptions {
  // Video: grey frames of width x height, sampled at `fps` frames per second
  // (the frame shown at time k / fps). Off when video_fps <= 0.
  double video_fps = 5;
  int width = 320;
  int height = 180;
  // Audio: mono float samples at sample_rate. Off when sample_rate <= 0.
  int sample_rate = 0;
  // Skip the loop filter and B-frames while decoding: faster, and still good
  // enough for fingerprints at a few frames per second.
  bool fast = true;
  // Decoder threads; 0 lets FFmpeg choose (one per core). Short files decode
  // with less overhead on one thread, several side by side.
  int threads = 0;
  // Decodes from this position (seconds; frame times then count from it)
  // and at most max_seconds (<= 0: to the end).
  double start_seconds = 0;
  double max_seconds = 0;
};

// A further output of the sampled picture: the frames whose index plus
// `phase` is a multiple of `every` (1: every frame), scaled to width x
// height by FFmpeg from the same decoded picture as the first size, into
// `sink`. The frames keep their indexes (and times): the first size's frame
// of the same index is the same picture. Off while `sink` is null or the
// size is empty.
struct VideoOutput {
  int width = 0;
  int height = 0;
  int every = 1;
  int64_t phase = 0;
  VideoSink* sink = nullptr;

  bool on() const { return sink && width > 0 && height > 0; }
};

// Decodes `path` in one pass and pushes every sampled frame into `video` and
// the audio into `audio` (either may be null: that stream is not decoded).
// With `also` on, its frames go to also.sink too (REQUIRES: `video` given);
// the two sinks are called in no fixed order between them.
// `on_time` (may be empty) is called with the media time reached, from the
// calling thread. Runs on the calling thread; sinks are called from it.
// Error: FFmpeg's last message when it fails or produces nothing.
tessavane::Status decode_media(const std::string& ffmpeg, const std::string& path, const MediaInfo& info,
                               const DecodeOptions& options, VideoSink* video, AudioSink* audio,
                               const std::function<void(double)>& on_time, const VideoOutput& also = {});

// The argument list for decode_media (without the program name): frames on
// standard output, then on descriptors 3, 4, ...: the sound (with video),
// the frames of `also` (when on). Exposed for tests.
std::vector<std::string> decode_arguments(const std::string& path, const MediaInfo& info,
                                          const DecodeOptions& options, bool want_video, bool want_audio,
                                          const VideoOutput& also = {});

// One file of a batch for decode_many: its picture goes into `video`, its
// sound into `audio` (a null sink: that stream is not decoded).
struct DecodeItem {
  std::string path;
  MediaInfo info;
  VideoSink* video = nullptr;
  AudioSink* audio = nullptr;
};

// Decodes every item with one FFmpeg (`-i A -i B ...`, each stream on a pipe
// of its own, all drained on the calling thread): starting FFmpeg costs more
// CPU than decoding a short asset. Each sink gets what decode_media would
// give it for its file alone, frame for frame. FFmpeg reads its inputs in
// turn, so the sinks of all items fill together. Runs on the calling thread;
// sinks are called from it. Error: FFmpeg's last message when it fails (it
// may have stopped anywhere: any sink may hold part of its file, so a caller
// that keeps nothing partial holds what it gets until the end and decodes
// each file alone on an error), or the first item that gave no picture or
// no sound. REQUIRES: every item asks for at least one stream its file has
// (MediaInfo).
tessavane::Status decode_many(const std::string& ffmpeg, const std::vector<DecodeItem>& items,
                              const DecodeOptions& options);

// The argument list for decode_many: the inputs, then per item its picture
// and its sound on standard output, descriptors 3, 4, ... in turn. Exposed
// for tests.
std::vector<std::string> decode_many_arguments(const std::vector<DecodeItem>& items, const DecodeOptions& options);

}  // namespace quellary
