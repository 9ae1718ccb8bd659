// Reading a photo file into the grey picture the photo index describes: the
// photo at the size it has when shown full screen (scaled to cover a frame of
// frame_width x frame_height, as FFmpeg's area scaler would).
//
// Common still formats (JPEG, PNG, WebP, TIFF, BMP) are decoded in-process by
// OpenCV's image codecs, a JPEG at 1/2, 1/4 or 1/8 of its size when that
// still covers the frame (libjpeg scales while it decodes). Anything else is
// decoded by an FFmpeg run: more formats, but starting FFmpeg costs about
// 0.1 s of CPU, more than decoding most photos, and 100 photos start it 100
// times. EXIF orientation is ignored either way, as FFmpeg ignores it.
//
// Thread: any (reads the file, may run FFmpeg); no shared state.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "core/ffmpeg.h"
#include "util/result.h"

namespace quellary::photo {

// The picture of `path` in grey (CV_8UC1), covering frame_width x
// frame_height. `info` is the file's probe (its picture size). Error: FFmpeg's
// message when neither decoder can read the file, or "no picture".
// REQUIRES: frame_width > 0, frame_height > 0.
tessavane::Result<cv::Mat> read_photo_file(const std::string& ffmpeg, const std::string& path, const MediaInfo& info,
                                           int frame_width, int frame_height);

// The size of a width x height picture scaled to cover frame_width x
// frame_height (even numbers, as FFmpeg's scaler wants for some formats).
cv::Size cover_size(int width, int height, int frame_width, int frame_height);

}  // namespace quellary::photo
