// One-shot HTTP GET requests over libcurl.
//
// Every call builds its own client (a fresh easy handle): nothing is pooled or
// reused between calls. Settings: HTTP/1.1, TLS verified against the system's
// certificate store, redirects followed (at most kMaxRedirects in a row),
// proxies from the usual environment variables, no cookies, no user-agent, and
// besides the protocol's own headers only "Accept: */*". Only http and https
// are spoken, also on redirects: no address makes the client read a local file
// or use another protocol.
//
// Error texts, in the words the operator sees:
//   "builder error"                              address not absolute / unparsable
//   "builder error for url (URL)"                parsable but no host, or not http(s)
//   "error sending request for url (URL)"        no response: name, connection,
//                                                TLS, timeout before the response
//   "error following redirect for url (URL)"     too many redirects, or a redirect
//                                                to an unusable address
//   "request or response body error"             body broken or timed out
//   "error decoding response body"               body's content coding broken
//   "response body larger than N MiB"            over HttpOptions::max_body_bytes
//   "download stalled: less than N KiB in S s"   under HttpOptions' stall rate
// URL is the address as given.
//
// Thread: any thread; calls block until the transfer is over and share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tessavane {

inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kFetchTotalTimeout{60'000};
inline constexpr long kMaxRedirects = 10;

struct HttpOptions {
  HttpOptions() = default;
  HttpOptions(std::chrono::milliseconds connect, std::optional<std::chrono::milliseconds> total)
      : connect_timeout(connect), total_timeout(total) {}

  // Establishing the connection, TLS handshake included.
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  // From the start of connecting until the body has been read; none: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // The transfer fails, without reading further, once the body (as
  // declared, or as received) is larger; none: no limit.
  std::optional<std::size_t> max_body_bytes;
  // The transfer fails when less than stall_bytes arrive within any
  // stall_time once it has started (a server that sends nothing, or a byte
  // now and then); none: no such check. Whole seconds.
  std::optional<std::chrono::seconds> stall_time;
  std::size_t stall_bytes = 1024;
};

// Receives one response as it arrives. Returning an error from either
// function aborts the transfer; http_get then returns that error unchanged.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // Called once with the final response's status code (after redirects),
  // before the first body chunk, also when the body is empty.
  virtual Status on_response(long status) = 0;
  // Called for each piece of the body, in order.
  virtual Status on_chunk(std::string_view bytes) = 0;
};

// GETs `url` verbatim and streams the response to `receiver`.
// Throws std::runtime_error("failed to build http client") when libcurl
// cannot provide a handle with these settings (a fault of the environment).
Status http_get(const std::string& url, const HttpOptions& options, HttpReceiver* receiver);

struct HttpResponse {
  long status = 0;
  std::string body;  // raw bytes, read completely
};

// GETs `url` and reads the whole body into memory, whatever the status.
Result<HttpResponse> http_get_all(const std::string& url, const HttpOptions& options);

// "HTTP 404 Not Found"; "HTTP 599 <unknown status code>" for a code without a
// standard reason phrase.
std::string http_status_text(long status);

}  // namespace tessavane
