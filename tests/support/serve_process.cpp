/*
 * Runs the server binary as a child process and talks to it over HTTP through libcurl. The
 * constructor forks, points the child's standard output at a pipe and waits for the first line,
 * from which it cuts the base address and the token that invoke later sends as a bearer header.
 * The signal, wait and destructor paths share ended_, so a child that has been reaped is neither
 * signalled nor waited for again.
 */
#include "support/serve_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "support/temp_dir.h"

namespace tessavane::testing {

namespace {

// libcurl treats a return value other than the byte count as a write error and aborts the
// transfer.
size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Gets one header line per call. The status line is stored as well, while the blank line that ends
// the headers is stripped to nothing and skipped.
size_t append_header(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) static_cast<std::vector<std::string>*>(out)->push_back(line);
  return size * n;
}

}  // namespace

HttpReply http_request(const std::string& method, const std::string& url, const std::string& body,
                       const std::vector<std::string>& headers, long timeout_ms) {
  static const bool init = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)init;
  HttpReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  bool expect = false;
  for (const auto& h : headers) {
    list = curl_slist_append(list, h.c_str());
    if (h.rfind("Expect:", 0) == 0) expect = true;
  }
  // An "Expect:" entry without a value makes libcurl leave that header out, so it does not pause
  // for "100 Continue" before a large body. A caller's own Expect header is kept.
  if (!expect) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST" || !body.empty()) {
    // libcurl keeps this pointer without copying, so `body` must outlive the transfer; the
    // explicit size lets it contain NUL bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, append_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    // After a failed or timed-out transfer the status stays 0, although body and headers may
    // already hold what arrived.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  }
  curl_slist_free_all(list);
  return reply;
}

ServeProcess::ServeProcess(const std::filesystem::path& data_dir, long max_open_files) {
  stderr_path_ = data_dir.string() + ".stderr";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // These strings are built before the fork so that the child need not allocate memory between
  // fork and exec.
  std::string exe = std::string(TESSAVANE_APP_DIR) + "/tessavane";
  std::string dir = data_dir.string();
  std::string err_path = stderr_path_.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    if (max_open_files > 0) {
      rlimit limit{static_cast<rlim_t>(max_open_files), static_cast<rlim_t>(max_open_files)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execl(exe.c_str(), exe.c_str(), "--serve", "--port", "0", "--data-dir", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // With the parent's write end closed, a child that exits early gives end of file here, which
  // ends the loop before the 20 s deadline.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (line.find('\n') == std::string::npos) {
    // The destructor does not run when a constructor throws, so the child has to be killed and
    // reaped here.
    signal(SIGKILL);
    wait();
    throw std::runtime_error("tessavane --serve printed no URL line: " + line);
  }
  url_ = line.substr(0, line.find('\n'));
  base_ = url_.substr(0, url_.find("/?token="));
  token_ = url_.substr(url_.find("/?token=") + 8);
}

ServeProcess::~ServeProcess() {
  if (!ended_) {
    signal(SIGTERM);
    wait();
  }
}

HttpReply ServeProcess::invoke(const std::string& command, const std::string& json_args,
                               long timeout_ms, std::vector<std::string> headers) const {
  headers.push_back("Authorization: Bearer " + token_);
  headers.push_back("Content-Type: application/json");
  return http_request("POST", base_ + "/invoke/" + command, json_args, headers, timeout_ms);
}

void ServeProcess::signal(int sig) const {
  if (!ended_) ::kill(pid_, sig);
}

// A second call returns 0 without waiting, so a caller that needs the real status must keep the
// first result.
int ServeProcess::wait() {
  int status = 0;
  if (!ended_) {
    ::waitpid(pid_, &status, 0);
    ended_ = true;
  }
  return status;
}

std::string ServeProcess::stderr_text() const { return read_file(stderr_path_); }

}  // namespace tessavane::testing
