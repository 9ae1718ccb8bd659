// Registration of cut-outs on pictures drawn in memory.
#include "video/registration.h"

#include "video/clip_index.h"
#include "video/clip_matcher.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace quellary {
namespace {

constexpr int kW = 320, kH = 180;

// A 320x180 picture of random shapes: features everywhere.
cv::Mat shapes(uint64_t seed) {
  cv::Mat m(kH, kW, CV_8U, cv::Scalar(90));
  cv::RNG rng(seed);
  for (int i = 0; i < 120; ++i) {
    cv::Point c(rng.uniform(0, kW), rng.uniform(0, kH));
    int r = rng.uniform(3, 18);
    cv::Scalar grey(rng.uniform(0, 256));
    if (i % 2) {
      cv::circle(m, c, r, grey, cv::FILLED, cv::LINE_AA);
    } else {
      cv::rectangle(m, c, c + cv::Point(r, r * 2 / 3), grey, cv::FILLED);
    }
  }
  return m;
}

// What a broadcast shows of `asset`: the rectangle `area` scaled up to the
// whole frame, its brightness changed.
cv::Mat cut(const cv::Mat& asset, const Rect& area) {
  cv::Mat out;
  cv::resize(asset(cv::Rect(cv::Point(int(area.x0), int(area.y0)), cv::Point(int(area.x1), int(area.y1)))), out,
             cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
  out.convertTo(out, CV_8U, 1.1, 12);
  return out;
}

Features features(const cv::Mat& m, int count = 400) {
  return describe(m.data, m.cols, m.rows, Rect{0, 0, double(m.cols), double(m.rows)}, 16.0 / 9.0, count);
}

Registrar registrar(const std::vector<cv::Mat>& frames) {
  std::vector<Registrar::KeyFrame> keys;
  for (size_t i = 0; i < frames.size(); ++i) {
    keys.push_back({0, static_cast<int>(i) * 3, features(frames[i], 300), kW, kH});
  }
  return Registrar(std::move(keys));
}

TEST(Registration, FindsTheCutOutShown) {
  const cv::Mat asset = shapes(1);
  Registrar r = registrar({shapes(2), asset, shapes(3)});
  // Sizes and positions the fixed cut-outs of the index do not cover.
  const Rect cases[] = {
      {110, 60, 110 + 208, 60 + 117},  // 65 %, bottom right
      {9, 40, 9 + 208, 40 + 117},      // 65 %, left, off the middle row
      {70, 22, 70 + 190, 22 + 107},    // 59 %, near the middle
      {16, 9, 16 + 288, 9 + 162},      // 90 %
  };
  for (const Rect& area : cases) {
    cv::Mat shown = cut(asset, area);
    auto found = r.locate(features(shown), Rect{0, 0, kW, kH});
    ASSERT_TRUE(found) << area.x0 << "," << area.y0;
    EXPECT_EQ(found->frame, 3);
    EXPECT_NEAR(found->area.x0, area.x0, 2.5);
    EXPECT_NEAR(found->area.y0, area.y0, 2.5);
    EXPECT_NEAR(found->area.x1, area.x1, 2.5);
    EXPECT_NEAR(found->area.y1, area.y1, 2.5);
    EXPECT_GE(found->inliers, 12);
  }
}

TEST(Registration, ProposesNothingForOtherPictures) {
  Registrar r = registrar({shapes(1)});
  // Another picture; a flat one; the asset shrunk into a corner (a picture
  // in the picture is not a cut-out).
  cv::Mat flat(kH, kW, CV_8U, cv::Scalar(128));
  cv::Mat small(kH, kW, CV_8U, cv::Scalar(20));
  cv::resize(shapes(1), small(cv::Rect(10, 10, kW / 2, kH / 2)), cv::Size(kW / 2, kH / 2));
  for (const cv::Mat& m : {shapes(9), flat, small}) {
    EXPECT_FALSE(r.locate(features(m), Rect{0, 0, kW, kH}));
  }
  EXPECT_TRUE(Registrar({}).empty());
  EXPECT_FALSE(Registrar({}).locate(features(shapes(1)), Rect{0, 0, kW, kH}));
}

TEST(Registration, SquarePixelsForStretchedFrames) {
  // A 4:3 asset decoded stretched to 320x180, shown in the broadcast in its
  // own aspect ratio (pillarboxed): 240x180 of picture between bars.
  cv::Mat picture43 = shapes(4)(cv::Rect(0, 0, 240, 180)).clone();
  cv::Mat stretched;
  cv::resize(picture43, stretched, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
  std::vector<Registrar::KeyFrame> keys = {
      {0, 0, describe(stretched.data, kW, kH, Rect{0, 0, kW, kH}, 4.0 / 3.0, 300), kW, kH}};
  Registrar r(std::move(keys));
  // The broadcast shows the right 70 % of the 4:3 picture, pillarboxed.
  cv::Mat frame(kH, kW, CV_8U, cv::Scalar(0));
  cv::Mat part;
  cv::resize(picture43(cv::Rect(72, 27, 168, 126)), part, cv::Size(240, 180), 0, 0, cv::INTER_LINEAR);
  part.copyTo(frame(cv::Rect(40, 0, 240, 180)));
  const Rect content{40, 0, 280, 180};
  auto found = r.locate(describe(frame.data, kW, kH, content, 16.0 / 9.0, 400), content);
  ASSERT_TRUE(found);
  // In the stretched asset frame's pixels: x scaled by 320/240.
  EXPECT_NEAR(found->area.x0, 96, 3);
  EXPECT_NEAR(found->area.x1, 320, 3);
  EXPECT_NEAR(found->area.y0, 27, 3);
  EXPECT_NEAR(found->area.y1, 153, 3);
}

VideoFrame frame_of(const cv::Mat& m, int index) {
  VideoFrame f;
  f.grey = m.data;
  f.width = m.cols;
  f.height = m.rows;
  f.index = index;
  f.time = index / 5.0;
  return f;
}

TEST(Registration, TheMatcherRetriesAPictureItFailedOnOnlyAfterAWhile) {
  ClipIndex index(5);
  const cv::Mat asset = shapes(1);
  for (int i = 0; i < 6; ++i) index.add_frame(0, frame_of(asset, i), 16.0 / 9.0);
  struct Case {
    const char* what;
    int seconds_per_picture;  // a new unrelated picture every so many seconds
    int tried;                // registrations tried in 10 s (one chance a second)
  } cases[] = {
      {"one studio picture throughout: once every 3 s", 10, 4},
      {"a new picture every second: every second", 1, 10},
      {"a new picture every 2 s: when it changes", 2, 5},
  };
  for (const Case& c : cases) {
    ClipMatcher matcher(index);
    for (int sample = 0; sample < 50; ++sample) {
      const cv::Mat shown = shapes(100 + sample / (5 * c.seconds_per_picture));
      matcher.push(frame_of(shown, sample));
    }
    matcher.finish();
    EXPECT_EQ(matcher.stats().registrations_tried, c.tried) << c.what;
    EXPECT_EQ(matcher.stats().registrations_found, 0) << c.what;
  }
}

}  // namespace
}  // namespace quellary
