// The built program in --serve mode as a child process, and a small HTTP
// client, for tests that go through the real HTTP interface.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessavane::testing {

struct HttpReply {
  long status = 0;  // 0: no answer (connection failed)
  std::string body;
  std::vector<std::string> headers;  // "Name: value" lines of the answer
};

// One blocking request. `timeout_ms` bounds the whole exchange.
HttpReply http_request(const std::string& method, const std::string& url,
                       const std::string& body = "",
                       const std::vector<std::string>& headers = {}, long timeout_ms = 10000);

class ServeProcess {
 public:
  // Starts "<app dir>/tessavane --serve --port 0 --data-dir <data_dir>" and
  // waits for its URL line. Standard error goes to <data_dir>.stderr.
  // `max_open_files` > 0 sets the process's descriptor limit (as prlimit
  // --nofile would).
  explicit ServeProcess(const std::filesystem::path& data_dir, long max_open_files = 0);
  // Stops the process with SIGTERM unless it has already ended.
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  const std::string& url() const { return url_; }      // the printed line
  const std::string& base() const { return base_; }    // "http://127.0.0.1:<port>"
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }

  // POST /invoke/<command> with the bearer token.
  HttpReply invoke(const std::string& command, const std::string& json_args,
                   long timeout_ms = 10000, std::vector<std::string> headers = {}) const;

  void signal(int sig) const;
  // Waits for the process to end; returns its wait status.
  int wait();
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string url_, base_, token_;
  std::filesystem::path stderr_path_;
};

}  // namespace tessavane::testing
