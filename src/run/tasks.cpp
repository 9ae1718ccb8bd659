#include "run/tasks.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessavane {
namespace {

struct TaskCount {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

TaskCount& tasks() {
  static TaskCount* t = new TaskCount;  // never destroyed: detached threads may outlive main
  return *t;
}

}  // namespace

void spawn_task(std::function<void()> task) {
  TaskCount& t = tasks();
  {
    std::lock_guard lock(t.mutex);
    ++t.running;
  }
  std::thread([task = std::move(task), &t]() mutable {
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release what the task holds before reporting idle
    std::lock_guard lock(t.mutex);
    if (--t.running == 0) t.idle.notify_all();
  }).detach();
}

void wait_for_tasks() {
  TaskCount& t = tasks();
  std::unique_lock lock(t.mutex);
  t.idle.wait(lock, [&] { return t.running == 0; });
}

}  // namespace tessavane
