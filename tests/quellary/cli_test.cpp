// The scanner's command line and output lines, run as a child process.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/subprocess.h"
#include "media_fixture.h"

namespace {

// What one run of the scanner left behind: stdout parsed line by line, stderr as raw text, and the
// exit code.
struct ScanRun {
  std::vector<nlohmann::json> lines;
  std::string err;
  // Stays -1 when the child could not be started, so a test that expects 0 fails.
  int exit_code = -1;
};

// Decoded assets are cached in the test's own directory, or in `cache_home`.
ScanRun run_scanner(const std::vector<std::string>& args, const std::string& cache_home = "") {
  // The cache home is set in this process for the child to inherit, and it stays set afterwards.
  // Each call overwrites it, so a run given its own `cache_home` does not pass it on to the next.
  ScanRun r;
  ::setenv("XDG_CACHE_HOME", (cache_home.empty() ? quellary_test::temp_dir() + "/cache" : cache_home).c_str(), 1);
  auto child = quellary::Child::start(QUELLARY_EXE, args, 0);
  EXPECT_TRUE(child.ok());
  // EXPECT_TRUE records the failure but does not stop, so the empty run is returned here; callers
  // must check `lines` before they call back().
  if (!child.ok()) return r;
  std::string out;
  char buf[4096];
  // Whether stdout and stderr are still open. Both are drained in one loop: reading one to its end
  // first could leave the child blocked on the other's full pipe.
  bool o = true, e = true;
  while (o || e) {
    pollfd fds[2] = {{child->out().get(), POLLIN, 0}, {child->err().get(), POLLIN, 0}};
    ::poll(fds, 2, -1);
    // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the read
    // that follows then returns 0 and ends the stream.
    if (o && fds[0].revents) {
      ssize_t n = ::read(fds[0].fd, buf, sizeof buf);
      // End of file and a read error both end the stream. The length is passed because `buf` is
      // not null-terminated.
      if (n <= 0) o = false; else out.append(buf, n);
    }
    if (e && fds[1].revents) {
      ssize_t n = ::read(fds[1].fd, buf, sizeof buf);
      if (n <= 0) e = false; else r.err.append(buf, n);
    }
    if (!o) fds[0].fd = -1;
    if (!e) fds[1].fd = -1;
  }
  // Waited for once both streams have ended, so the child cannot be stuck writing to a full pipe
  // meanwhile.
  r.exit_code = child->wait();
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a bad line comes back as a discarded value. It fails the test but is
    // left out of `lines`, so back() is the last line that did parse. An empty line counts as bad
    // too.
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    if (!j.is_discarded()) r.lines.push_back(j);
  }
  return r;
}

// Writes `text` to a file in the test's directory and returns its path. Callers paste media paths
// into the JSON unescaped, so those paths must hold no quote or backslash.
std::string manifest(const std::string& name, const std::string& text) {
  std::string path = quellary_test::temp_dir() + "/" + name;
  quellary_test::write_file(path, text);
  return path;
}

