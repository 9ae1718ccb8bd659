// A blocking HTTP request with libcurl for tests of the loopback servers.
#pragma once

#include <string>

namespace tessavane::testing {

struct HttpResponse {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::string content_type;
};

// `range` (e.g. "0-99") and `method` (e.g. "POST") are optional.
HttpResponse http_get(const std::string& url, const char* range = nullptr, const char* method = nullptr,
                      long timeout_seconds = 10);

// The text percent-encoded for a query value.
std::string url_escape(const std::string& s);

}  // namespace tessavane::testing
