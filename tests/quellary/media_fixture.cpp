/*
 * Generates the test media by running FFmpeg as a child process and keeps it in a temporary
 * directory that is deleted at normal exit. media() makes all the files in one chain on its first
 * call and returns the same paths afterwards. The life clip comes first because the broadcasts are
 * cut from it. FFmpeg is started through quellary::Child, so these tests also depend on that class
 * working. The synthetic notes and the plain file writer need no FFmpeg.
 */
#include "media_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/subprocess.h"

namespace quellary_test {

const std::string& ffmpeg() {
  static const std::string path = QUELLARY_FFMPEG;
  return path;
}

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quellary-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the path can be taken
    // only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& temp_dir() {
  static TempDir dir;
  return dir.path;
}

bool run_ffmpeg(const std::vector<std::string>& args) {
  // -nostdin keeps FFmpeg off the terminal, and -y overwrites without asking, so a run cannot
  // stall on a question.
  std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto child = quellary::Child::start(ffmpeg(), all, 0);
  if (!child) return false;
  child->out().reset();
  char buf[4096];
  // Reads standard error to its end before waiting: a child blocked on a full pipe would never
  // exit, and wait() would hang.
  while (::read(child->err().get(), buf, sizeof buf) > 0) {
  }
  return child->wait() == 0;
}

std::vector<float> notes(unsigned seed, double seconds) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pitch(200, 1500), length(0.1, 0.3);
  std::vector<float> out(size_t(seconds * 8000), 0.0f);
  size_t at = 0;
  // A note lasts 0.1 to 0.3 s, or 800 to 2400 samples, so each round moves on; the last note is
  // cut at the end.
  while (at < out.size()) {
    const double f = pitch(rng);
    const size_t n = size_t(length(rng) * 8000);
    for (size_t i = 0; i < n && at + i < out.size(); ++i) {
      const double t = double(i) / 8000;
      // The amplitude stays under 0.3 * 1.5 = 0.45, so nothing clips. The second harmonic reaches
      // at most 3000 Hz, below the 4000 Hz limit of 8000 Hz sound.
      out[at + i] = float(0.3 * std::exp(-4 * t) * (std::sin(2 * M_PI * f * t) + 0.5 * std::sin(4 * M_PI * f * t)));
    }
    at += n;
  }
  return out;
}

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary) << text;
}

namespace {

// A 640x360 broadcast: `filler` seconds of a test pattern, the clip passed
// through the FFmpeg filters `treatment`, `filler` seconds of colour bars.
bool between_fillers(int filler, const std::string& clip, const std::string& treatment, const std::string& out) {
  const std::string d = ":r=25:d=" + std::to_string(filler);
  // concat needs segments of equal size, so the treatment must end at 640x360 with square pixels.
  // a=0 leaves the result without sound.
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360" + d, "-i", clip, "-f", "lavfi", "-i",
                     "smptebars=s=640x360" + d, "-filter_complex",
                     "[1:v]" + treatment + "[c];[0:v][c][2:v]concat=n=3:v=1:a=0[v]", "-map", "[v]", "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", out});
}

}  // namespace

const Media& media() {
  static const Media m = [] {
    Media m;
    const std::string d = temp_dir();
    m.clip = d + "/clip.mp4";
    m.other_clip = d + "/other.mp4";
    m.broadcast = d + "/broadcast.mp4";
    m.black = d + "/black.mp4";
    m.cropped = d + "/cropped.mp4";
    m.cropped_twice = d + "/cropped-twice.mp4";
    // Stops at the first failure. In the broadcast, 3 s of filler and then clip seconds 2 to 6 put
    // the clip at 3 to 7 s, which clip_start and clip_end state; change them together.
    bool ok =
        run_ffmpeg({"-f", "lavfi", "-i", "life=s=480x360:r=25:seed=7:ratio=0.3:mold=8:life_color=#30e060:death_color=#202060",
                    "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "8", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", m.clip}) &&
        run_ffmpeg({"-f", "lavfi", "-i", "cellauto=s=480x360:r=25:rule=30:seed=3", "-t", "8", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", m.other_clip}) &&
        between_fillers(3, m.clip,
                        "trim=start=2:end=6,setpts=PTS-STARTPTS,crop=iw/1.1:ih/1.1,scale=640:360,setsar=1,"
                        "drawbox=x=40:y=270:w=400:h=50:color=0x0b2545@0.9:t=fill",
                        m.broadcast) &&
        between_fillers(2, m.clip,
                        "trim=start=1:end=5,setpts=PTS-STARTPTS,crop=iw*0.65:ih*0.65:iw*0.33:ih*0.04,"
                        "scale=480:360,pad=640:360:80:0,setsar=1,eq=brightness=0.08",
                        m.cropped) &&
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=2", "-i", m.clip, "-f", "lavfi", "-i",
                    "smptebars=s=640x360:r=25:d=2", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=2",
                    "-filter_complex",
                    "[1:v]crop=iw*0.65:ih*0.65:iw*0.33:ih*0.04,scale=480:360,pad=640:360:80:0,setsar=1,split[a][b];"
                    "[a]trim=start=1:end=4,setpts=PTS-STARTPTS[c1];[b]trim=start=4:end=7,setpts=PTS-STARTPTS[c2];"
                    "[0:v][c1][2:v][c2][3:v]concat=n=5:v=1:a=0[v]",
                    "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    m.cropped_twice}) &&
        run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=640x360:r=25:d=6", "-f", "lavfi", "-i",
                    "anullsrc=r=48000:cl=mono", "-t", "6", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                    "yuv420p", "-c:a", "aac", m.black});
    // Throwing leaves the static uninitialised, so the next call tries again.
    if (!ok) throw std::runtime_error("could not make the test media with " + ffmpeg());
    return m;
  }();
  return m;
}

}  // namespace quellary_test
