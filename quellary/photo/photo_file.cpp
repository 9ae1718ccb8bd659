/*
 * Turns a photo file into a grey picture that covers a frame, trying OpenCV before FFmpeg. The
 * probe's size is checked first, since cover_size divides by it. An empty picture from the
 * in-process decoder is the signal to fall through to FFmpeg, whose output reaches FirstFrame
 * through push. Both routes take their target size from cover_size.
 */
#include "photo/photo_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quellary::photo {

using tessavane::make_error;
using tessavane::Result;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Goes by the first three bytes, not the file name; a file that cannot be opened or is shorter
// gives false.
bool is_jpeg(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  unsigned char magic[3] = {0, 0, 0};
  return f && std::fread(magic, 1, 3, f.get()) == 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
}

// Keeps the first frame it is given.
class FirstFrame : public VideoSink {
 public:
  void push(const VideoFrame& frame) override {
    if (!grey.empty()) return;
    // The Mat constructor only wraps the frame's pixels; clone() gives the picture its own copy.
    grey = cv::Mat(frame.height, frame.width, CV_8UC1, const_cast<uint8_t*>(frame.grey)).clone();
  }
  cv::Mat grey;
};

// OpenCV's decoders; an empty picture when they cannot read the file.
cv::Mat decode_in_process(const std::string& path, const MediaInfo& info, int frame_width, int frame_height) {
  int flags = cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION;
  if (info.width > 0 && info.height > 0 && is_jpeg(path)) {
    // The largest reduction whose picture still covers the frame.
    const cv::Size cover = cover_size(info.width, info.height, frame_width, frame_height);
    // Tried from the strongest reduction down: 4000x3000 for a 640x360 frame needs 640x480, so 1/8
    // (500x375) is too small and 1/4 (1000x750) is taken.
    for (auto [k, reduced] : {std::pair{8, cv::IMREAD_REDUCED_GRAYSCALE_8}, {4, cv::IMREAD_REDUCED_GRAYSCALE_4},
                              {2, cv::IMREAD_REDUCED_GRAYSCALE_2}}) {
      if (info.width / k >= cover.width && info.height / k >= cover.height) {
        flags = reduced | cv::IMREAD_IGNORE_ORIENTATION;
        break;
      }
    }
  }
  try {
    return cv::imread(path, flags);
  } catch (const cv::Exception&) {
    return {};
  }
}

}  // namespace

// The larger ratio wins, so both sides cover. Halving, rounding and doubling keeps sizes even:
// 1000x667 for 640x360 scales by 0.64 to 640x426.
cv::Size cover_size(int width, int height, int frame_width, int frame_height) {
  const double s = std::max(static_cast<double>(frame_width) / width, static_cast<double>(frame_height) / height);
  return {std::max(2, static_cast<int>(std::lround(width * s / 2)) * 2),
          std::max(2, static_cast<int>(std::lround(height * s / 2)) * 2)};
}

Result<cv::Mat> read_photo_file(const std::string& ffmpeg, const std::string& path, const MediaInfo& info,
                                int frame_width, int frame_height) {
  if (!info.has_video || info.width <= 0 || info.height <= 0) return make_error("no picture");
  cv::Mat grey = decode_in_process(path, info, frame_width, frame_height);
  if (!grey.empty()) {
    // Measured from the decoded picture, because a reduced JPEG is smaller than the probe says.
    const cv::Size cover = cover_size(grey.cols, grey.rows, frame_width, frame_height);
    if (grey.size() == cover) return grey;
    cv::Mat scaled;
    cv::resize(grey, scaled, cover, 0, 0, cover.width < grey.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
    return scaled;
  }
  DecodeOptions o;
  o.video_fps = 25;  // a still picture is one frame at FFmpeg's image rate
  o.threads = 1;
  const cv::Size cover = cover_size(info.width, info.height, frame_width, frame_height);
  o.width = cover.width;
  o.height = cover.height;
  FirstFrame picture;
  auto st = decode_media(ffmpeg, path, info, o, &picture, nullptr, {});
  if (!st) return make_error(st.error());
  // A run can succeed without delivering a frame.
  if (picture.grey.empty()) return make_error("no picture");
  return picture.grey;
}

}  // namespace quellary::photo
