/*
 * Runs one blocking GET per call over a fresh libcurl handle and turns its outcome into the
 * operator's error texts. http_get checks the address, sets the options and performs the transfer;
 * meanwhile libcurl calls on_header and on_body, which share one Transfer on the caller's stack.
 * Headers tell redirects from the final response, and body pieces go straight to the receiver.
 * Once the transfer ends, the order in which the result code and the Transfer are examined decides
 * which text is returned. http_get_all puts a collecting receiver on top of the same path.
 */
#include "downloads/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tessavane {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Strings handed out by curl_url_get belong to the caller and must go back through curl_free, not
// delete or free.
struct CurlStringDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using CurlStringPtr = std::unique_ptr<char, CurlStringDeleter>;

// Faults of the environment throw, while bad addresses and failed transfers are returned as
// errors. The RAII pointers above release their handles when this unwinds.
[[noreturn]] void fail_to_build() { throw std::runtime_error("failed to build http client"); }

// The once flag keeps concurrent first requests from initialising libcurl twice. If the
// initialisation throws, call_once leaves the flag unset, so the next request tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail_to_build();
  });
}

std::string for_url(const char* what, const std::string& url) {
  return std::string(what) + " for url (" + url + ")";
}

// Refuses what cannot be requested before any handle is built: an address
// that is not absolute, has no host, or names a protocol other than http(s).
Status check_url(const std::string& url) {
  UrlPtr parsed(curl_url());
  if (!parsed) fail_to_build();
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return make_error("builder error");
  }
  char* raw = nullptr;
  CURLUcode rc = curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0);
  CurlStringPtr host(raw);
  if (rc != CURLUE_OK || !host || host.get()[0] == '\0') {
    return make_error(for_url("builder error", url));
  }
  // The host pointer owns the first string by now; clearing raw keeps the second owner from ever
  // taking the same one.
  raw = nullptr;
  rc = curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0);
  CurlStringPtr scheme(raw);
  if (rc != CURLUE_OK || !scheme ||
      (strcasecmp(scheme.get(), "http") != 0 && strcasecmp(scheme.get(), "https") != 0)) {
    return make_error(for_url("builder error", url));
  }
  return {};
}

// What one transfer has seen so far; the callbacks' user data.
struct Transfer {
  CURL* handle = nullptr;
  HttpReceiver* receiver = nullptr;
  bool location_seen = false;    // in the response being received
  int redirects = 0;             // 3xx responses with a Location, followed
  bool final_headers = false;    // the headers of the final response arrived
  bool reported = false;         // receiver->on_response was called
  std::size_t received = 0;      // body bytes of the final response
  std::optional<std::size_t> max_body;
  std::optional<Error> receiver_error;

  // Inside a header callback this is the code of the response being received, which may be a
  // redirect or a 1xx; it stays 0 while no response has arrived.
  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Calls on_response once; false when the receiver refused the response.
  bool report() {
    // True also follows an earlier refusal, which does no harm because a refusal aborts the
    // transfer and http_get looks at receiver_error before it calls this again.
    if (reported) return true;
    reported = true;
    Status st = receiver->on_response(status());
    if (!st) {
      receiver_error = make_error(st.error());
      return false;
    }
    return true;
  }
};

// Header names are case-insensitive. The size test comes first because libcurl's header lines are
// not null-terminated.
bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// Called by libcurl for each header line of each response in the chain. A status line opens a
// block and resets location_seen; the blank line closes it and classifies the response. A 302 with
// a Location followed by a 200 thus leaves redirects at 1 and final_headers true, while a 304
// without a Location counts as final and a 103 changes nothing.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (starts_with_nocase(line, "HTTP/")) {
    t->location_seen = false;
  } else if (starts_with_nocase(line, "location:")) {
    std::string_view value = line.substr(9);
    size_t first = value.find_first_not_of(" \t\r\n");
    // "location:" is 9 characters long; a header with only white space after it names no target
    // and does not count as a redirect.
    t->location_seen = first != std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    long code = t->status();
    if (code >= 300 && code < 400 && t->location_seen) {
      ++t->redirects;  // libcurl follows every 3xx that names a location
    } else if (code >= 200) {
      t->final_headers = true;
    }
  }
  return size * count;
}

std::string too_large_text(std::size_t limit) {
  return "response body larger than " + std::to_string(limit >> 20) + " MiB";
}

// Reads stall_time without a test, so it may be called only when that option is set. The default
// 1024 bytes print as 1 KiB.
std::string stalled_text(const HttpOptions& o) {
  return "download stalled: less than " + std::to_string(o.stall_bytes >> 10) + " KiB in " +
         std::to_string(o.stall_time->count()) + " s";
}