// Apart from the run without arguments, each case spoils one thing in an otherwise good command
// line, so the message can be tied to that cause.
TEST(Cli, FailuresPrintOneErrorLineAndExitNonZero) {
  const auto& m = quellary_test::media();
  std::string good = manifest("good.json", R"({"assets":[],"broadcast":")" + m.broadcast + R"("})");
  std::string bad = manifest("bad.json", "{not json");
  // A valid manifest padded past the size a scan reads (sparse: no disk used).
  std::string huge = manifest("huge.json", R"({"assets":[],"broadcast":")" + m.broadcast + R"("})");
  // 32 << 20 is 33,554,432 bytes and the file is one byte longer. The case asks for "too large",
  // so a complaint about parsing the zero padding would not pass.
  std::filesystem::resize_file(huge, (std::uintmax_t(32) << 20) + 1);
  const std::string fifo = quellary_test::temp_dir() + "/broadcast-fifo.mp4";
  // mkfifo fails if the path already exists, so the directory must not hold one from an earlier
  // run.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Looked for as a case-sensitive substring; the rest of the wording may change freely.
    const char* message_part;
  };
  // The file `bad` serves twice: as a manifest that is not JSON and as a broadcast that is not
  // media.
  const Case cases[] = {
      {"manifest not JSON", {"--broadcast", m.broadcast, "--manifest", bad}, "manifest"},
      {"manifest missing", {"--broadcast", m.broadcast, "--manifest", "/nonexistent/manifest.json"}, "manifest"},
      {"broadcast missing", {"--broadcast", "/nonexistent/b.mp4", "--manifest", good}, "broadcast"},
      {"broadcast not media", {"--broadcast", bad, "--manifest", good}, "broadcast"},
      {"manifest too large", {"--broadcast", m.broadcast, "--manifest", huge}, "too large"},
      {"broadcast a FIFO", {"--broadcast", fifo, "--manifest", good}, "not a regular file"},
      {"FFmpeg missing", {"--broadcast", m.broadcast, "--manifest", good, "--ffmpeg", "/nonexistent/ffmpeg"}, "FFmpeg"},
      {"no arguments", {}, "usage"},
  };
  for (const Case& c : cases) {
    ScanRun r = run_scanner(c.args);
    EXPECT_NE(r.exit_code, 0) << c.name;
    // Guards back() below. As an ASSERT it leaves the whole test, so the remaining cases are not
    // run.
    ASSERT_FALSE(r.lines.empty()) << c.name;
    const auto& last = r.lines.back();
    EXPECT_EQ(last["type"], "error") << c.name;
    // A missing message reads as an empty string, which fails the search instead of throwing.
    EXPECT_NE(last.value("message", "").find(c.message_part), std::string::npos) << c.name << ": " << last.dump();
    // Progress lines may come before the error, but a result line may not.
    for (const auto& l : r.lines) EXPECT_NE(l["type"], "result") << c.name;
  }
}

