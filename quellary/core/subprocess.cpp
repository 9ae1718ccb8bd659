/*
 * Runs a program through posix_spawn and collects its exit status. start() prepares the pipes and
 * the child's descriptor table first, and only after a successful spawn moves the read ends and
 * the pid into a Child; on an early return the UniqueFd locals close what was opened. The parent's
 * write ends also close when start() returns, so that a reader can see end of file once the
 * child's side is closed. A positive pid_ marks a child still to be reaped, which wait() and the
 * destructor both test.
 */
#include "core/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace quellary {

using tessavane::make_error;
using tessavane::Result;

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), out_(std::move(o.out_)), err_(std::move(o.err_)), extra_(std::move(o.extra_)) {
  o.pid_ = -1;
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Cleared even when waitpid fails: a reaped pid may be reused, so a later wait() returns -1 and
  // the destructor signals nothing.
  pid_ = -1;
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

bool make_pipe(UniqueFd& r, UniqueFd& w) {
  int p[2];
  // Close-on-exec keeps these descriptors out of the child; the dup2 copies made at spawn lack the
  // flag and survive.
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r = UniqueFd(p[0]);
  w = UniqueFd(p[1]);
  // Larger pipes mean fewer wake-ups for a stream of raw frames.
  ::fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
  return true;
}

}  // namespace

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args, int extra_pipes) {
  UniqueFd out_r, out_w, err_r, err_w;
  std::vector<UniqueFd> extra_r(std::max(0, extra_pipes)), extra_w(extra_r.size());
  bool piped = make_pipe(out_r, out_w) && make_pipe(err_r, err_w);
  for (size_t k = 0; piped && k < extra_r.size(); ++k) piped = make_pipe(extra_r[k], extra_w[k]);
  if (!piped) return make_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa.fa, err_w.get(), 2);
  // Each write end goes to descriptor 3 + k; none may sit on one of those
  // already (it would be overwritten before it is moved), so each is first
  // copied above them.
  const int targets_end = 3 + static_cast<int>(extra_w.size());
  for (size_t k = 0; k < extra_w.size(); ++k) {
    // With two extra pipes targets_end is 5, so a write end on 4 moves to 5 or higher.
    if (extra_w[k].get() < targets_end) {
      int moved = ::fcntl(extra_w[k].get(), F_DUPFD_CLOEXEC, targets_end);
      if (moved < 0) return make_error(std::string("cannot create a pipe: ") + std::strerror(errno));
      extra_w[k] = UniqueFd(moved);
    }
    posix_spawn_file_actions_adddup2(&fa.fa, extra_w[k].get(), 3 + static_cast<int>(k));
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.fa, nullptr, argv.data(), environ);
  // posix_spawn returns the error number, so rc is used, not errno.
  if (rc != 0) return make_error("cannot start " + program + ": " + std::strerror(rc));
  Child c;
  c.pid_ = pid;
  c.out_ = std::move(out_r);
  c.err_ = std::move(err_r);
  c.extra_ = std::move(extra_r);
  return c;
}

}  // namespace quellary
