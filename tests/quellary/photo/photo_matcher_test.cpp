// The photo matcher on pictures made with FFmpeg's generators: broadcasts
// composed in memory (full screen under a caption, pan and zoom, a small
// inset, a photo shown twice, a photo never shown, insets on a still
// picture), and one scan end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "core/ffmpeg.h"
#include "scan/scan.h"
#include "../media_fixture.h"
#include "photo/photo_matcher.h"

namespace quellary::photo {
namespace {

using quellary_test::ffmpeg;
using quellary_test::run_ffmpeg;
using quellary_test::temp_dir;

constexpr int kWidth = 640, kHeight = 360;
constexpr double kFps = 5;

class FirstFrame : public VideoSink {
 public:
  void push(const VideoFrame& f) override {
    if (grey.empty()) grey = cv::Mat(f.height, f.width, CV_8UC1, const_cast<uint8_t*>(f.grey)).clone();
  }
  cv::Mat grey;
};

// An 800x600 PNG of blurred random cells: texture like a photo's, different
// for every seed.
std::string make_photo(int seed) {
  std::string path = temp_dir() + "/photo" + std::to_string(seed) + ".png";
  EXPECT_TRUE(run_ffmpeg({"-f", "lavfi", "-i",
                          "life=s=800x600:seed=" + std::to_string(seed) + ":ratio=0.5:mold=0:rate=1,gblur=sigma=2.5",
                          "-frames:v", "1", path}));
  return path;
}

// The picture as the scanner indexes it: decoded by FFmpeg to cover a frame.
cv::Mat decode_photo(const std::string& path) {
  auto info = probe_media(ffmpeg(), path);
  EXPECT_TRUE(info.ok()) << info.error();
  DecodeOptions o;
  o.video_fps = 25;
  o.width = 640;
  o.height = 480;
  FirstFrame first;
  auto st = decode_media(ffmpeg(), path, *info, o, &first, nullptr, {});
  EXPECT_TRUE(st.ok()) << st.error();
  return first.grey;
}

struct Photos {
  cv::Mat a, b, c;  // c is never shown
};

const Photos& photos() {
  static const Photos p{decode_photo(make_photo(11)), decode_photo(make_photo(23)), decode_photo(make_photo(37))};
  return p;
}

// Draws `photo` scaled by `scale` with its centre at (cx, cy) of the frame.
void draw(cv::Mat& frame, const cv::Mat& photo, double scale, double cx, double cy) {
  cv::Mat m = (cv::Mat_<double>(2, 3) << scale, 0, cx - scale * photo.cols / 2, 0, scale, cy - scale * photo.rows / 2);
  cv::warpAffine(photo, frame, m, frame.size(), cv::INTER_AREA, cv::BORDER_TRANSPARENT);
}

void caption(cv::Mat& frame) {
  cv::rectangle(frame, cv::Rect(30, 285, 420, 55), cv::Scalar(235), cv::FILLED);
  cv::putText(frame, "Harbour works resume", cv::Point(45, 322), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(20), 2);
}

// A moving graphic that is not a photo: soft bands sliding sideways.
cv::Mat background(double t) {
  cv::Mat f(kHeight, kWidth, CV_8UC1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) f.at<uint8_t>(y, x) = static_cast<uint8_t>(90 + 60 * std::sin((x + 40 * t) / 37.0 + y / 90.0));
  }
  return f;
}

struct Span {
  const char* what;
  double from, to;
  std::function<void(cv::Mat&, double)> paint;  // paints the frame at time t
};

// A still graphic with a ticker: a strip of text (thinner than any photo)
// scrolling along the bottom.
cv::Mat still_with_ticker(double t) {
  cv::Mat f = background(0);
  cv::rectangle(f, cv::Rect(0, 338, kWidth, 22), cv::Scalar(30), cv::FILLED);
  cv::putText(f, "Markets close higher +++ Rail strike ends +++ Storm warning", cv::Point(640 - 90 * t, 354),
              cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(230), 1);
  return f;
}

// What the matcher gets between its looks: the same frames (tests on the
// matcher alone) or the clip matcher's, half the size (as the scanner feeds
// it).
enum class Between { kSameSize, kHalfSize };

Detections run(const PhotoIndex& index, const std::vector<Span>& spans, double length,
               const std::function<cv::Mat(double)>& behind = background, PhotoMatcher::Stats* stats = nullptr,
               const PhotoMatcherOptions& options = {}, Between between = Between::kSameSize) {
  PhotoMatcher matcher(index, options);
  for (int64_t n = 0; n < static_cast<int64_t>(length * kFps); ++n) {
    const double t = n / kFps;
    cv::Mat frame = behind(t);
    for (const Span& s : spans) {
      if (t >= s.from && t < s.to) s.paint(frame, (t - s.from) / (s.to - s.from));
    }
    if (between == Between::kHalfSize && n % options.step != 0) {
      cv::resize(frame, frame, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_AREA);
    }
    VideoFrame f;
    f.grey = frame.data;
    f.width = frame.cols;
    f.height = frame.rows;
    f.index = n;
    f.time = t;
    matcher.push(f);
  }
  if (stats) *stats = matcher.stats();
  return matcher.finish();
}

PhotoIndex make_index() {
  PhotoIndex index;
  const Photos& p = photos();
  for (auto [asset, grey] : {std::pair{0, &p.a}, {1, &p.b}, {2, &p.c}}) {
    auto photo = PhotoIndex::prepare(asset, grey->data, grey->cols, grey->rows, kWidth, kHeight);
    EXPECT_TRUE(photo.has_value());
    if (photo) index.add(std::move(*photo));
  }
  index.build();
  return index;
}

TEST(PhotoMatcher, FindsEachShowingToTheFrameAndNothingElse) {
  const Photos& p = photos();
  const PhotoIndex index = make_index();
  ASSERT_EQ(index.photos().size(), 3u);
  struct Expected {
    Span span;
    int asset;
  };
  const std::vector<Expected> cases = {
      {{"full screen, cropped, under a caption", 2.0, 6.0,
        [&](cv::Mat& f, double) {
          draw(f, p.a, 1.0, kWidth / 2.0, kHeight / 2.0);
          caption(f);
        }},
       0},
      {{"slow zoom and pan", 8.0, 12.4,
        [&](cv::Mat& f, double u) { draw(f, p.b, 1.05 + 0.25 * u, kWidth / 2.0 + 60 * u, kHeight / 2.0 - 30 * u); }},
       1},
      {{"the first photo again, a quarter-screen inset", 15.2, 19.0,
        [&](cv::Mat& f, double) { draw(f, p.a, 0.27, 470, 150); }},
       0},
  };
  std::vector<Span> spans;
  for (const Expected& e : cases) spans.push_back(e.span);
  // The frames between looks at half size still put starts and ends on the
  // frame: the photo is placed in them scaled up.
  for (Between between : {Between::kSameSize, Between::kHalfSize}) {
    SCOPED_TRACE(between == Between::kSameSize ? "between looks: same size" : "between looks: half size");
    const Detections found = run(index, spans, 22.0, background, nullptr, {}, between);
    ASSERT_EQ(found.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].span.what);
      EXPECT_EQ(found[i].asset, cases[i].asset);
      EXPECT_NEAR(found[i].start, cases[i].span.from, 0.3);
      EXPECT_NEAR(found[i].end, cases[i].span.to, 0.3);
      EXPECT_GT(found[i].score, 2.0);
    }
  }
}

