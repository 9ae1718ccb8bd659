// Reading photo files: OpenCV's decoders (a large JPEG reduced while it is
// decoded, a small PNG scaled up) give the picture FFmpeg gives, at the size
// that covers the frame; a format only FFmpeg reads still works; a file that
// is no picture is an error.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "../media_fixture.h"
#include "core/ffmpeg.h"
#include "photo/photo_file.h"

namespace quellary::photo {
namespace {

using quellary_test::ffmpeg;
using quellary_test::run_ffmpeg;
using quellary_test::temp_dir;

constexpr int kFrameWidth = 640, kFrameHeight = 360;

class FirstFrame : public VideoSink {
 public:
  void push(const VideoFrame& f) override {
    if (grey.empty()) grey = cv::Mat(f.height, f.width, CV_8UC1, const_cast<uint8_t*>(f.grey)).clone();
  }
  cv::Mat grey;
};

// The picture as FFmpeg's area scaler gives it at `size`.
cv::Mat ffmpeg_picture(const std::string& path, const MediaInfo& info, cv::Size size) {
  DecodeOptions o;
  o.video_fps = 25;
  o.width = size.width;
  o.height = size.height;
  FirstFrame first;
  EXPECT_TRUE(decode_media(ffmpeg(), path, info, o, &first, nullptr, {}).ok());
  return first.grey;
}

double correlation(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat fa, fb;
  a.convertTo(fa, CV_32F);
  b.convertTo(fb, CV_32F);
  cv::Mat r;
  cv::matchTemplate(fa, fb, r, cv::TM_CCOEFF_NORMED);
  return r.at<float>(0, 0);
}

TEST(PhotoFile, ReadsAtTheSizeThatCoversTheFrameAsFFmpegWould) {
  struct Case {
    const char* what;
    std::string file;
    std::string size;  // of the picture made
    cv::Size cover;
  };
  const std::vector<Case> cases = {
      {"JPEG four times the frame (decoded at a quarter)", "large.jpg", "2800x2100", {640, 480}},
      {"JPEG a little larger, wide", "wide.jpg", "1500x600", {900, 360}},
      {"PNG smaller than the frame (scaled up)", "small.png", "400x300", {640, 480}},
      {"GIF (FFmpeg reads it)", "picture.gif", "800x600", {640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp_dir() + "/" + c.file;
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "mandelbrot=s=" + c.size + ":end_pts=1,gblur=sigma=1", "-frames:v",
                            "1", path}));
    auto info = probe_media(ffmpeg(), path);
    ASSERT_TRUE(info.ok()) << info.error();
    auto picture = read_photo_file(ffmpeg(), path, *info, kFrameWidth, kFrameHeight);
    ASSERT_TRUE(picture.ok()) << picture.error();
    EXPECT_EQ(picture->size(), c.cover);
    EXPECT_EQ(picture->type(), CV_8UC1);
    EXPECT_GT(correlation(*picture, ffmpeg_picture(path, *info, c.cover)), 0.97);
  }
}

TEST(PhotoFile, AFileThatIsNoPictureIsAnError) {
  const std::string path = temp_dir() + "/notes.jpg";
  quellary_test::write_file(path, "not a picture at all\n");
  MediaInfo info;  // as if the probe had said it has a picture
  info.has_video = true;
  info.still_image = true;
  info.width = 800;
  info.height = 600;
  auto picture = read_photo_file(ffmpeg(), path, info, kFrameWidth, kFrameHeight);
  EXPECT_FALSE(picture.ok());
  EXPECT_FALSE(read_photo_file(ffmpeg(), path, MediaInfo{}, kFrameWidth, kFrameHeight).ok());
}

}  // namespace
}  // namespace quellary::photo