// Returning fewer bytes than were offered makes libcurl abort with a write error; the real reason
// is left in receiver_error for http_get.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->report()) return 0;
  t->received += size * count;
  // Tested before the piece is passed on, so the receiver never gets bytes beyond the limit; a
  // body of exactly the limit passes. This covers bodies whose length was not declared.
  if (t->max_body && t->received > *t->max_body) {
    t->receiver_error = make_error(too_large_text(*t->max_body));
    return 0;
  }
  Status st = t->receiver->on_chunk(std::string_view(data, size * count));
  if (!st) {
    t->receiver_error = make_error(st.error());
    return 0;
  }
  return size * count;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects. That is why callers write 1L and cast to long or curl_off_t.
template <class T>
void set(CURL* h, CURLoption option, T value) {
  if (curl_easy_setopt(h, option, value) != CURLE_OK) fail_to_build();
}

// Accepts every status, so error pages are collected like any other body. The response is borrowed
// and must outlive the transfer.
class Collector : public HttpReceiver {
 public:
  explicit Collector(HttpResponse* out) : out_(out) {}
  Status on_response(long status) override {
    out_->status = status;
    return {};
  }
  Status on_chunk(std::string_view bytes) override {
    out_->body.append(bytes);
    return {};
  }

 private:
  HttpResponse* out_;
};

}  // namespace

Status http_get(const std::string& url, const HttpOptions& options, HttpReceiver* receiver) {
  global_init();
  if (Status st = check_url(url); !st) return st;

  EasyPtr easy(curl_easy_init());
  if (!easy) fail_to_build();
  CURL* h = easy.get();
  // libcurl keeps the address of this object as callback data, so it must stay in place until
  // curl_easy_perform returns.
  Transfer transfer;
  transfer.handle = h;
  transfer.receiver = receiver;
  transfer.max_body = options.max_body_bytes;

  set(h, CURLOPT_URL, url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 1L);
  set(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout) {
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  }
  // Lets libcurl refuse a declared length over the limit before reading the body.
  if (options.max_body_bytes) {
    set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*options.max_body_bytes));
  }
  if (options.stall_time) {
    // libcurl aborts when the average rate over stall_time falls below this.
    long seconds = std::max<long>(1, static_cast<long>(options.stall_time->count()));
    // Integer division: 1024 bytes in 30 s become 34 bytes per second. The minimum of 1 matters
    // because a limit of 0 would switch the check off.
    long rate = std::max<long>(1, static_cast<long>(options.stall_bytes) / seconds);
    set(h, CURLOPT_LOW_SPEED_TIME, seconds);
    set(h, CURLOPT_LOW_SPEED_LIMIT, rate);
  }
  set(h, CURLOPT_HEADERFUNCTION, &on_header);
  set(h, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(h, CURLOPT_WRITEFUNCTION, &on_body);
  set(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));

  // Needed below to tell the two time limits apart: with a total of 60 s, a timeout reported at 60
  // s or later is not called a stall.
  const auto started = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  // Comes before any look at rc, because after a callback abort libcurl reports only a generic
  // write error.
  if (transfer.receiver_error) return *transfer.receiver_error;
  if (rc == CURLE_FILESIZE_EXCEEDED && options.max_body_bytes) {
    return make_error(too_large_text(*options.max_body_bytes));
  }
  // The same code stands for the total limit and the stall check.
  if (rc == CURLE_OPERATION_TIMEDOUT && options.stall_time &&
      (!options.total_timeout ||
       std::chrono::steady_clock::now() - started < *options.total_timeout)) {
    return make_error(stalled_text(options));
  }
  // An empty body never reaches on_body, so the receiver learns the status here; otherwise
  // report() does nothing more.
  if (rc == CURLE_OK) {
    if (!transfer.report()) return *transfer.receiver_error;
    return {};
  }
  if (transfer.final_headers) {
    // The response stands; its body could not be read to the end. The
    // receiver still learns the status first (it may refuse it).
    if (!transfer.report()) return *transfer.receiver_error;
    if (rc == CURLE_BAD_CONTENT_ENCODING) return make_error("error decoding response body");
    return make_error("request or response body error");
  }
  // With at least one redirect counted, an unusable address is the redirect's target and not the
  // one given. A redirect over the limit never sets final_headers, so it gets past the block
  // above.
  if (rc == CURLE_TOO_MANY_REDIRECTS ||
      (transfer.redirects > 0 &&
       (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT))) {
    return make_error(for_url("error following redirect", url));
  }
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return make_error(for_url("builder error", url));
  }
  // What remains failed before the final headers: name lookup, connection, TLS or a timeout.
  return make_error(for_url("error sending request", url));
}

// On failure the part of the body already collected is discarded along with the local response.
Result<HttpResponse> http_get_all(const std::string& url, const HttpOptions& options) {
  HttpResponse response;
  Collector collector(&response);
  if (Status st = http_get(url, options, &collector); !st) return make_error(st.error());
  return response;
}

// The phrase comes from this table and not from the server's status line; 306 is not listed and
// gives "HTTP 306 <unknown status code>".
std::string http_status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>"; break;
  }
  return "HTTP " + std::to_string(status) + " " + reason;
}

}  // namespace tessavane