// While a photo stays on a still picture, looks are answered by the
// previous one (no keypoints), yet an inset appearing, being replaced by
// another and going is placed to the frame; a scrolling ticker does not
// count as a change. Without that shortcut the matcher finds the same.
TEST(PhotoMatcher, StillPicturesAreNotLookedAtAgain) {
  const Photos& p = photos();
  const PhotoIndex index = make_index();
  const std::vector<Span> spans = {
      {"inset, right", 3.0, 7.0, [&](cv::Mat& f, double) { draw(f, p.a, 0.27, 470, 150); }},
      {"another inset, left", 8.4, 12.0, [&](cv::Mat& f, double) { draw(f, p.b, 0.3, 170, 150); }},
  };
  PhotoMatcher::Stats stats;
  const Detections found = run(index, spans, 16.0, still_with_ticker, &stats);
  ASSERT_EQ(found.size(), 2u);
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(spans[i].what);
    EXPECT_EQ(found[i].asset, static_cast<int>(i));
    EXPECT_NEAR(found[i].start, spans[i].from, 0.3);
    EXPECT_NEAR(found[i].end, spans[i].to, 0.3);
  }
  // 16 looks; those at 4-6 s and 10-11 s see an unchanged picture with a
  // photo placed.
  EXPECT_EQ(stats.looks, 16);
  EXPECT_EQ(stats.steady, 5);

  PhotoMatcherOptions every_look;
  every_look.cell = 0;
  PhotoMatcher::Stats full_stats;
  const Detections full = run(index, spans, 16.0, still_with_ticker, &full_stats, every_look);
  EXPECT_EQ(full_stats.steady, 0);
  ASSERT_EQ(full.size(), found.size());
  for (size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(full[i].asset, found[i].asset);
    EXPECT_DOUBLE_EQ(full[i].start, found[i].start);
    EXPECT_DOUBLE_EQ(full[i].end, found[i].end);
  }
}

