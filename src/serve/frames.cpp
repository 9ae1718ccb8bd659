#include "serve/frames.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>
#include <vector>

#include <gio/gio.h>
#include <glib.h>

#include "commands/session_ops.h"
#include "serve/media_files.h"
#include "state/store.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

constexpr long long kMaxFrameMs = 360000LL * 1000;
// Frames are for a side-by-side view; a wider picture only costs time.
constexpr const char* kScale = "scale='min(640,iw)':-2";

struct ObjectDeleter {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct BytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

uint64_t fnv1a(std::string_view s, uint64_t h = 1469598103934665603ULL) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

void set_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
}

// Answers with the JPEG at `file`, or 404 when it cannot be read.
void answer_with_file(SoupServerMessage* msg, const fs::path& file) {
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr) || size == 0) {
    g_free(data);
    return set_status(msg, SOUP_STATUS_NOT_FOUND);
  }
  std::unique_ptr<GBytes, BytesDeleter> bytes(g_bytes_new_take(data, size));
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, "image/jpeg", nullptr);
  // The URL names a path, not a file version: the browser asks again, the
  // answer is a file read.
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes.get());
  set_status(msg, SOUP_STATUS_OK);
}

// One request waiting for its frame. Holds a reference to the message; the
// message is paused until the job ends.
struct FrameJob {
  SoupServerMessage* msg = nullptr;
  bool gone = false;  // the client went away: nothing to answer
  gulong handlers[2] = {0, 0};
  std::string ffmpeg;
  fs::path input;
  long long ms = 0;
  fs::path target;
  fs::path temp;
};

// The jobs of one server's main context. Only touched on that context.
struct FrameQueue {
  int running = 0;
  std::deque<std::shared_ptr<FrameJob>> waiting;
};

FrameQueue& queue_of_this_context() {
  // One server per context in practice; the queue is per thread, which is
  // the same here (each server's context runs on one thread).
  thread_local FrameQueue queue;
  return queue;
}

void start_next();

// Answers (unless the client has gone) and lets go of the message.
// `status` 200 answers with the made frame.
void finish(const std::shared_ptr<FrameJob>& job, guint status) {
  for (gulong h : job->handlers) g_signal_handler_disconnect(job->msg, h);
  if (!job->gone) {
    if (status == SOUP_STATUS_OK) answer_with_file(job->msg, job->target);
    else set_status(job->msg, status);
    soup_server_message_unpause(job->msg);
  }
  g_object_unref(job->msg);
}

struct WaitData {
  std::shared_ptr<FrameJob> job;
};

void on_ffmpeg_done(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<WaitData> data(static_cast<WaitData*>(user_data));
  std::unique_ptr<GSubprocess, ObjectDeleter> process(G_SUBPROCESS(source));
  const FrameJob& job = *data->job;
  bool ok = g_subprocess_wait_finish(process.get(), result, nullptr) &&
            g_subprocess_get_if_exited(process.get()) &&
            g_subprocess_get_exit_status(process.get()) == 0;
  std::error_code ec;
  // FFmpeg exits 0 without writing anything when t lies past the end.
  ok = ok && fs::file_size(job.temp, ec) > 0 && !ec;
  if (ok) fs::rename(job.temp, job.target, ec);
  if (!ok || ec) fs::remove(job.temp, ec);
  --queue_of_this_context().running;
  finish(data->job, ok && !ec ? SOUP_STATUS_OK : SOUP_STATUS_NOT_FOUND);
  start_next();
}

bool start(const std::shared_ptr<FrameJob>& job) {
  std::error_code ec;
  fs::create_directories(job->target.parent_path(), ec);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%lld.%03lld", job->ms / 1000, job->ms % 1000);
  // -ss before -i seeks to the key frame before t and decodes up to t
  // exactly; -update 1 writes the one picture to a plain file name.
  const char* argv[] = {job->ffmpeg.c_str(), "-nostdin", "-v", "error", "-ss", seconds,
                        "-i", job->input.c_str(), "-frames:v", "1", "-vf", kScale,
                        "-q:v", "3", "-f", "image2", "-update", "1", "-y",
                        job->temp.c_str(), nullptr};
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                          G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error);
  if (process == nullptr) {
    g_clear_error(&error);
    return false;
  }
  ++queue_of_this_context().running;
  g_subprocess_wait_async(process, nullptr, on_ffmpeg_done, new WaitData{job});
  return true;
}

