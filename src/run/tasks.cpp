#include "run/tasks.h"

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

namespace tessavane {
namespace {

struct Worker {
  std::thread thread;
  bool done = false;  // guarded by Tasks::mutex
};

struct Tasks {
  std::mutex mutex;
  std::condition_variable idle;
  std::list<Worker> workers;  // list: a worker's address stays put while others come and go
  int running = 0;
};

void end_workers_at_exit();

Tasks& tasks() {
  static Tasks* t = [] {
    std::atexit(end_workers_at_exit);
    return new Tasks;  // never destroyed: workers may outlive main
  }();
  return *t;
}

// Takes the workers that have returned from their task out of the list.
// REQUIRES: t.mutex held.
std::list<Worker> take_finished(Tasks& t) {
  std::list<Worker> finished;
  for (auto it = t.workers.begin(); it != t.workers.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), t.workers, it);
    it = next;
  }
  return finished;
}

// Joining waits for a worker's thread-local state (curl's and TLS's among it)
// to be released, not only for its task.
void join_all(std::list<Worker>& workers) {
  for (Worker& w : workers) {
    if (w.thread.joinable()) w.thread.join();  // not one let go at exit
  }
}

// At exit, workers whose task has returned are joined and those still
// running are let go: no thread is left neither joined nor detached.
void end_workers_at_exit() {
  Tasks& t = tasks();
  std::list<Worker> finished;
  {
    std::lock_guard lock(t.mutex);
    finished = take_finished(t);
    for (Worker& w : t.workers) {
      if (w.thread.joinable()) w.thread.detach();
    }
  }
  join_all(finished);
}

}  // namespace

void spawn_task(std::function<void()> task) {
  Tasks& t = tasks();
  std::list<Worker> finished;
  {
    std::lock_guard lock(t.mutex);
    ++t.running;
    Worker& w = t.workers.emplace_back();
    try {
      w.thread = std::thread([task = std::move(task), &t, &w]() mutable {
        try {
          task();
        } catch (...) {
        }
        task = nullptr;  // release what the task holds before reporting idle
        std::lock_guard lock(t.mutex);
        w.done = true;
        if (--t.running == 0) t.idle.notify_all();
      });
    } catch (...) {  // no thread to be had: nothing was started
      t.workers.pop_back();
      if (--t.running == 0) t.idle.notify_all();
      throw;
    }
    finished = take_finished(t);
  }
  join_all(finished);
}

void wait_for_tasks() {
  Tasks& t = tasks();
  std::list<Worker> finished;
  {
    std::unique_lock lock(t.mutex);
    t.idle.wait(lock, [&] { return t.running == 0; });
    finished = take_finished(t);
  }
  join_all(finished);
}

}  // namespace tessavane
