/*
 * Formats the scanner's messages as JSON lines and writes them through a Reporter shared by the
 * calling threads and its own ticker thread. progress() stores the latest state and writes it when
 * it changed; tick() repeats it after a quiet spell. The state they share is guarded by mu_.
 * result() and error() set stop_, after which progress() and the ticker write nothing.
 */
#include "scan/protocol.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace quellary {

std::string format_time(int seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  // Hours are neither padded nor wrapped: 3725 gives 1:02:05, 90000 gives 25:00:00.
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

std::string progress_line(int percent, const std::string& status, const std::string& phase) {
  nlohmann::ordered_json j;
  j["type"] = "progress";
  j["percent"] = percent;
  j["status"] = status;
  j["phase"] = phase;
  // Bytes that are not valid UTF-8 are replaced, where the default handler would throw; indent -1
  // keeps the object on one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string result_line(const std::vector<Block>& blocks, const std::vector<Skipped>& skipped) {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const Block& b : blocks) {
    nlohmann::ordered_json o;
    o["asset"] = b.asset;
    o["type"] = b.type;
    o["start"] = format_time(b.start);
    o["duration"] = b.duration;
    // A start of -0.2 is written as 0, and 12.34567 as 12.346.
    if (b.asset_start) o["assetStart"] = std::round(std::max(0.0, *b.asset_start) * 1000) / 1000;
    if (b.score) o["score"] = std::round(std::clamp(*b.score, 0.0, 1.0) * 100) / 100;
    data.push_back(std::move(o));
  }
  nlohmann::ordered_json j;
  j["type"] = "result";
  j["data"] = std::move(data);
  if (!skipped.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Skipped& s : skipped) {
      nlohmann::ordered_json o;
      o["asset"] = s.asset;
      o["id"] = s.id;
      o["reason"] = s.reason;
      list.push_back(std::move(o));
    }
    j["skipped"] = std::move(list);
  }
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_line(const std::string& message) {
  nlohmann::ordered_json j;
  j["type"] = "error";
  j["message"] = message;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reporter::Reporter(std::FILE* out) : out_(out), last_write_(std::chrono::steady_clock::now()) {
  ticker_ = std::thread([this] { tick(); });
}

Reporter::~Reporter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined only after mu_ is released: the ticker must take it again to see stop_, so joining
  // under the lock would hang.
  ticker_.join();
}

void Reporter::write(const std::string& line) {
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
  last_write_ = std::chrono::steady_clock::now();
}

void Reporter::progress(double percent, const std::string& status, const std::string& phase) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return;
  int p = static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0)));
  // After 40, a 35.9 in the same phase stays 40; in a new phase it shows as 35.
  if (phase == phase_) p = std::max(p, percent_);
  bool changed = !have_progress_ || p != percent_ || status != status_ || phase != phase_;
  percent_ = p;
  status_ = status;
  phase_ = phase;
  have_progress_ = true;
  if (changed) write(progress_line(percent_, status_, phase_));
}

void Reporter::result(const std::vector<Block>& blocks, const std::vector<Skipped>& skipped) {
  std::lock_guard<std::mutex> lock(mu_);
  stop_ = true;
  write(result_line(blocks, skipped));
  cv_.notify_all();
}

void Reporter::error(const std::string& message) {
  std::lock_guard<std::mutex> lock(mu_);
  stop_ = true;
  write(error_line(message));
  cv_.notify_all();
}

void Reporter::tick() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // The wait releases mu_, so progress() can run meanwhile. An early wake-up does no harm, as
    // stop_ and the time since the last line are both checked afterwards.
    cv_.wait_for(lock, std::chrono::milliseconds(250));
    if (stop_) break;
    if (have_progress_ && std::chrono::steady_clock::now() - last_write_ >= std::chrono::milliseconds(900)) {
      write(progress_line(percent_, status_, phase_));
    }
  }
}

}  // namespace quellary