// Three assets with three fates: the first cannot be read, the second is in the broadcast, and the
// third is readable but must not be reported.
TEST(Cli, ScanReportsProgressAndTheClipAndSkipsAnUnreadableAsset) {
  const auto& m = quellary_test::media();
  std::string path = manifest(
      "scan.json", R"({"assets":[{"displayName":"Missing","id":"0","mediatype":"video","path":"/nonexistent/x.mp4"},)"
                   R"({"displayName":"Life clip","id":"1","mediatype":"video","path":")" + m.clip + R"("},)"
                   R"({"displayName":"Cells","id":"2","mediatype":"video","path":")" + m.other_clip + R"("}],)"
                   R"("broadcast":")" + m.broadcast + R"("})");
  ScanRun r = run_scanner({"--broadcast", m.broadcast, "--manifest", path, "--ffmpeg", quellary_test::ffmpeg()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_GE(r.lines.size(), 2u);
  // Covers the lines before the last. Writing i + 1 < size() avoids subtracting from an unsigned
  // size.
  for (size_t i = 0; i + 1 < r.lines.size(); ++i) {
    EXPECT_EQ(r.lines[i]["type"], "progress");
    EXPECT_TRUE(r.lines[i]["percent"].is_number());
    EXPECT_TRUE(r.lines[i]["status"].is_string());
  }
  const auto& result = r.lines.back();
  ASSERT_EQ(result["type"], "result");
  // One entry: neither the missing file nor "Cells" may appear in the data.
  ASSERT_EQ(result["data"].size(), 1u) << result.dump();
  EXPECT_EQ(result["data"][0]["asset"], "Life clip");
  EXPECT_EQ(result["data"][0]["type"], "video");
  // The start is text in h:mm:ss form, while the duration is a plain number of seconds.
  EXPECT_EQ(result["data"][0]["start"], "0:00:03");
  EXPECT_EQ(result["data"][0]["duration"], 4);
  // The clip's second 2 is shown first: within two sampled frames (0.2 s each).
  ASSERT_TRUE(result["data"][0]["assetStart"].is_number()) << result.dump();
  // Accepts 1.6 to 2.4 s.
  EXPECT_NEAR(result["data"][0]["assetStart"].get<double>(), 2.0, 0.4);
  ASSERT_TRUE(result["data"][0]["score"].is_number()) << result.dump();
  EXPECT_GT(result["data"][0]["score"].get<double>(), 0);
  EXPECT_LE(result["data"][0]["score"].get<double>(), 1);
  // The notice goes to stderr; on stdout it would fail run_scanner's check that each line is JSON.
  EXPECT_NE(r.err.find("Missing"), std::string::npos) << r.err;
  // The skipped asset is named on the result line too, with the reason.
  ASSERT_EQ(result["skipped"].size(), 1u) << result.dump();
  EXPECT_EQ(result["skipped"][0]["asset"], "Missing");
  EXPECT_EQ(result["skipped"][0]["id"], "0");
  EXPECT_FALSE(result["skipped"][0]["reason"].get<std::string>().empty());
}

// One FIFO for each media type and a directory named like a video, followed by a real clip that
// must still be found.
TEST(Cli, AnAssetThatIsNotARegularFileIsSkippedUnopened) {
  // Opened, a FIFO nobody writes to would hold the scan at 0 % for ever.
  const auto& m = quellary_test::media();
  const std::string dir = quellary_test::temp_dir() + "/not-files";
  // Also creates the parent directory, which the mkfifo calls below need.
  std::filesystem::create_directories(dir + "/a-directory.mp4");
  ASSERT_EQ(::mkfifo((dir + "/fifo.mp4").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo.wav").c_str(), 0600), 0);
  std::string path = manifest(
      "not-files.json",
      R"({"assets":[{"displayName":"Pipe clip","id":"0","mediatype":"video","path":")" + dir + R"(/fifo.mp4"},)"
      R"({"displayName":"Pipe photo","id":"1","mediatype":"photo","path":")" + dir + R"(/fifo.jpg"},)"
      R"({"displayName":"Pipe sound","id":"2","mediatype":"audio","path":")" + dir + R"(/fifo.wav"},)"
      R"({"displayName":"Folder","id":"3","mediatype":"video","path":")" + dir + R"(/a-directory.mp4"},)"
      R"({"displayName":"Life clip","id":"4","mediatype":"video","path":")" + m.clip + R"("}],)"
      R"("broadcast":")" + m.broadcast + R"("})");
  // The poll in run_scanner has no timeout, so a scanner that did open a FIFO would hang this
  // test, not fail it.
  ScanRun r = run_scanner({"--broadcast", m.broadcast, "--manifest", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  ASSERT_EQ(r.lines.back()["type"], "result");
  ASSERT_EQ(r.lines.back()["data"].size(), 1u) << r.lines.back().dump();
  EXPECT_EQ(r.lines.back()["data"][0]["asset"], "Life clip");
  for (const char* name : {"Pipe clip", "Pipe photo", "Pipe sound", "Folder"}) {
    // The name and the reason are matched as one string, so a reason given for another asset does
    // not count.
    EXPECT_NE(r.err.find(std::string("skipping asset \"") + name + "\": not a regular file"), std::string::npos)
        << name << ": " << r.err;
  }
}

TEST(Cli, ARecordingsOnlyScanListensAndReportsTheBroadcastsProgress) {
  // Only the broadcast's sound is needed: the progress of the broadcast phase
  // comes from it.
  const auto& m = quellary_test::media();
  const std::string sound = quellary_test::temp_dir() + "/clip-sound.wav";
  // -vn drops the picture and -ac 1 mixes the sound down to one channel.
  ASSERT_TRUE(quellary_test::run_ffmpeg({"-i", m.clip, "-vn", "-ac", "1", sound}));
  std::string path = manifest(
      "recordings.json", R"({"assets":[{"displayName":"Tone","id":"1","mediatype":"audio","path":")" + sound +
                             R"("}],"broadcast":")" + m.black + R"("})");
  ScanRun r = run_scanner({"--broadcast", m.black, "--manifest", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  // The highest percentage reported in the broadcast phase. It starts at 0, so a scan that reports
  // no such phase fails the check below.
  double broadcast_progress = 0;
  for (const auto& l : r.lines) {
    if (l["type"] == "progress" && l.value("phase", "") == "broadcast") {
      broadcast_progress = std::max(broadcast_progress, l["percent"].get<double>());
    }
  }
  EXPECT_GE(broadcast_progress, 90);
  ASSERT_EQ(r.lines.back()["type"], "result");
  EXPECT_TRUE(r.lines.back()["data"].empty()) << r.lines.back().dump();  // a tone is no evidence
}

// Both runs use the default cache home, so the second finds what the first stored.
TEST(Cli, ARescanReadsTheAssetsFromTheCacheAndFindsTheSame) {
  const auto& m = quellary_test::media();
  std::string path = manifest(
      "rescan.json", R"({"assets":[{"displayName":"Life clip","id":"1","mediatype":"video","path":")" + m.clip +
                         R"("}],"broadcast":")" + m.broadcast + R"("})");
  const std::vector<std::string> args = {"--broadcast", m.broadcast, "--manifest", path};
  ScanRun first = run_scanner(args);
  const std::string cache = quellary_test::temp_dir() + "/cache/quellary";
  // Must hold before going on: is_empty and directory_iterator throw if the directory is missing.
  ASSERT_TRUE(std::filesystem::is_directory(cache));
  EXPECT_FALSE(std::filesystem::is_empty(cache));
  // What the probe said of the asset is kept too, so the rescan opens only the broadcast.
  bool probe_kept = false;
  // extension() gives just the part after the last dot, so a temporary such as x.probe.tmp.1.2 has
  // ".2" and is not counted.
  for (const auto& e : std::filesystem::directory_iterator(cache)) probe_kept |= e.path().extension() == ".probe";
  EXPECT_TRUE(probe_kept);
  ScanRun again = run_scanner(args);
  ASSERT_FALSE(first.lines.empty());
  ASSERT_FALSE(again.lines.empty());
  EXPECT_EQ(first.lines.back()["type"], "result");
  // The whole line is compared, score and assetStart included.
  EXPECT_EQ(again.lines.back(), first.lines.back());
  // Rules out two runs that agree because both found nothing.
  EXPECT_EQ(again.lines.back()["data"].size(), 1u);
}