// A studio picture: still, with a ticker and a clip playing in a box.
cv::Mat studio(double t) {
  cv::Mat f = still_with_ticker(0);
  const cv::Rect box(24, 24, 240, 150);
  background(3 * t)(cv::Rect(0, 0, box.width, box.height)).copyTo(f(box));
  return f;
}

// While nothing is followed, looks search only the parts of the picture
// that changed (the playing box, an inset cutting or fading in), and the
// matcher finds what it finds looking at every frame in full.
TEST(PhotoMatcher, OnlyChangedPartsAreSearched) {
  const Photos& p = photos();
  const PhotoIndex index = make_index();
  auto fading = [&](const cv::Mat& photo, double scale, double cx, double cy, double fade_share) {
    return [&photo, scale, cx, cy, fade_share](cv::Mat& f, double u) {
      cv::Mat over = f.clone();
      draw(over, photo, scale, cx, cy);
      const double a = std::min(1.0, u / fade_share);
      cv::addWeighted(f, 1 - a, over, a, 0, f);
    };
  };
  const std::vector<Span> spans = {
      {"inset cutting in beside the box", 3.0, 7.0, [&](cv::Mat& f, double) { draw(f, p.a, 0.27, 470, 150); }},
      {"inset fading in over 2 s", 9.0, 14.0, fading(p.b, 0.3, 450, 170, 0.4)},
  };
  PhotoMatcher::Stats stats;
  const Detections found = run(index, spans, 18.0, studio, &stats);
  PhotoMatcherOptions every_look;
  every_look.cell = 0;
  const Detections full = run(index, spans, 18.0, studio, nullptr, every_look);
  EXPECT_EQ(stats.looks, 18);
  EXPECT_GT(stats.partial, 0);
  ASSERT_EQ(found.size(), spans.size());
  ASSERT_EQ(full.size(), found.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(spans[i].what);
    EXPECT_EQ(found[i].asset, static_cast<int>(i));
    // The fading inset is found by the time it is whole.
    EXPECT_NEAR(found[i].start, spans[i].from, i == 0 ? 0.3 : 2.0);
    EXPECT_NEAR(found[i].end, spans[i].to, 0.3);
    EXPECT_EQ(full[i].asset, found[i].asset);
    EXPECT_DOUBLE_EQ(full[i].start, found[i].start);
    EXPECT_DOUBLE_EQ(full[i].end, found[i].end);
  }
}

// Searched parts are described over fewer scales than whole looks: a photo
// appearing in part of the picture is an inset, or a split screen showing
// it zoomed (up to ~1.7 x its full-screen size). Each is found, in time.
TEST(PhotoMatcher, PhotosAppearingInAPartAreFoundAtEveryScaleTheyAreShownThere) {
  const Photos& p = photos();
  const PhotoIndex index = make_index();
  // The right half of the picture shows part of the photo, scaled by s.
  auto split = [&](const cv::Mat& photo, double s) {
    return [&photo, s](cv::Mat& f, double) {
      cv::Mat half = f(cv::Rect(kWidth / 2, 0, kWidth / 2, kHeight));
      cv::Mat m = (cv::Mat_<double>(2, 3) << s, 0, kWidth / 4.0 - s * photo.cols / 2, 0, s, kHeight / 2.0 -
                   s * photo.rows / 2);
      cv::warpAffine(photo, half, m, half.size(), cv::INTER_AREA, cv::BORDER_TRANSPARENT);
    };
  };
  const Span cases[] = {
      {"inset at a quarter of the width", 3.4, 7.0, [&](cv::Mat& f, double) { draw(f, p.b, 0.27, 470, 150); }},
      {"split screen, full-screen size", 3.0, 7.0, split(p.b, 1.0)},
      {"split screen, zoomed 1.7 x", 3.0, 7.0, split(p.b, 1.7)},
  };
  for (const Span& c : cases) {
    for (Between between : {Between::kSameSize, Between::kHalfSize}) {
      SCOPED_TRACE(std::string(c.what) + (between == Between::kSameSize ? "" : ", half size between looks"));
      PhotoMatcher::Stats stats;
      const Detections found = run(index, {c}, 10.0, still_with_ticker, &stats, {}, between);
      EXPECT_GT(stats.partial, 0);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].asset, 1);
      EXPECT_NEAR(found[0].start, c.from, 0.3);
      EXPECT_NEAR(found[0].end, c.to, 0.3);
    }
  }
}

