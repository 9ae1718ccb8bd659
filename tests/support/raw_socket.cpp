/*
 * Drives loopback TCP connections by hand with non-blocking calls and poll, so each single wait
 * has a bound. send_streaming builds on the class: it sends the head through send_all, pushes the
 * body itself while polling for an answer, and leaves the parsing to read_status. A descriptor of
 * -1 makes the other calls report failure without touching a socket.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tessavane::testing {

using Clock = std::chrono::steady_clock;

RawSocket::RawSocket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  pollfd p{fd_, POLLOUT, 0};
  if ((::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) ||
      ::poll(&p, 1, 2000) != 1) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawSocket::send_all(const std::string& data) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would otherwise
    // end the test process.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    // EAGAIN means the send buffer is full. `done` is kept, so the retry resumes after the bytes
    // already accepted.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 2000) != 1) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

int RawSocket::read_status(std::chrono::milliseconds limit) {
  std::string got;
  auto until = Clock::now() + limit;
  while (fd_ >= 0 && got.find("\r\n") == std::string::npos && Clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // In "HTTP/1.1 404 Not Found" the code starts at offset 9 and is three characters long, hence
  // the minimum of 12 bytes.
  if (got.rfind("HTTP/1.", 0) != 0 || got.size() < 12) return 0;
  return std::stoi(got.substr(9, 3));
}

bool RawSocket::closed_within(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (fd_ >= 0 && Clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is an orderly close, and an error such as a reset counts as closed too; EAGAIN just
    // means nothing was ready.
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

StreamedRequest send_streaming(int port, const std::string& head, bool chunked, std::size_t limit) {
  StreamedRequest out;
  RawSocket s(port);
  if (!s.send_all(head)) return out;
  const std::string block(1 << 16, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", block.size());
  // 65536 prints as hex 10000, so a chunked frame is 7 + 65536 + 2 = 65545 bytes; body_bytes
  // counts the framing as well.
  const std::string frame = chunked ? size_line + block + "\r\n" : block;
  std::size_t offset = 0;  // into the current frame
  while (out.body_bytes < limit) {
    pollfd p{s.fd(), POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 2000) != 1) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) break;
    ssize_t n = ::send(s.fd(), frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL);
    if (n <= 0) break;
    offset += static_cast<std::size_t>(n);
    out.body_bytes += static_cast<std::size_t>(n);
    // After a short send the offset stays inside the frame, which keeps the chunk framing intact
    // across calls.
    if (offset == frame.size()) offset = 0;
  }
  out.status = s.read_status(std::chrono::milliseconds(5000));
  return out;
}

}  // namespace tessavane::testing