TEST(Cli, ARescanOfARecordingReadsOnlyItsKeptLandmarksAndFindsTheSame) {
  // 6 s of notes heard from 0:00:03 of a 12-s broadcast. The rescan takes
  // the recording's landmarks from the cache and reads its samples only to
  // place the ends: the same block.
  const std::string dir = quellary_test::temp_dir() + "/rescan-recording";
  std::filesystem::create_directories(dir);
  const std::vector<float> notes = quellary_test::notes(21, 6);
  {
    // The inner scope closes the stream, so the samples are on disk before FFmpeg reads them. They
    // are written in the host's byte order, which must be little-endian to match f32le below.
    std::ofstream raw(dir + "/notes.f32", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(notes.data()), std::streamsize(notes.size() * sizeof(float)));
  }
  const std::string recording = dir + "/notes.flac", broadcast = dir + "/broadcast.mp4";
  // The options before -i describe the headerless input, 8000 mono samples a second; the second
  // -ar resamples the output to 44100.
  ASSERT_TRUE(quellary_test::run_ffmpeg({"-f", "f32le", "-ar", "8000", "-ac", "1", "-i", dir + "/notes.f32",
                                         "-ar", "44100", recording}));
  // adelay puts 3000 ms of silence before the notes on all channels, apad adds silence without
  // end, and -t cuts at 12 s: 3 s of silence, 6 s of notes, 3 s of silence.
  ASSERT_TRUE(quellary_test::run_ffmpeg({"-f", "lavfi", "-i", "color=black:s=320x180:r=25:d=12", "-i", recording,
                                         "-af", "adelay=3000:all=1,apad", "-t", "12", "-c:v", "libx264", "-preset",
                                         "ultrafast", "-c:a", "aac", broadcast}));
  std::string path = manifest(
      "rescan-recording.json", R"({"assets":[{"displayName":"Notes","id":"1","mediatype":"audio","path":")" +
                                   recording + R"("}],"broadcast":")" + broadcast + R"("})");
  const std::vector<std::string> args = {"--broadcast", broadcast, "--manifest", path, "--verbose"};
  // What --verbose says of the detections: their ends and offset to the
  // hundredth of a second, where the samples have placed them.
  const auto detections = [](const ScanRun& r) {
    std::istringstream err(r.err);
    std::string line, out;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    while (std::getline(err, line))
      if (line.rfind("detection", 0) == 0) out += line + "\n";
    return out;
  };
  ScanRun first = run_scanner(args);
  ASSERT_FALSE(first.lines.empty()) << first.err;
  // The result without its two measured values, which are checked by range and then erased. The
  // rest must match exactly, so an extra key such as "skipped" would fail.
  const nlohmann::json want = nlohmann::json::parse(
      R"({"type":"result","data":[{"asset":"Notes","type":"audio","start":"0:00:03","duration":6}]})");
  // A copy, because the erasing below must leave first.lines whole for the comparison with the
  // rescan.
  nlohmann::json got = first.lines.back();
  ASSERT_EQ(got["data"].size(), 1u) << got.dump();
  // Heard from its first note: its start is placed a quarter second at a
  // time, its alignment to the sample.
  EXPECT_NEAR(got["data"][0].value("assetStart", -1.0), 0.0, 0.25) << got.dump();
  EXPECT_GT(got["data"][0].value("score", 0.0), 0.5) << got.dump();
  got["data"][0].erase("assetStart");
  got["data"][0].erase("score");
  EXPECT_EQ(got, want) << first.lines.back().dump();
  // Without this, two runs that printed no detections would pass the last comparison.
  EXPECT_NE(detections(first), "");
  ScanRun again = run_scanner(args);
  ASSERT_FALSE(again.lines.empty()) << again.err;
  EXPECT_EQ(again.lines.back(), first.lines.back()) << again.lines.back().dump();
  EXPECT_EQ(detections(again), detections(first));
}

