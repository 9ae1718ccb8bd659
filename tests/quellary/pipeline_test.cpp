// The decoding and matching stages on small generated media.
#include <gtest/gtest.h>

#include <map>

#include "core/ffmpeg.h"
#include "scan/resolve.h"
#include "media_fixture.h"
#include "video/clip_index.h"
#include "video/clip_matcher.h"

namespace quellary {
namespace {

using quellary_test::ffmpeg;
using quellary_test::media;

// Feeds decoded frames straight into a clip index, all under one asset number and aspect. It holds
// the index by reference, so the index has to outlive the decoding run.
class Indexer : public VideoSink {
 public:
  Indexer(ClipIndex& index, int asset, double aspect) : index_(index), asset_(asset), aspect_(aspect) {}
  void push(const VideoFrame& f) override { index_.add_frame(asset_, f, aspect_); }

 private:
  ClipIndex& index_;
  int asset_;
  double aspect_;
};

// Serves as picture sink and sound sink in one object; the argument type picks the push overload.
// Each push compares the incoming position with the running total, so a skipped, repeated or
// reordered frame or chunk fails at once, not only in the final counts.
class CountingSinks : public VideoSink, public AudioSink {
 public:
  void push(const VideoFrame& f) override {
    EXPECT_EQ(f.index, frames);
    ++frames;
  }
  void push(const AudioChunk& c) override {
    // The chunk has to begin where the previous one ended: after chunks of 1000 and 500 samples
    // the next first_sample must be 1500.
    EXPECT_EQ(c.first_sample, samples);
    samples += static_cast<int64_t>(c.count);
  }
  int64_t frames = 0, samples = 0;
};

TEST(Decode, OnePassGivesSampledFramesAndAudio) {
  auto info = probe_media(ffmpeg(), media().clip);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_TRUE(info->has_video);
  EXPECT_TRUE(info->has_audio);
  EXPECT_NEAR(info->aspect, 480.0 / 360.0, 1e-6);
  EXPECT_NEAR(info->duration, 8.0, 0.1);

  CountingSinks sinks;
  DecodeOptions o;
  o.video_fps = 5;
  o.sample_rate = 8000;
  auto st = decode_media(ffmpeg(), media().clip, *info, o, &sinks, &sinks, {});
  ASSERT_TRUE(st.ok()) << st.error();
  // 8 seconds at 5 frames a second give 40 frames; one more or less is allowed at the ends.
  EXPECT_NEAR(sinks.frames, 40, 1);
  // 8 seconds at 8000 samples a second are 64000; the tolerance of 2000 is a quarter of a second.
  EXPECT_NEAR(static_cast<double>(sinks.samples), 8 * 8000, 2000);
}

// Keeps the frames pushed into it.
class KeptFrames : public VideoSink {
 public:
  // Copies the pixels, so that they can be compared after decoding whatever becomes of the frame's
  // own buffer. The copy takes width times height bytes in one run, which relies on rows lying
  // next to each other without padding.
  void push(const VideoFrame& f) override {
    frames.emplace_back(f.grey, f.grey + static_cast<size_t>(f.width) * f.height);
    indexes.push_back(f.index);
    width = f.width;
    height = f.height;
  }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int64_t> indexes;
  int width = 0, height = 0;
};

TEST(Decode, OnePassGivesEveryFrameAtTwoSizesBesideTheSound) {
  auto info = probe_media(ffmpeg(), media().clip);
  ASSERT_TRUE(info.ok()) << info.error();
  DecodeOptions o;
  o.width = 160;
  o.height = 90;
  o.sample_rate = 8000;
  KeptFrames small, large;
  CountingSinks sound;
  // A second picture output is requested beside the one described by the options, so one call
  // fills both picture sinks and the sound sink.
  auto st = decode_media(ffmpeg(), media().clip, *info, o, &small, &sound, {}, VideoOutput{320, 180, 1, 0, &large});
  ASSERT_TRUE(st.ok()) << st.error();
  // The options leave video_fps at its default, so about 40 frames from 8 seconds also pins that
  // default at 5 a second.
  EXPECT_NEAR(static_cast<double>(small.frames.size()), 40, 1);
  EXPECT_NEAR(static_cast<double>(sound.samples), 8 * 8000, 2000);
  ASSERT_EQ(large.frames.size(), small.frames.size());
  // Equal indexes let frame k of one size be compared with frame k of the other below.
  EXPECT_EQ(large.indexes, small.indexes);
  EXPECT_EQ(small.width, 160);
  EXPECT_EQ(large.width, 320);
  EXPECT_EQ(large.height, 180);
  // The same pictures: each small pixel is close to the mean of the 2x2
  // large pixels it covers.
  for (size_t k = 0; k < small.frames.size(); k += 7) {
    double diff = 0;
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 160; ++x) {
        // Points at the top-left of the four large pixels; a[320] is one row further down because
        // the large frame is 320 wide. For x = 3, y = 1 the four are 646, 647, 966 and 967, set
        // against small pixel 163.
        const uint8_t* a = &large.frames[k][static_cast<size_t>(2 * y) * 320 + 2 * x];
        diff += std::abs((a[0] + a[1] + a[320] + a[321]) / 4.0 - small.frames[k][y * 160 + x]);
      }
    }
    // The sum is divided by the 14400 small pixels, so the limit is a mean difference of 3 grey
    // levels, which leaves room for scaling and rounding.
    EXPECT_LT(diff / (160 * 90), 3.0) << "frame " << k;
  }
}

