/*
 * Works out how many threads are worth running, and runs numbered jobs on several threads. The
 * affinity count and the quota text reduce to one number, at least 1. The job runner's threads
 * draw from one shared counter, so a slow job holds up only its own thread.
 */
#include "core/processors.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quellary {
namespace {

// The whole of `s` as a positive number, or 0.
int64_t positive(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing stops at the first non-digit, so "max", "100x" and an overflowing number all give 0.
  return ec == std::errc() && end == s.data() + s.size() && v > 0 ? v : 0;
}

}  // namespace

int processors_from(int allowed, std::string_view cpu_max) {
  allowed = std::max(1, allowed);
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
  const size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return allowed;
  const int64_t quota = positive(cpu_max.substr(0, space));
  const int64_t period = positive(cpu_max.substr(space + 1));
  if (quota == 0 || period == 0) return allowed;  // "max", or not a quota
  // Rounds up: 150000 over 100000 gives 2.
  const int64_t whole = (quota + period - 1) / period;
  return int(std::clamp<int64_t>(whole, 1, allowed));
}

int usable_processors() {
  int allowed = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) allowed = CPU_COUNT(&set);
  std::ifstream in("/sys/fs/cgroup/cpu.max");
  std::stringstream text;
  if (in) text << in.rdbuf();
  return processors_from(allowed, text.str());
}

void side_by_side(size_t count, int threads, const std::function<void(size_t)>& job, const std::atomic<bool>* stop) {
  std::atomic<size_t> next{0};
  std::mutex error_mu;
  std::exception_ptr error;
  auto work = [&] {
    try {
      // Stop is tested before an index is taken; a throwing job ends only this thread's loop.
      for (size_t k; !(stop && *stop) && (k = next++) < count;) job(k);
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_mu);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  // Counts from 1 because the caller works too.
  for (size_t t = 1; t < std::min(size_t(std::max(threads, 1)), count); ++t) helpers.emplace_back(work);
  work();
  // Helpers use this function's locals, so they must end first.
  for (std::thread& t : helpers) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace quellary
