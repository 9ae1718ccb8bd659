/*
 * Serves one local file per request, picked by the `path` query parameter, on a single exact
 * route. The request's path is resolved to its canonical form and compared with the canonical form
 * of each path the session list names, so the decision rests on the file reached and not on how it
 * was spelled. The list's lock is held only while the names are copied; the disk is looked at
 * afterwards. An accepted file is memory-mapped and handed to libsoup as the response body without
 * being copied.
 */
#include "serve/media_files.h"

#include <sys/random.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <glib.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

namespace tessavane {

namespace {

namespace fs = std::filesystem;

// The canonical form of an absolute path naming an existing regular file.
std::optional<fs::path> regular_file(const fs::path& p) {
  // A relative path would otherwise be resolved against the process's working directory.
  if (!p.is_absolute()) return std::nullopt;
  std::error_code ec;
  // This follows symlinks, removes ".." parts and fails when the file does not exist, so two
  // results can be compared with ==.
  fs::path real = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  // Directories, sockets and pipes stop here, so the handler does not try to map them.
  if (!fs::is_regular_file(real, ec) || ec) return std::nullopt;
  return real;
}

// The paths the sessions name, or only the first session of `session_id`.
std::vector<std::string> named_paths(const AppState& state, const std::string* session_id) {
  std::vector<std::string> out;
  // The strings are copied so that the slow file system calls in names_file run after this lock is
  // released.
  std::lock_guard<std::mutex> lock(state.session_list->mutex);
  for (const Project& p : state.session_list->value) {
    if (session_id && p.project_id != *session_id) continue;
    if (p.broadcast) out.push_back(p.broadcast->path);
    for (const Asset& a : p.assets) {
      if (a.local_path) out.push_back(*a.local_path);
    }
    // Entries with another id were skipped above, so reaching this point with an id means the
    // first match is done; a later entry with the same id is ignored.
    if (session_id) break;
  }
  return out;
}

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
struct MappedFileDeleter {
  void operator()(GMappedFile* f) const { g_mapped_file_unref(f); }
};
struct BytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

std::string content_type_for(const fs::path& file) {
  // The guess uses the name alone, since no file data is passed in.
  std::unique_ptr<gchar, GFreeDeleter> guessed(
      g_content_type_guess(file.filename().c_str(), nullptr, 0, nullptr));
  if (guessed) {
    std::unique_ptr<gchar, GFreeDeleter> mime(g_content_type_get_mime_type(guessed.get()));
    if (mime) return mime.get();
  }
  return "application/octet-stream";
}

void not_found(SoupServerMessage* msg) {
  soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
}

}  // namespace

void handle_media_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                          gpointer user_data) {
  const auto* data = static_cast<const MediaRoute*>(user_data);
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // The handler also receives sub-paths of the route; only the route itself is served.
  if (data->route != path || query == nullptr) return not_found(msg);
  const char* wanted = static_cast<const char*>(g_hash_table_lookup(query, "path"));
  if (wanted == nullptr) return not_found(msg);
  // A missing file, one that is not regular and one no session names all get the same 404, so the
  // client cannot tell them apart.
  auto real = regular_file(fs::path(wanted));
  if (!real || !session_names_file(data->state, *real)) return not_found(msg);

  GError* error = nullptr;
  // Opens the resolved path that was just checked, not the text the client sent.
  std::unique_ptr<GMappedFile, MappedFileDeleter> mapped(
      g_mapped_file_new(real->c_str(), FALSE, &error));
  if (!mapped) {
    g_clear_error(&error);
    return not_found(msg);
  }
  // The bytes hold their own reference to the mapping, and the response body holds one to the
  // bytes, so both local pointers may go at return while libsoup is still sending.
  std::unique_ptr<GBytes, BytesDeleter> bytes(g_mapped_file_get_bytes(mapped.get()));
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, content_type_for(*real).c_str(), nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes.get());
  // libsoup answers a Range request from the complete body with 206.
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

namespace {
bool names_file(const AppState& state, const std::string* session_id, const fs::path& path) {
  auto wanted = regular_file(path);
  if (!wanted) return false;
  // With a session naming /a/link.mp4, a symlink to /b/v.mp4, a request for either path matches,
  // as both resolve to /b/v.mp4. Named files that no longer exist are skipped.
  for (const std::string& named : named_paths(state, session_id)) {
    auto real = regular_file(fs::path(named));
    if (real && *real == *wanted) return true;
  }
  return false;
}
}  // namespace

bool session_names_file(const AppState& state, const fs::path& path) {
  return names_file(state, nullptr, path);
}

bool session_names_file(const AppState& state, const std::string& session_id,
                        const fs::path& path) {
  return names_file(state, &session_id, path);
}

void add_media_route(SoupServer* server, const std::string& route, const AppState& state) {
  // The server owns this MediaRoute and runs the deleter when the handler is removed or the server
  // is destroyed.
  soup_server_add_handler(
      server, route.c_str(), handle_media_request, new MediaRoute{route, state},
      [](gpointer p) { delete static_cast<MediaRoute*>(p); });
}

std::string random_token() {
  unsigned char raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    // getrandom may return fewer bytes than asked, so each round fills on from `got`.
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string out;
  char buf[3];
  for (unsigned char c : raw) {
    // Two digits and the terminating zero fill the buffer; the padding keeps byte 0x0a as "0a", so
    // 16 bytes give 32 digits.
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

}  // namespace tessavane
