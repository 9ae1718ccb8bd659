// Decoding the broadcast's picture on several cores: FFmpeg's H.264 frame
// threads parallelise poorly, so the broadcast is cut into stretches of time
// (chunks), each decoded by its own FFmpeg on one thread, two at a time; the
// frames are handed on strictly in time order, exactly as one continuous
// decode_media would give them (same count, indexes, times and pixels).
//
// Each chunk's FFmpeg seeks one second before the chunk's start and its
// first second of frames is dropped: right after a seek FFmpeg's frame
// sampling may take the frame after the one a continuous decode takes (when
// the frame at the seek point is a skipped B-frame); a second later the two
// agree. A chunk's FFmpeg reads a second past its end and the frames past it
// are dropped; the last chunk reads to the end of the file (the probed
// duration may be off).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/ffmpeg.h"
#include "core/media.h"
#include "util/result.h"

namespace quellary {

struct Chunk {
  double start = 0;   // seconds: the time of its first frame
  double length = 0;  // seconds; <= 0 for the last chunk: to the end of the file
};

// Cuts `duration` seconds into chunks of whole seconds, each at most
// `max_seconds` long (an even number of them, equally long, so that two
// decoders end together) and at least `min_seconds`, with frames sampled at
// `fps` (a chunk's length is a whole number of frame periods). Empty when
// the duration is unknown (<= 0) or too short for two chunks: then the
// broadcast is decoded as one.
std::vector<Chunk> plan_chunks(double duration, double fps, double max_seconds, double min_seconds = 30);

struct ChunkedOptions {
  int decoders = 2;  // FFmpeg processes at once, each on one thread
  // Frames of later chunks waiting for the chunk before them (both sizes); a
  // decoder waits while this much is held. The chunk in front never waits
  // for it.
  size_t held_bytes = size_t(96) << 20;
  // Longest chunk: a chunk's frames should fit in held_bytes, so that the
  // decoder of the next chunk does not wait for the one in front.
  double max_chunk_seconds = 120;
  // Shortest chunk (FFmpeg's start and the second before each chunk cost
  // ~0.1 s of CPU each).
  double min_chunk_seconds = 30;
};

// The longest chunk whose frames (at o's size and rate, and those of `also`
// when on) fit in `c.held_bytes`, at most c.max_chunk_seconds.
double chunk_seconds_for(const DecodeOptions& o, const VideoOutput& also, const ChunkedOptions& c);

// Decodes the picture of `path` chunk by chunk (REQUIRES: chunks from
// plan_chunks, at least one), c.decoders chunks at once, and pushes the
// frames into `video` and (when on) also.sink, in time order, as
// decode_media would. The sinks and
// `on_time` are called from the decoders' threads, one at a time, in order
// (never two at once). o.start_seconds, o.max_seconds and o.threads are
// ignored (each FFmpeg runs on one thread). Error: the first failing chunk's
// FFmpeg message (the other decoders are stopped); a chunk that gives no
// frame after one that ended early (the picture is shorter than the
// probed duration) is not an error.
tessavane::Status decode_picture_in_chunks(const std::string& ffmpeg, const std::string& path,
                                           const MediaInfo& info, const DecodeOptions& o,
                                           const std::vector<Chunk>& chunks, const ChunkedOptions& c,
                                           VideoSink* video, const std::function<void(double)>& on_time,
                                           const VideoOutput& also = {});

// decode_media for a broadcast: when plan_chunks cuts it in two or more, its
// picture is decoded in chunks and its sound (when `audio` is given) by an
// FFmpeg of its own on another thread, as one continuous stream, kept at
// most a few seconds ahead of the picture (so that what waits for the
// matchers stays bounded); else
// decode_media decodes both. Same sinks, calling threads (one at a time per
// sink) and errors as decode_media; `on_time` gets the picture's time.
tessavane::Status decode_broadcast(const std::string& ffmpeg, const std::string& path, const MediaInfo& info,
                                   const DecodeOptions& o, const ChunkedOptions& c, VideoSink* video,
                                   AudioSink* audio, const std::function<void(double)>& on_time,
                                   const VideoOutput& also = {});

}  // namespace quellary
