// Plain TCP clients for tests that must send what no HTTP library sends:
// half a request, a body that never ends, nothing at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tessavane::testing {

// Owns a connected, non-blocking socket to 127.0.0.1:port (fd -1 when the
// connection could not be made within 2 s).
class RawSocket {
 public:
  explicit RawSocket(int port);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return fd_; }
  // Sends everything (waiting up to 2 s whenever the socket is full).
  bool send_all(const std::string& data);
  // The status code at the start of what the peer sent within `limit`, or 0.
  int read_status(std::chrono::milliseconds limit);
  // True when the peer closes the connection within `limit` (what it sends
  // before is discarded).
  bool closed_within(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

struct StreamedRequest {
  int status = 0;              // 0: no answer
  std::size_t body_bytes = 0;  // body bytes that went into the connection
};

// Sends `head`, then body bytes (as 64 KiB chunks when `chunked`) up to
// `limit` while watching for the answer; stops sending as soon as it comes.
StreamedRequest send_streaming(int port, const std::string& head, bool chunked, std::size_t limit);

}  // namespace tessavane::testing
