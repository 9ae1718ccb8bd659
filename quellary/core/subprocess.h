// A child process started from an argument array (never through a shell),
// with its standard output, standard error and optionally descriptors 3, 4,
// ... as pipes to the parent. Standard input is /dev/null.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/result.h"

namespace quellary {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

class Child {
 public:
  Child() = default;
  ~Child();  // kills (SIGKILL) and reaps a child that is still running
  Child(Child&&) noexcept;
  Child& operator=(Child&&) = delete;

  // Starts `program` with `args` (args[0] is the first argument, not the
  // program name). `extra_pipes`: also give the child pipes on descriptors
  // 3, 4, ... (that many). Error: the system's message when the program
  // cannot be started.
  static tessavane::Result<Child> start(const std::string& program, const std::vector<std::string>& args,
                                        int extra_pipes);

  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }
  // The read end of the child's descriptor 3 + k. REQUIRES: k < extra_pipes.
  UniqueFd& extra(int k) { return extra_[k]; }

  // Waits for the end; returns the exit code, or 128 + signal number.
  int wait();

 private:
  pid_t pid_ = -1;
  UniqueFd out_, err_;
  std::vector<UniqueFd> extra_;
};

}  // namespace quellary
