#include "core/processors.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace quellary {
namespace {

// The whole of `s` as a positive number, or 0.
int64_t positive(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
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

}  // namespace quellary