void start_next() {
  FrameQueue& q = queue_of_this_context();
  while (q.running < kMaxFrameJobs && !q.waiting.empty()) {
    std::shared_ptr<FrameJob> job = std::move(q.waiting.front());
    q.waiting.pop_front();
    if (job->gone) finish(job, SOUP_STATUS_NOT_FOUND);
    else if (!start(job)) finish(job, SOUP_STATUS_SERVICE_UNAVAILABLE);
  }
}

void on_message_gone(SoupServerMessage*, gpointer user_data) {
  static_cast<FrameJob*>(user_data)->gone = true;
}

}  // namespace

std::optional<long long> parse_frame_time(std::string_view text) {
  // Digits, at most one point, nothing else (no sign, exponent, spaces).
  if (text.empty() || text.size() > 20) return std::nullopt;
  bool point = false;
  for (char c : text) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  if (text == ".") return std::nullopt;
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  long long ms = std::llround(seconds * 1000.0);
  if (ms < 0 || ms > kMaxFrameMs) return std::nullopt;
  return ms;
}

std::optional<fs::path> frame_cache_path(const fs::path& session_dir, const fs::path& file,
                                         long long ms) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  auto mtime = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  std::string key = file.string();
  key += '\0';
  key += std::to_string(size);
  key += '\0';
  key += std::to_string(mtime.time_since_epoch().count());
  char name[64];
  std::snprintf(name, sizeof name, "%016llx-%lld.jpg",
                static_cast<unsigned long long>(fnv1a(key)), ms);
  return session_dir / "frames" / name;
}

void handle_frame_request(SoupServer*, SoupServerMessage* msg, const char* path,
                          GHashTable* query, gpointer user_data) {
  const auto* route = static_cast<const FrameRoute*>(user_data);
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    return set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }
  if (route->route != path || query == nullptr) return set_status(msg, SOUP_STATUS_NOT_FOUND);
  auto arg = [&](const char* key) {
    return static_cast<const char*>(g_hash_table_lookup(query, key));
  };
  const char* session = arg("session");
  const char* file = arg("path");
  const char* t = arg("t");
  if (!session || !file || !t) return set_status(msg, SOUP_STATUS_NOT_FOUND);
  std::optional<long long> ms = parse_frame_time(t);
  if (!ms || !session_names_file(route->state, session, fs::path(file))) {
    return set_status(msg, SOUP_STATUS_NOT_FOUND);
  }
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(file), ec);
  if (ec) return set_status(msg, SOUP_STATUS_NOT_FOUND);
  fs::path root;
  {
    std::lock_guard lock(route->state.sessions_root->mutex);
    root = route->state.sessions_root->value;
  }
  std::optional<fs::path> dir = session_dir(root, session);
  std::optional<fs::path> target = dir ? frame_cache_path(*dir, real, *ms) : std::nullopt;
  if (!target) return set_status(msg, SOUP_STATUS_NOT_FOUND);
  if (fs::is_regular_file(*target, ec)) return answer_with_file(msg, *target);
  std::optional<std::string> ffmpeg = ffmpeg_path(route->app);
  if (!ffmpeg) return set_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE);

  auto job = std::make_shared<FrameJob>();
  job->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  job->ffmpeg = *ffmpeg;
  job->input = real;
  job->ms = *ms;
  job->target = *target;
  // A name of its own per request: two requests for one frame never write
  // into each other's file; the last rename wins with the same picture.
  static unsigned long long counter = 0;
  job->temp = target->string() + "." + std::to_string(++counter) + ".tmp.jpg";
  job->handlers[0] = g_signal_connect(msg, "finished", G_CALLBACK(on_message_gone), job.get());
  job->handlers[1] = g_signal_connect(msg, "disconnected", G_CALLBACK(on_message_gone), job.get());
  soup_server_message_pause(msg);
  queue_of_this_context().waiting.push_back(job);
  start_next();
}

void add_frame_route(SoupServer* server, const std::string& route, const AppState& state,
                     const App& app) {
  soup_server_add_handler(
      server, route.c_str(), handle_frame_request, new FrameRoute{route, state, app},
      [](gpointer p) { delete static_cast<FrameRoute*>(p); });
}

}  // namespace tessavane
