// Several assets decoded by one FFmpeg, and the asset pass that uses it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/decode_cache.h"
#include "core/ffmpeg.h"
#include "scan/scan.h"
#include "media_fixture.h"

namespace quellary {
namespace {

using quellary_test::ffmpeg;
using quellary_test::media;

// Keeps what it is given: frames and samples, with their numbering checked.
class Kept : public VideoSink, public AudioSink {
 public:
  // One Kept can serve as both sinks of an item: the argument type picks the overload, and frames
  // and samples are numbered separately.
  void push(const VideoFrame& f) override {
    EXPECT_EQ(f.index, static_cast<int64_t>(frames.size()));
    frames.emplace_back(f.grey, f.grey + static_cast<size_t>(f.width) * f.height);
  }
  void push(const AudioChunk& c) override {
    // Each chunk must start where the last one ended, so a gap or an overlap in the sound fails
    // here.
    EXPECT_EQ(c.first_sample, static_cast<int64_t>(samples.size()));
    samples.insert(samples.end(), c.samples, c.samples + c.count);
  }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<float> samples;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// probe the caller goes on with a default MediaInfo, and the test is already marked as failed.
MediaInfo probed(const std::string& path) {
  auto info = probe_media(ffmpeg(), path);
  EXPECT_TRUE(info.ok()) << path << ": " << info.error();
  return info.ok() ? *info : MediaInfo{};
}

// The life clip with its picture's codec renamed to one no decoder knows:
// FFmpeg opens and probes it (size, duration) but cannot decode its picture.
const std::string& clip_of_unknown_codec() {
  // Built once, on the first call; later calls return the same path.
  static const std::string path = [] {
    std::ifstream in(media().clip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both tags are four bytes long, so the sizes and offsets stored in the MP4 stay right and the
    // file still opens. The search can resume at the replaced spot because "zzzz" does not match.
    for (size_t at = bytes.find("avc1"); at != std::string::npos; at = bytes.find("avc1", at)) {
      bytes.replace(at, 4, "zzzz");
    }
    std::string out = quellary_test::temp_dir() + "/unknown-codec.mp4";
    quellary_test::write_file(out, bytes);
    return out;
  }();
  return path;
}

// A file and the streams wanted from it.
struct Want {
  std::string path;
  bool video, audio;
};

// These have to agree with the settings run_scan uses for assets: the last test looks up the
// scan's cache entries with them, and an entry made with other settings is a miss.
DecodeOptions asset_options() {
  DecodeOptions o;
  o.video_fps = 5;
  o.width = 320;
  o.height = 180;
  o.sample_rate = 8000;
  o.threads = 1;
  return o;
}

TEST(DecodeMany, EachFileGetsWhatItsDecodeAloneGives) {
  const std::vector<Want> wants = {
      {media().clip, true, true},        // picture and sound
      {media().black, false, true},      // sound only
      {media().other_clip, true, false}, // picture only
      {media().clip, true, false},       // the same file twice
      {media().broadcast, true, false},  // longer than the others
  };
  const DecodeOptions o = asset_options();
  // Sized up front, because the items keep pointers to its elements and growing the vector would
  // move them.
  std::vector<Kept> together(wants.size());
  std::vector<DecodeItem> items;
  for (size_t i = 0; i < wants.size(); ++i) {
    // A null sink means the stream is not wanted.
    items.push_back({wants[i].path, probed(wants[i].path), wants[i].video ? &together[i] : nullptr,
                     wants[i].audio ? &together[i] : nullptr});
  }
  auto st = decode_many(ffmpeg(), items, o);
  ASSERT_TRUE(st.ok()) << st.error();
  for (size_t i = 0; i < wants.size(); ++i) {
    // The reference is decode_media with the same info and options. The results must be identical,
    // not merely close.
    Kept alone;
    ASSERT_TRUE(decode_media(ffmpeg(), wants[i].path, items[i].info, o, wants[i].video ? &alone : nullptr,
                             wants[i].audio ? &alone : nullptr, {})
                    .ok());
    EXPECT_EQ(together[i].frames.size(), alone.frames.size()) << i;
    // EXPECT_TRUE on the comparison keeps a failure from printing whole frames; the size check
    // before it gives the readable message.
    EXPECT_TRUE(together[i].frames == alone.frames) << i;
    EXPECT_EQ(together[i].samples.size(), alone.samples.size()) << i;
    EXPECT_TRUE(together[i].samples == alone.samples) << i;
    // Without this, two empty results would count as equal and a decode that gave nothing would
    // pass.
    EXPECT_EQ(together[i].frames.empty(), !wants[i].video) << i;
    EXPECT_EQ(together[i].samples.empty(), !wants[i].audio) << i;
  }
}

TEST(DecodeMany, AFileThatCannotBeDecodedFailsTheBatch) {
  const std::string not_media = quellary_test::temp_dir() + "/batch-not-media.mp4";
  quellary_test::write_file(not_media, "this is not a video");
  MediaInfo claimed;  // what a probe of the file before it changed said
  claimed.has_video = true;
  claimed.has_audio = true;
  struct Case {
    const char* name;
    std::string path;
    MediaInfo info;
  };
  const std::vector<Case> cases = {
      {"codec no decoder knows", clip_of_unknown_codec(), probed(clip_of_unknown_codec())},
      {"not media", not_media, claimed},
      {"missing", quellary_test::temp_dir() + "/batch-missing.mp4", claimed},
  };
  for (const Case& c : cases) {
    // The bad file sits between two good ones, and the call as a whole must still report failure.
    // What the good sinks received by then is not checked.
    Kept a, broken, b;
    std::vector<DecodeItem> items = {{media().clip, probed(media().clip), &a, &a},
                                     {c.path, c.info, &broken, nullptr},
                                     {media().other_clip, probed(media().other_clip), &b, nullptr}};
    EXPECT_FALSE(decode_many(ffmpeg(), items, asset_options()).ok()) << c.name;
  }
  // Asking a file for a stream it does not have is an error too.
  std::vector<DecodeItem> silent = {{media().other_clip, probed(media().other_clip), nullptr, nullptr}};
  EXPECT_FALSE(decode_many(ffmpeg(), silent, asset_options()).ok());
}

TEST(DecodeMany, ArgumentsGiveEveryStreamItsOwnPipe) {
  Kept sink;
  MediaInfo av;
  av.has_video = av.has_audio = true;
  // Only the argument list is built, so the paths need not exist. The second one is named like an
  // option on purpose.
  std::vector<DecodeItem> items = {{"/a.mp4", av, &sink, &sink}, {"-i", av, nullptr, &sink}, {"/c.mp4", av, &sink, nullptr}};
  auto args = decode_many_arguments(items, asset_options());
  std::vector<std::string> inputs, maps, pipes;
  // Stops one short, as it reads the argument after each option.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") inputs.push_back(args[i + 1]);
    if (args[i] == "-map") maps.push_back(args[i + 1]);
  }
  for (const std::string& a : args) {
    if (a.rfind("pipe:", 0) == 0) pipes.push_back(a);
  }
  // The file: prefix keeps a path that begins with a dash from being taken for an option.
  EXPECT_EQ(inputs, (std::vector<std::string>{"file:/a.mp4", "file:-i", "file:/c.mp4"}));
  // The number before the stream type is the item's position. The second item has no video sink,
  // so there is no 1:v:0 although its info claims a picture.
  EXPECT_EQ(maps, (std::vector<std::string>{"0:v:0", "0:a:0", "1:a:0", "2:v:0"}));
  // The first stream goes to standard output and the rest count up from 3, since 2 is standard
  // error. In the order of the maps, 1:a:0 gets pipe:4.
  EXPECT_EQ(pipes, (std::vector<std::string>{"pipe:1", "pipe:3", "pipe:4", "pipe:5"}));
}

// The asset pass decodes several assets with one FFmpeg; one that FFmpeg
// cannot decode is named and skipped, and the others are indexed and cached
// exactly as when each is decoded alone.
TEST(AssetPass, EveryGoodAssetOfABatchIsIndexedAndCachedAsItsDecodeAlone) {
  const auto& m = media();
  // Builds one manifest asset, its name doubling as its id. Nothing is escaped, so names and paths
  // must hold no quotes or backslashes.
  auto entry = [](const char* name, const char* type, const std::string& path) {
    return std::string(R"({"displayName":")") + name + R"(","id":")" + name + R"(","mediatype":")" + type +
           R"(","path":")" + path + R"("})";
  };
  struct Case {
    const char* name;
    bool with_undecodable;  // in the middle of the batch
  };
  for (const Case& c : {Case{"decodes-well", false}, Case{"undecodable-in-the-middle", true}}) {
    // A directory per case, so that entries cached by the first cannot answer for the second.
    const std::string dir = quellary_test::temp_dir() + "/asset-pass-" + c.name;
    std::filesystem::create_directories(dir);
    const std::string manifest = dir + "/manifest.json";
    quellary_test::write_file(manifest, R"({"assets":[)" + entry("Cells", "video", m.other_clip) + "," +
                                            (c.with_undecodable ? entry("Renamed", "video", clip_of_unknown_codec()) + ","
                                                                : std::string()) +
                                            entry("Life", "video", m.clip) + "," + entry("Silence", "audio", m.black) +
                                            R"(],"broadcast":")" + m.broadcast + R"("})");
    ScanOptions options;
    options.broadcast = m.broadcast;
    options.manifest = manifest;
    options.ffmpeg = ffmpeg();
    options.cache_dir = dir + "/cache";
    std::FILE* progress = std::tmpfile();
    ASSERT_NE(progress, nullptr);
    testing::internal::CaptureStderr();
    // The lambda ends the reporter's life before the captured text is read and the progress file
    // closed.
    tessavane::Result<std::vector<Block>> blocks = [&] {
      Reporter reporter(progress);
      return run_scan(options, reporter);
    }();
    const std::string err = testing::internal::GetCapturedStderr();
    std::fclose(progress);
    ASSERT_TRUE(blocks.ok()) << c.name << ": " << blocks.error();
    // Only the life clip appears in the broadcast, so exactly one block is due, whether or not the
    // bad asset is in the batch.
    ASSERT_EQ(blocks->size(), 1u) << c.name;
    EXPECT_EQ((*blocks)[0].asset, "Life") << c.name;
    // Checked both ways: the bad asset is named when it is listed and not mentioned otherwise.
    EXPECT_EQ(err.find("Renamed") != std::string::npos, c.with_undecodable) << c.name << ": " << err;
    for (const char* good : {"Cells", "Life", "Silence"}) EXPECT_EQ(err.find(good), std::string::npos) << err;

    const DecodeCache cache(options.cache_dir);
    for (const Want& w : std::vector<Want>{{m.other_clip, true, false}, {m.clip, true, true}, {m.black, false, true}}) {
      DecodeOptions o = asset_options();
      // A stream that is not wanted has its rate set to 0. The rates are part of what an entry is
      // looked up by, so leaving 5 or 8000 here would ask for a different entry.
      if (!w.video) o.video_fps = 0;
      if (!w.audio) o.sample_rate = 0;
      Kept cached, alone;
      std::vector<float> samples;
      ASSERT_TRUE(cache.replay(w.path, o, w.video, w.audio, &cached, &samples)) << c.name << ": " << w.path;
      ASSERT_TRUE(decode_media(ffmpeg(), w.path, probed(w.path), o, w.video ? &alone : nullptr,
                               w.audio ? &alone : nullptr, {})
                      .ok());
      EXPECT_TRUE(cached.frames == alone.frames) << c.name << ": " << w.path;
      EXPECT_TRUE(samples == alone.samples) << c.name << ": " << w.path;
    }
    std::vector<float> none;
    // The failed asset must not leave an entry, or a later scan would replay it as if it had
    // decoded.
    EXPECT_FALSE(cache.replay(clip_of_unknown_codec(), asset_options(), true, true, nullptr, &none)) << c.name;
  }
}

}  // namespace
}  // namespace quellary