TEST(Decode, PathsAreAlwaysLocalFiles) {
  MediaInfo info;
  info.has_video = true;
  DecodeOptions o;
  // With the file: prefix FFmpeg reads a name that looks like an option, or like a network
  // address, as a local file name. The space needs no quoting, since the path stays a single
  // element of the argument list.
  for (std::string path : {"-i", "http://example.com/x.mp4", "/tmp/a b.mp4"}) {
    auto args = decode_arguments(path, info, o, true, false);
    auto it = std::find(args.begin(), args.end(), "-i");
    ASSERT_NE(it, args.end());
    EXPECT_EQ(*(it + 1), "file:" + path);
  }
  // A URL given as a broadcast is not opened as one.
  auto probed = probe_media(ffmpeg(), "http://127.0.0.1:9/x.mp4");
  EXPECT_FALSE(probed.ok());
}

TEST(Decode, UndecodableFileIsAnError) {
  std::string path = quellary_test::temp_dir() + "/not-media.mp4";
  quellary_test::write_file(path, "this is not a video");
  auto info = probe_media(ffmpeg(), path);
  EXPECT_FALSE(info.ok());
  EXPECT_FALSE(probe_media(ffmpeg(), quellary_test::temp_dir() + "/missing.mp4").ok());
}

TEST(Decode, ProbingManyFilesGivesEachItsOwnResult) {
  std::string not_media = quellary_test::temp_dir() + "/not-media-either.mp4";
  quellary_test::write_file(not_media, "this is not a video");
  const std::string missing = quellary_test::temp_dir() + "/missing.mp4";
  // Unreadable files first, in the middle and last; more files than one
  // probing FFmpeg opens.
  std::vector<std::string> paths = {missing, media().clip, not_media, media().black};
  // Adds clip and other_clip in turn, so a result handed to the neighbouring path is likely to
  // show. The finished list has 18 entries.
  for (int i = 0; i < 12; ++i) paths.push_back(i % 2 ? media().other_clip : media().clip);
  paths.push_back(missing);
  paths.push_back(media().black);
  // Results of probing each path by itself, kept by path because paths repeat and both rounds
  // below need the same ones.
  std::map<std::string, tessavane::Result<MediaInfo>> alone;
  // One FFmpeg after the other, and several at once (an unreadable file
  // opens the second batch).
  for (int parallel : {1, 3}) {
    SCOPED_TRACE(parallel);
    auto many = probe_many(ffmpeg(), paths, parallel);
    ASSERT_EQ(many.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      auto it = alone.find(paths[i]);
      if (it == alone.end()) it = alone.emplace(paths[i], probe_media(ffmpeg(), paths[i])).first;
      const tessavane::Result<MediaInfo>& one = it->second;
      ASSERT_EQ(many[i].ok(), one.ok()) << paths[i];
      if (!one.ok()) {
        // The message has to match too, so a failure in a shared run must still be reported as
        // that file's own.
        EXPECT_EQ(many[i].error(), one.error());
        // A failed result holds no media info, so the field comparisons below must be skipped.
        continue;
      }
      EXPECT_EQ(many[i]->has_video, one->has_video) << paths[i];
      EXPECT_EQ(many[i]->has_audio, one->has_audio) << paths[i];
      EXPECT_EQ(many[i]->width, one->width) << paths[i];
      EXPECT_DOUBLE_EQ(many[i]->aspect, one->aspect) << paths[i];
      EXPECT_DOUBLE_EQ(many[i]->duration, one->duration) << paths[i];
    }
    // Fixed expectations for known positions: the comparison above would also pass if both ways of
    // probing were wrong alike.
    EXPECT_FALSE(many[0].ok());
    EXPECT_FALSE(many[2].ok());
    EXPECT_NEAR(many[1]->aspect, 480.0 / 360.0, 1e-6);
    EXPECT_TRUE(many[3]->has_video);
  }
}

struct Scan {
  Detections detections;
  std::vector<Block> blocks;
};

