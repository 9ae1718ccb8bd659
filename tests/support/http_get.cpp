/*
 * Runs one request on a fresh curl handle, gathering the body through a callback and the status
 * and content type once the transfer succeeds.
 */
#include "support/http_get.h"

#include <curl/curl.h>

namespace tessavane::testing {
namespace {

// Curl may call this many times per body; returning any other count would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

HttpResponse http_get(const std::string& url, const char* range, const char* method, long timeout_seconds) {
  HttpResponse r;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  if (range) curl_easy_setopt(curl, CURLOPT_RANGE, range);
  if (method) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  // On failure status stays 0, though body may hold a partial answer.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    char* ct = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
    // The handle owns this text, so copy it before cleanup.
    if (ct) r.content_type = ct;
  }
  curl_easy_cleanup(curl);
  return r;
}

std::string url_escape(const std::string& s) {
  char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
  std::string out = e;
  curl_free(e);
  return out;
}

}  // namespace tessavane::testing