TEST(Cli, FfmpegBesideTheScannerIsFoundWithoutTheOption) {
  const auto& m = quellary_test::media();
  std::string path = manifest("empty.json", R"({"assets":[],"broadcast":")" + m.black + R"("})");
  ScanRun r = run_scanner({"--broadcast", m.black, "--manifest", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back()["type"], "result");
  // An empty array is required: a null or absent "data" would not compare equal.
  EXPECT_EQ(r.lines.back()["data"], nlohmann::json::array());
}

TEST(Cli, AfterAScanTheCacheIsTrimmedToItsLimit) {
  // QUELLARY_CACHE_LIMIT_MB=1: an entry left unused for a day goes, as does a
  // killed scan's temporary; a recent entry, a temporary still being written
  // and files that are not the cache's stay.
  const std::string home = quellary_test::temp_dir() + "/trimmed-cache", cache = home + "/quellary";
  std::filesystem::create_directories(cache);
  // Writing a file sets its modification time to now, so the age is applied after the write.
  const auto plant = [&](const std::string& name, size_t bytes, std::chrono::hours age) {
    quellary_test::write_file(cache + "/" + name, std::string(bytes, 'x'));
    std::filesystem::last_write_time(cache + "/" + name, std::filesystem::file_time_type::clock::now() - age);
  };
  // 2 << 20 is 2 MiB, over the 1 MB limit by itself; the other planted cache files come to 3000
  // bytes.
  plant("00000000000000aa-100.landmarks", 2 << 20, std::chrono::hours(24));
  plant("00000000000000bb.decoded", 1000, std::chrono::hours(1));
  // Two hours old, against zero for the next one: age is what marks a temporary as abandoned.
  plant("00000000000000cc.decoded.tmp.1.1", 1000, std::chrono::hours(2));
  plant("00000000000000dd.probe.tmp.1.2", 1000, std::chrono::hours(0));
  // The oldest file and as large as the entry that goes, so neither age nor size may be enough to
  // remove a file with a foreign name.
  plant("readme.txt", 2 << 20, std::chrono::hours(48));
  const auto& m = quellary_test::media();
  std::string path = manifest("trim.json", R"({"assets":[],"broadcast":")" + m.black + R"("})");
  ::setenv("QUELLARY_CACHE_LIMIT_MB", "1", 1);
  // Run on the planted cache home. The limit is unset straight afterwards, before any check, so it
  // does not reach later scans.
  ScanRun r = run_scanner({"--broadcast", m.black, "--manifest", path}, home);
  ::unsetenv("QUELLARY_CACHE_LIMIT_MB");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(cache + "/00000000000000aa-100.landmarks"));
  EXPECT_FALSE(std::filesystem::exists(cache + "/00000000000000cc.decoded.tmp.1.1"));
  EXPECT_TRUE(std::filesystem::exists(cache + "/00000000000000bb.decoded"));
  EXPECT_TRUE(std::filesystem::exists(cache + "/00000000000000dd.probe.tmp.1.2"));
  EXPECT_TRUE(std::filesystem::exists(cache + "/readme.txt"));
}

}  // namespace
