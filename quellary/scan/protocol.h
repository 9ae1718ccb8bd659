// The scanner's output lines: one JSON object per line on standard output.
//   {"type":"progress","percent":N,"status":"...","phase":"..."}
//   {"type":"result","data":[{"asset","type","start":"H:MM:SS","duration":N,
//                             "assetStart":S,"score":X}],
//    "skipped":[{"asset","id","reason"}]}
//     ("assetStart" and "score" only where known: see Block; "skipped" only
//     when an asset was)
//   {"type":"error","message":"..."}
// A Reporter may be called from any thread; every line is written whole and
// flushed at once. While a scan runs, a ticker repeats the last progress
// line so that the reader hears from the scanner at least once a second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quellary {

struct Block {
  std::string asset;  // the manifest's displayName
  std::string type;   // "video", "photo", "audio"
  int start = 0;      // whole seconds from the start of the broadcast
  int duration = 0;   // whole seconds, >= 1
  // Seconds into the asset's file where the use begins (written to the
  // millisecond); for video clips and recordings, not photos.
  std::optional<double> asset_start = std::nullopt;
  // How sure the matchers are, 0..1 (written to the hundredth): the share of
  // the use's seconds that their evidence covers.
  std::optional<double> score = std::nullopt;
};

// A manifest asset the scan could not use, and why.
struct Skipped {
  std::string asset;   // the manifest's displayName
  std::string id;      // the manifest's id
  std::string reason;  // the decoder's or the matcher's own words
};

// "H:MM:SS" for whole seconds >= 0.
std::string format_time(int seconds);

std::string progress_line(int percent, const std::string& status, const std::string& phase);
// The member "skipped" is written only when `skipped` is not empty.
std::string result_line(const std::vector<Block>& blocks, const std::vector<Skipped>& skipped = {});
std::string error_line(const std::string& message);

class Reporter {
 public:
  // `out` is not owned; it must outlive the Reporter.
  explicit Reporter(std::FILE* out);
  ~Reporter();  // stops the ticker
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Percent is clamped to 0..100 and never goes down within one phase.
  void progress(double percent, const std::string& status, const std::string& phase);
  void result(const std::vector<Block>& blocks, const std::vector<Skipped>& skipped = {});
  void error(const std::string& message);

 private:
  void write(const std::string& line);  // REQUIRES: mu_ held
  void tick();

  std::FILE* out_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int percent_ = 0;
  std::string status_;
  std::string phase_;
  bool have_progress_ = false;
  std::chrono::steady_clock::time_point last_write_;
  std::thread ticker_;
};

}  // namespace quellary
