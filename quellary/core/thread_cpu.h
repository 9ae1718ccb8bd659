// CPU time of the calling thread, for the matchers' --verbose figures.
#pragma once

#include <ctime>

namespace quellary {

inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

}  // namespace quellary
