// Small media files made at test time with FFmpeg's generators, in a
// temporary directory that lives as long as the test program.
#pragma once

#include <string>
#include <vector>

namespace quellary_test {

// The FFmpeg the tests use (the one found at build time).
const std::string& ffmpeg();

// A fresh directory, removed at exit.
const std::string& temp_dir();

// Runs FFmpeg with `args` (no shell); true when it exits with code 0.
bool run_ffmpeg(const std::vector<std::string>& args);

// Writes `text` to `path`.
void write_file(const std::string& path, const std::string& text);

// Random notes, each with two harmonics, mono at 8000 Hz: sound with landmarks.
std::vector<float> notes(unsigned seed, double seconds);

struct Media {
  std::string clip;        // 8 s "life" clip, 480x360, 25 fps, with sound
  std::string other_clip;  // 8 s "cellauto" clip, never in the broadcast
  std::string broadcast;   // 640x360: 3 s filler, clip seconds 2..6 zoomed
                           // by 1.1 under a caption box, 3 s filler
  std::string cropped;     // 640x360: 2 s filler, clip seconds 1..5 cropped
                           // to 65 % off-centre (right, top), pillarboxed
                           // in its 4:3, brighter; 2 s filler
  std::string cropped_twice;  // 640x360: 2 s filler, clip seconds 1..4, 2 s
                             // filler, clip seconds 4..7, 2 s filler; both
                             // cropped as in `cropped`
  std::string black;       // 6 s of black frames with silence
  double clip_start = 3.0, clip_end = 7.0;  // where the clip is in broadcast
};

// Makes the files on first use.
const Media& media();

}  // namespace quellary_test