// Runs the matching stages in their required order: both clips are indexed, then the broadcast is
// matched, then the detections become blocks. The loop number i is the asset number in the index
// and also the position in `assets`, so the two must stay in step for blocks to get the right
// names.
Scan scan(const std::string& broadcast) {
  ClipIndex index(5);
  std::vector<ManifestAsset> assets = {{"Clip", "a", MediaType::kVideo, media().clip},
                                       {"Other", "b", MediaType::kVideo, media().other_clip}};
  // The same options decode clips and broadcast, so both are sampled at the same rate.
  DecodeOptions o;
  for (int i = 0; i < 2; ++i) {
    auto info = probe_media(ffmpeg(), assets[i].path);
    EXPECT_TRUE(info.ok());
    Indexer indexer(index, i, info->aspect);
    EXPECT_TRUE(decode_media(ffmpeg(), assets[i].path, *info, o, &indexer, nullptr, {}).ok());
  }
  ClipMatcher matcher(index);
  auto info = probe_media(ffmpeg(), broadcast);
  EXPECT_TRUE(info.ok());
  EXPECT_TRUE(decode_media(ffmpeg(), broadcast, *info, o, &matcher, nullptr, {}).ok());
  Scan s;
  // Taken only once decoding has returned, when the matcher has been given the whole broadcast.
  s.detections = matcher.finish();
  s.blocks = resolve(s.detections, assets);
  return s;
}

TEST(ClipMatching, FindsAZoomedClipUnderACaptionWhereItWasInserted) {
  Scan s = scan(media().broadcast);
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0].asset, "Clip");
  EXPECT_EQ(s.blocks[0].type, "video");
  EXPECT_EQ(s.blocks[0].start, 3);
  EXPECT_EQ(s.blocks[0].duration, 4);
  // The alignment: the clip's second 2 is shown at broadcast second 3.
  const Detection* best = nullptr;
  // Weaker detections may lie on a slightly different alignment, so only the best one's offset is
  // checked, but none may name the other clip.
  for (const Detection& d : s.detections) {
    EXPECT_EQ(d.asset, 0);
    if (!best || d.score > best->score) best = &d;
  }
  ASSERT_NE(best, nullptr);
  // The offset is broadcast time minus clip time: 3 - 2 = 1.
  EXPECT_NEAR(best->offset, 1.0, 0.3);
}

TEST(ClipMatching, FindsAClipCroppedOffCentreByAThird) {
  Scan s = scan(media().cropped);
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0].asset, "Clip");
  EXPECT_EQ(s.blocks[0].start, 2);
  EXPECT_EQ(s.blocks[0].duration, 4);
  // Stricter than the zoom test: each detection, not just the best, must have the right alignment.
  for (const Detection& d : s.detections) {
    EXPECT_EQ(d.asset, 0);
    EXPECT_NEAR(d.offset, 1.0, 0.3) << d.start << " " << d.end << " " << d.score;
  }
}

TEST(ClipMatching, ACropShownTwiceGivesTwoBlocks) {
  // The same crop, another part of the clip, within the clip's length of the
  // first use.
  Scan s = scan(media().cropped_twice);
  // The blocks cover seconds 2 to 5 and 7 to 10; the 2 seconds between them must not be bridged.
  ASSERT_EQ(s.blocks.size(), 2u);
  EXPECT_EQ(s.blocks[0].start, 2);
  EXPECT_EQ(s.blocks[0].duration, 3);
  EXPECT_EQ(s.blocks[1].start, 7);
  EXPECT_EQ(s.blocks[1].duration, 3);
}

TEST(ClipMatching, BlackFramesGiveNothing) {
  Scan s = scan(media().black);
  EXPECT_TRUE(s.detections.empty());
  EXPECT_TRUE(s.blocks.empty());
}

TEST(FrameHash, FlatFramesHaveNoQualityAndBarsAreCut) {
  // 160x90 frame: black bars of 20 columns left and right, a textured middle
  // with a bright logo in the top-left corner of the bar.
  std::vector<uint8_t> g(160 * 90, 0);
  for (int y = 0; y < 90; ++y) {
    // Values run from 60 to 179, so the middle is never as dark as the bars, and neighbouring
    // pixels differ.
    for (int x = 20; x < 140; ++x) g[y * 160 + x] = static_cast<uint8_t>(60 + (x * 7 + y * 13) % 120);
  }
  for (int y = 4; y < 12; ++y) {
    // Columns 4 to 17 lie wholly inside the left bar, so the logo must not pull the content's edge
    // outwards.
    for (int x = 4; x < 18; ++x) g[y * 160 + x] = 255;
  }
  Rect c = find_content(g.data(), 160, 90);
  // The right and bottom edges are exclusive: the textured columns are 20 to 139, giving x0 = 20
  // and x1 = 140.
  EXPECT_EQ(c.x0, 20);
  EXPECT_EQ(c.x1, 140);
  EXPECT_EQ(c.y0, 0);
  EXPECT_EQ(c.y1, 90);

  std::vector<uint8_t> flat(160 * 90, 128);
  IntegralImage img(flat.data(), 160, 90);
  // An even grey has no contrast to describe, so its hash must fall below the quality limit.
  EXPECT_LT(hash_region(img, Rect{0, 0, 160, 90}).quality, kMinQuality);
  IntegralImage tex(g.data(), 160, 90);
  FrameHash h = hash_region(tex, c);
  EXPECT_GT(h.quality, kMinQuality);
  // Mirroring twice is the identity; mirroring once changes the hash.
  EXPECT_NE(hash_region(tex, c, true).hash, h.hash);
}

}  // namespace
}  // namespace quellary
