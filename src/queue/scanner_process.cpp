#include "queue/scanner_process.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <gio/gio.h>

namespace tessavane {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace

// Shared by the kill handle, the receiving end and the facility's threads.
class ScannerProcessImpl {
 public:
  explicit ScannerProcessImpl(GObjectPtr<GSubprocess> proc)
      : proc_(std::move(proc)), cancel_reads_(g_cancellable_new()) {
    const gchar* id = g_subprocess_get_identifier(proc_.get());
    group_ = id ? static_cast<pid_t>(std::atoi(id)) : 0;
    // Also here, so that a kill right after the start finds the group even
    // before the child has made it.
    if (group_ > 0) (void)::setpgid(group_, group_);
  }

  ~ScannerProcessImpl() { join(); }

  // The threads use `this` only: ScannerEvents, which keeps the object
  // alive, joins them before it lets go.
  void start_threads() {
    GInputStream* out = g_subprocess_get_stdout_pipe(proc_.get());
    GInputStream* err = g_subprocess_get_stderr_pipe(proc_.get());
    out_reader_ = std::thread([this, out] { read_lines(out, ScannerEvent::Kind::kStdoutLine); });
    err_reader_ = std::thread([this, err] { read_lines(err, ScannerEvent::Kind::kStderrLine); });
    waiter_ = std::thread([this] { wait_for_exit(); });
  }

  // The scanner leads a process group of its own; everything it starts
  // (FFmpeg) is in it, and ends with it.
  void kill() {
    {
      std::lock_guard<std::mutex> lock(group_mu_);
      if (group_ > 0) (void)::kill(-group_, SIGKILL);
    }
    g_subprocess_force_exit(proc_.get());  // the scanner itself, whatever its group
  }

  void close_stdin() {
    GOutputStream* in = g_subprocess_get_stdin_pipe(proc_.get());
    if (in) g_output_stream_close(in, nullptr, nullptr);
  }

  std::optional<ScannerEvent> next() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !events_.empty() || closed_; });
    if (events_.empty()) return std::nullopt;
    ScannerEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

  bool terminated() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  // Joins the facility's threads. REQUIRES: the process has ended or been
  // killed, and not called from one of those threads.
  void join() {
    for (std::thread* t : {&out_reader_, &err_reader_, &waiter_}) {
      if (t->joinable()) t->join();
    }
  }

 private:
  void push(ScannerEvent e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  void read_lines(GInputStream* in, ScannerEvent::Kind kind) {
    std::string pending;
    char buf[16384];
    for (;;) {
      GError* raw = nullptr;
      gssize n = g_input_stream_read(in, buf, sizeof buf, cancel_reads_.get(), &raw);
      if (n < 0) {
        GErrorPtr err(raw);
        if (!g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          push({ScannerEvent::Kind::kError, err ? err->message : "read failed", std::nullopt});
        }
        break;
      }
      if (n == 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0;
      for (;;) {
        size_t end = pending.find_first_of("\r\n", start);
        if (end == std::string::npos) break;
        push({kind, pending.substr(start, end + 1 - start), std::nullopt});
        start = end + 1;
      }
      pending.erase(0, start);
    }
    if (!pending.empty()) push({kind, std::move(pending), std::nullopt});
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++readers_done_;
    }
    readers_cv_.notify_all();
  }

  void wait_for_exit() {
    GError* raw = nullptr;
    if (!g_subprocess_wait(proc_.get(), nullptr, &raw)) {
      GErrorPtr err(raw);
      push({ScannerEvent::Kind::kError, err ? err->message : "wait failed", std::nullopt});
    }
    {
      // What the scanner left running ends now. While any member lives the
      // group's id cannot be taken by a new process; after that the group is
      // never signalled again.
      std::lock_guard<std::mutex> lock(group_mu_);
      if (group_ > 0) (void)::kill(-group_, SIGKILL);
      group_ = 0;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!readers_cv_.wait_for(lock, kMaxDrainAfterExit, [this] { return readers_done_ == 2; })) {
        g_cancellable_cancel(cancel_reads_.get());
        readers_cv_.wait(lock, [this] { return readers_done_ == 2; });
      }
    }
    ScannerEvent end{ScannerEvent::Kind::kTerminated, {}, std::nullopt};
    if (g_subprocess_get_if_exited(proc_.get())) {
      end.code = static_cast<int32_t>(g_subprocess_get_exit_status(proc_.get()));
    }
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(end));
    closed_ = true;
    cv_.notify_all();
  }

  GObjectPtr<GSubprocess> proc_;
  GObjectPtr<GCancellable> cancel_reads_;
  std::mutex group_mu_;
  pid_t group_ = 0;  // the scanner's process group; 0 once it has ended
  std::thread out_reader_;
  std::thread err_reader_;
  std::thread waiter_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable readers_cv_;
  std::deque<ScannerEvent> events_;
  int readers_done_ = 0;
  bool closed_ = false;  // kTerminated has been queued
};

ScannerProcess::ScannerProcess(std::shared_ptr<ScannerProcessImpl> impl) : impl_(std::move(impl)) {}
ScannerProcess::~ScannerProcess() { impl_->close_stdin(); }
void ScannerProcess::kill() { impl_->kill(); }

ScannerEvents::ScannerEvents(std::shared_ptr<ScannerProcessImpl> impl) : impl_(std::move(impl)) {}
ScannerEvents::~ScannerEvents() {
  if (!impl_->terminated()) impl_->kill();
  impl_->join();
}
std::optional<ScannerEvent> ScannerEvents::next() { return impl_->next(); }

Result<StartedScanner> start_scanner(const std::filesystem::path& executable,
                                     const std::vector<std::string>& args) {
  std::vector<const gchar*> argv;
  argv.push_back(executable.c_str());
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  // A process group of its own, so that a kill reaches what it starts.
  g_subprocess_launcher_set_child_setup(
      launcher.get(), [](gpointer) { (void)::setpgid(0, 0); }, nullptr, nullptr);
  GError* raw = nullptr;
  GObjectPtr<GSubprocess> proc(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw));
  if (!proc) {
    GErrorPtr err(raw);
    return make_error(err ? err->message : "cannot start " + executable.string());
  }
  auto impl = std::make_shared<ScannerProcessImpl>(std::move(proc));
  try {
    impl->start_threads();
  } catch (const std::system_error& e) {
    impl->kill();  // the threads already started end with the process
    return make_error(e.what());
  }
  StartedScanner started;
  started.process = std::make_shared<ScannerProcess>(impl);
  started.events = std::make_unique<ScannerEvents>(impl);
  return started;
}

}  // namespace tessavane
