// How many processors this process can keep busy: those it may run on (its
// affinity, as taskset sets it), lowered to a CPU quota of its cgroup (as a
// container's CPU limit sets it); and running jobs side by side on that many
// threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>

namespace quellary {

// Processors from the count the affinity mask allows (`allowed`, at least 1
// is assumed) and the text of a cgroup v2 "cpu.max" file ("QUOTA PERIOD" in
// microseconds, or "max PERIOD" for no quota; empty when there is none): the
// quota rounded up to whole processors, when it is the lower. Text that is
// not such a line is no quota.
int processors_from(int allowed, std::string_view cpu_max);

// processors_from() of this process's affinity and its cgroup's cpu.max
// (/sys/fs/cgroup/cpu.max). Thread-safe; reads both each call.
int usable_processors();

// Runs job(k) for k = 0 .. count-1, `threads` at a time (the calling thread
// and helpers), taking no new k once `*stop` is set (when given). The first
// exception a job throws is rethrown once every thread has stopped.
void side_by_side(size_t count, int threads, const std::function<void(size_t)>& job,
                  const std::atomic<bool>* stop = nullptr);

}  // namespace quellary
