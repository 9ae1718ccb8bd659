// The door of a loopback HTTP server: accepts connections on 127.0.0.1 for a
// SoupServer and decides on every request's headers, before a byte of its
// body is read, whether it goes on.
//
// libsoup's own listener reads every request body to its end (and keeps it)
// even when a handler has already refused the request, holds connections for
// as long as clients like, and stops accepting for good after one failed
// accept (e.g. when the process has run out of file descriptors). This
// listener replaces it:
//
// - Connections: at most `max_connections` at once; beyond that accepting
//   pauses (new clients wait in the kernel's backlog). A failed accept
//   (EMFILE and the like) pauses accepting for a moment and then tries
//   again, so the server recovers once descriptors are free.
// - Time: a request's headers must arrive within `header_timeout` of the
//   connection becoming ready for it (this also ends idle keep-alive
//   connections), its body within `body_timeout` of its headers. A late
//   client's connection is shut down. Answers (event streams, media) have no
//   time limit.
// - Requests, checked on the headers in this order: `authorize` (its status,
//   e.g. 401, when it refuses); `Host` must be "127.0.0.1:<port>" (400);
//   `Origin`, when present, must be "http://127.0.0.1:<port>" (403); a
//   declared body over `max_body_bytes` gets 413, a body without a declared
//   length 411 (0: no body accepted at all, 413).
// - A request refused on its headers that announces a body is answered
//   without reading the body: the connection is taken from libsoup, the
//   answer written, and the connection closed after a short drain (so that
//   the client reads the answer instead of a reset). Handlers never see such
//   a request. Without a body libsoup answers it as usual (status set before
//   the handler runs, so the handler does not run).
//
// Thread: everything runs on the thread-default main context of the thread
// that calls listen_loopback; the SoupServer must be used on that context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <libsoup/soup.h>

#include "util/result.h"

namespace tessavane {

struct LoopbackLimits {
  std::size_t max_body_bytes = 0;
  unsigned max_connections = 64;
  std::chrono::milliseconds header_timeout{5000};
  std::chrono::milliseconds body_timeout{30000};
  // Returns 0 to let the request go on, else the status to refuse it with.
  // Runs before every other check. May be empty (every request goes on).
  std::function<guint(SoupServerMessage*)> authorize;
};

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;  // stops accepting; open connections stay with the server
  virtual uint16_t port() const = 0;
  // Connections accepted and not yet closed.
  virtual std::size_t open_connections() const = 0;
};

// Listens on 127.0.0.1:`port` (0: a free port) for `server`, which must not
// listen itself. `server` must outlive the listener. Fails with the
// operating system's text when the port cannot be bound.
Result<std::unique_ptr<LoopbackListener>> listen_loopback(SoupServer* server, uint16_t port,
                                                          LoopbackLimits limits);

}  // namespace tessavane
