/*
 * Runs a Python server as a child process joined by two pipes: the child prints its port as the
 * first line on one, and closing the other tells it to stop.
 */
#include "support/loopback_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace tessavane::testing {

LoopbackServer::LoopbackServer() {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would hide
  // the end of file; dup2 clears the flag on descriptors 0 and 1.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script = std::string(TESSAVANE_FIXTURES_DIR) + "/rundown/http_server.py";
  char python[] = "python3";
  char* argv[] = {python, script.data(), nullptr};
  if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];

  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    std::fprintf(stderr, "loopback server did not start\n");
    std::abort();
  }
}

LoopbackServer::~LoopbackServer() {
  // Must come before waitpid, which would otherwise wait for a server still running.
  close(stdin_fd_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tessavane::testing
