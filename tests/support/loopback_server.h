// Starts tests/fixtures/rundown/http_server.py on a free loopback port for the
// lifetime of one object. The server ends when this object closes its
// standard input (or the test process dies).
#pragma once

#include <string>
#include <sys/types.h>

namespace tessavane::testing {

class LoopbackServer {
 public:
  LoopbackServer();  // aborts the test binary when the server cannot start
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (path starts with "/").
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace tessavane::testing