// A still picture without a photo is searched twice, then left alone.
TEST(PhotoMatcher, AStillPictureIsSearchedTwice) {
  const PhotoIndex index = make_index();
  PhotoMatcher::Stats stats;
  EXPECT_TRUE(run(index, {}, 10.0, still_with_ticker, &stats).empty());
  EXPECT_EQ(stats.looks, 10);
  EXPECT_EQ(stats.quiet, 8);
}

TEST(PhotoMatcher, AMovingGraphicAloneGivesNothing) {
  const PhotoIndex index = make_index();
  EXPECT_TRUE(run(index, {}, 10.0).empty());
}

// The pairs that voted for the photo on screen agree on where it lies;
// the same number of pairs joined at random do not.
TEST(PhotoIndex, VotesOfAShownPhotoAgreeAndChanceOnesDoNot) {
  const Photos& p = photos();
  const PhotoIndex index = make_index();
  cv::Mat frame = background(0);
  draw(frame, p.b, 0.5, 420, 180);
  const Features features = extract_features(frame, 1000, 8);
  const auto found = index.candidates(features, 3, 8);
  ASSERT_FALSE(found.empty());
  ASSERT_EQ(found[0].photo, 1);
  const Photo& shown = index.photos()[1];
  EXPECT_GE(agreeing_pairs(shown, features, found[0].pairs, 3.0), 15);

  std::vector<std::pair<int, int>> chance;
  cv::RNG rng(7);
  for (size_t k = 0; k < found[0].pairs.size(); ++k) {
    chance.emplace_back(rng.uniform(0, features.descriptors.rows), rng.uniform(0, shown.features.descriptors.rows));
  }
  EXPECT_LT(agreeing_pairs(shown, features, chance, 3.0), 8);
  EXPECT_EQ(agreeing_pairs(shown, features, {}, 3.0), 0);
}

TEST(PhotoMatcher, NoPhotosNoWork) {
  PhotoIndex index;
  index.build();
  EXPECT_TRUE(index.empty());
  EXPECT_TRUE(run(index, {}, 2.0).empty());
}

// Through the scanner: the broadcast decoded once, photos decoded by FFmpeg,
// the clip matcher beside; one block for the photo shown, none for the other.
TEST(PhotoScan, ShownPhotoGivesOneBlock) {
  const std::string shown = make_photo(11), unseen = make_photo(37);
  const std::string broadcast = temp_dir() + "/photo_broadcast.mp4";
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=2", "-loop", "1", "-t", "3", "-i", shown, "-f",
                          "lavfi", "-i", "smptebars=s=640x360:r=25:d=2", "-filter_complex",
                          "[1:v]fps=25,scale=640:480,crop=640:360,setsar=1,format=yuv420p,"
                          "drawbox=x=40:y=280:w=360:h=50:color=white@0.9:t=fill[p];"
                          "[0:v][p][2:v]concat=n=3:v=1:a=0[v]",
                          "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", broadcast}));
  const std::string manifest = temp_dir() + "/photo_manifest.json";
  quellary_test::write_file(
      manifest, R"({"assets":[{"displayName":"Harbour","id":"1","mediatype":"photo","path":")" + shown +
                    R"("},{"displayName":"Unseen","id":"2","mediatype":"photo","path":")" + unseen +
                    R"("}],"broadcast":")" + broadcast + R"("})");
  ScanOptions o;
  o.broadcast = broadcast;
  o.manifest = manifest;
  o.ffmpeg = ffmpeg();
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  std::vector<Block> blocks;
  {
    Reporter reporter(sink);
    auto r = run_scan(o, reporter);
    ASSERT_TRUE(r.ok()) << r.error();
    blocks = *r;
  }
  std::fclose(sink);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].asset, "Harbour");
  EXPECT_EQ(blocks[0].type, "photo");
  EXPECT_EQ(blocks[0].start, 2);
  EXPECT_EQ(blocks[0].duration, 3);
}

}  // namespace
}  // namespace quellary::photo
