/*
 * Runs the HTTP server behind --serve: it answers interface files, command calls and an event
 * stream until a signal or the stop callback ends the main loop. All libsoup work happens on the
 * thread that calls run_serve, whose main context also drives the listener. Other threads reach it
 * only by posting to that context: command replies as PendingReply objects, events through a
 * mutex-guarded queue. The Server struct is the state the handlers share, and they hold it as a
 * plain pointer. It must therefore outlive the SoupServer and every source still pending, which is
 * what the shutdown order in run_serve provides.
 */
#include "serve/server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>

#include "model/json_reader.h"
#include "model/model.h"
#include "run/command_table.h"
#include "run/dispatch.h"
#include "serve/loopback_listener.h"
#include "util/glib_ptr.h"
#include "util/utf8.h"

namespace tessavane {
namespace {

constexpr const char* kCookieName = "tessavane_token";

struct HashTableUnref {
  void operator()(GHashTable* t) const {
    if (t) g_hash_table_unref(t);
  }
};
struct BytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
struct MainLoopUnref {
  void operator()(GMainLoop* l) const {
    if (l) g_main_loop_unref(l);
  }
};

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The differences of all byte pairs are collected before deciding, so the time taken does not
  // show where the first mismatch lies. Only a difference in length returns early.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

struct Server {
  App app;
  AppState state;
  std::string token;
  std::size_t max_body_bytes = 0;
  // Holds a reference that run_serve takes and gives back on both of its ways out.
  GMainContext* context = nullptr;
  SoupServer* soup = nullptr;

  // Event stream clients (loop thread only).
  std::vector<SoupServerMessage*> streams;

  // Events handed over by emitting threads, drained on the loop thread.
  std::mutex queue_mutex;
  // Complete event-stream frames in order of arrival; guarded by queue_mutex, as is the flag
  // below.
  std::deque<std::string> queued;
  // True from the moment a drain is attached until it has taken the queue, so at most one is
  // waiting however many events arrive.
  bool drain_scheduled = false;
};

// ---- authentication ----

std::optional<std::string> query_token(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  if (!query) return std::nullopt;
  std::unique_ptr<GHashTable, HashTableUnref> params(soup_form_decode(query));
  if (!params) return std::nullopt;
  auto* v = static_cast<const char*>(g_hash_table_lookup(params.get(), "token"));
  if (!v) return std::nullopt;
  // Copied because the decoded table owns the string and is freed on return.
  return std::string(v);
}

bool authorized(const Server& s, SoupServerMessage* msg) {
  // Four places can carry the token: the query, a bearer header, the cookie and the path's first
  // segment. One match is enough, and a wrong token in one place does not stop the others from
  // being tried.
  if (auto q = query_token(msg); q && same_token(*q, s.token)) return true;
  SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
  if (const char* auth = soup_message_headers_get_one(h, "Authorization")) {
    std::string_view a(auth);
    constexpr std::string_view kBearer = "Bearer ";
    // The scheme name is compared without regard to case, the token exactly. The strict size check
    // rules out a header with nothing after "Bearer ".
    if (a.size() > kBearer.size() && g_ascii_strncasecmp(auth, "Bearer ", kBearer.size()) == 0 &&
        same_token(a.substr(kBearer.size()), s.token)) {
      return true;
    }
  }
  if (const char* cookie = soup_message_headers_get_list(h, "Cookie")) {
    std::unique_ptr<GHashTable, HashTableUnref> jar(soup_header_parse_semi_param_list(cookie));
    auto* v = static_cast<const char*>(g_hash_table_lookup(jar.get(), kCookieName));
    if (v && same_token(v, s.token)) return true;
  }
  GUri* uri = soup_server_message_get_uri(msg);
  std::string_view path = uri ? g_uri_get_path(uri) : "";
  // Lets through routes such as "/<token>/media", for requests that carry the token nowhere else.
  // With a 64-digit token the prefix is 66 characters long, and the closing slash is part of the
  // match.
  std::string prefix = "/" + s.token + "/";
  if (path.size() >= prefix.size() && same_token(path.substr(0, prefix.size()), prefix)) {
    return true;
  }
  return false;
}

void set_text(SoupServerMessage* msg, guint status, const char* content_type,
              std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  // The body is copied, so callers may pass a temporary string, as set_json_error does.
  soup_server_message_set_response(msg, content_type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void set_json_error(SoupServerMessage* msg, guint status, const std::string& text) {
  set_text(msg, status, "application/json", dump_compact(nlohmann::json(text)));
}

// ---- the interface files ----

void serve_resource(SoupServerMessage* msg, const char* resource, const char* content_type) {
  std::unique_ptr<GBytes, BytesUnref> data(
      g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!data) {
    set_text(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "not found");
    return;
  }
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(data.get(), &size));
  set_text(msg, SOUP_STATUS_OK, content_type, std::string_view(bytes, size));
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                               "no-store");
}

void root_handler(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                  gpointer data) {
  auto* s = static_cast<Server*>(data);
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    set_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "method not allowed");
    return;
  }
  std::string_view p(path);
  if (p == "/" || p == "/index.html") {
    serve_resource(msg, kUiIndexResource, "text/html; charset=utf-8");
    // The cookie is set only when the page was opened with the token in its URL. The page's later
    // requests for /app.js, /app.css or /events then pass authorized() without repeating it.
    if (auto q = query_token(msg); q && same_token(*q, s->token)) {
      std::string cookie =
          std::string(kCookieName) + "=" + s->token + "; Path=/; HttpOnly; SameSite=Strict";
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                  cookie.c_str());
    }
  } else if (p == "/app.js") {
    serve_resource(msg, kUiScriptResource, "text/javascript; charset=utf-8");
  } else if (p == "/app.css") {
    serve_resource(msg, kUiStyleResource, "text/css; charset=utf-8");
  } else {
    set_text(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "not found");
  }
}

// ---- commands ----

struct PendingReply {
  // Carries the reference that invoke_handler took; free_reply releases it after delivery.
  SoupServerMessage* msg;
  CommandReply reply;
};

gboolean deliver_reply(gpointer data) {
  auto* r = static_cast<PendingReply*>(data);
  if (r->reply.ok) {
    // A successful body is sent as it is, so it must already be JSON. An error is plain text,
    // which set_json_error turns into a JSON string.
    set_text(r->msg, SOUP_STATUS_OK, "application/json", r->reply.body);
  } else {
    set_json_error(r->msg, SOUP_STATUS_BAD_REQUEST, r->reply.body);
  }
  // Ends the pause set in invoke_handler; the status and body have to be in place before it.
  soup_server_message_unpause(r->msg);
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer data) {
  auto* r = static_cast<PendingReply*>(data);
  g_object_unref(r->msg);
  delete r;
}

void invoke_handler(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                    gpointer data) {
  auto* s = static_cast<Server*>(data);
  if (std::strcmp(soup_server_message_get_method(msg), "POST") != 0) {
    set_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "method not allowed");
    return;
  }
  constexpr std::string_view kPrefix = "/invoke/";
  std::string_view p(path);
  // "/invoke/foo" gives "foo"; "/invoke" and "/invoke/" give an empty name, which goes through the
  // same lookup.
  std::string name(p.size() > kPrefix.size() ? p.substr(kPrefix.size()) : std::string_view());
  if (!find_command(name)) {
    set_json_error(msg, SOUP_STATUS_NOT_FOUND, "command " + name + " not found");
    return;
  }
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  std::unique_ptr<GBytes, BytesUnref> bytes(soup_message_body_flatten(body));
  gsize size = 0;
  const char* raw = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  std::string text = to_valid_utf8(std::string_view(raw ? raw : "", size));
  nlohmann::json args = nlohmann::json::object();
  // An empty or blank body means no arguments and leaves `args` as an empty object instead of
  // being a parse error.
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto parsed = read_json(text);
    if (!parsed.ok()) {
      set_json_error(msg, SOUP_STATUS_BAD_REQUEST, parsed.error());
      return;
    }
    args = std::move(parsed).value();
  }
  // The pause must come before dispatch: if the reply is made on this thread it may be delivered
  // before dispatch returns, and its unpause would then come too early. The extra reference keeps
  // the message alive until then, even if the client goes away.
  soup_server_message_pause(msg);
  g_object_ref(msg);
  GMainContext* context = s->context;
  dispatch(s->app, s->state, name, args, [msg, context](CommandReply reply) {
    auto* r = new PendingReply{msg, std::move(reply)};
    // Runs deliver_reply at once when called on the thread that owns the context, otherwise queues
    // it there. The lambda holds the context and message but not the Server.
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, deliver_reply, r, free_reply);
  });
}

// ---- events ----

void stream_finished(SoupServerMessage* msg, gpointer data) {
  auto* s = static_cast<Server*>(data);
  auto& v = s->streams;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Erasing the entry and dropping the reference belong together: each message in `streams` has
    // exactly one reference, taken in events_handler.
    if (*it == msg) {
      v.erase(it);
      g_object_unref(msg);
      break;
    }
  }
}

void send_chunk(SoupServerMessage* msg, std::string_view chunk) {
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                           chunk.data(), chunk.size());
  // libsoup pauses a chunked response once it has no more chunks to send, so each append must wake
  // it again.
  soup_server_message_unpause(msg);
}

void events_handler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* s = static_cast<Server*>(data);
  if (std::strcmp(soup_server_message_get_method(msg), "GET") != 0) {
    set_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "method not allowed");
    return;
  }
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  // The length is unknown, and the body is never marked complete, so the response stays open until
  // the client leaves or the server shuts down.
  soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  soup_message_headers_replace(h, "Content-Type", "text/event-stream");
  soup_message_headers_replace(h, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  g_object_ref(msg);
  s->streams.push_back(msg);
  g_signal_connect(msg, "finished", G_CALLBACK(stream_finished), s);
  // A line starting with a colon is a comment in the event-stream format, which clients ignore.
  // Sending it gets the headers out before the first event.
  send_chunk(msg, ": connected\n\n");
}

gboolean drain_events(gpointer data) {
  auto* s = static_cast<Server*>(data);
  std::deque<std::string> batch;
  {
    std::lock_guard lock(s->queue_mutex);
    // Taking the queue and clearing the flag under one lock means that an event arriving later
    // finds the flag false and schedules a new drain; none is left behind.
    batch.swap(s->queued);
    s->drain_scheduled = false;
  }
  std::string chunk;
  // Three events waiting here reach each client as one chunk, in order. With no client connected
  // they are dropped, not kept for later ones.
  for (const std::string& e : batch) chunk += e;
  if (!chunk.empty()) {
    for (SoupServerMessage* m : s->streams) send_chunk(m, chunk);
  }
  return G_SOURCE_REMOVE;
}

// Called on the emitting thread under the hub's lock.
void queue_event(Server* s, const std::string& name, const nlohmann::json& payload) {
  // The blank line at the end closes the frame; without it a client would keep waiting and merge
  // the next event into this one.
  std::string frame = "event: " + name + "\ndata: " + dump_compact(payload) + "\n\n";
  std::lock_guard lock(s->queue_mutex);
  s->queued.push_back(std::move(frame));
  if (!s->drain_scheduled) {
    s->drain_scheduled = true;
    // Nothing of libsoup is touched here, because this may be another thread; the idle source
    // moves the sending to the loop. Idle priority is lower than that of command replies, so a
    // reply can overtake an event queued before it.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, drain_events, s, nullptr);
    g_source_attach(idle, s->context);
    g_source_unref(idle);
  }
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  // The source stays installed so that a repeated signal is still caught here until run_serve
  // destroys it.
  return G_SOURCE_CONTINUE;
}

gboolean quit_loop_once(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string new_access_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // g_error aborts the process, so a negative count never reaches the addition below and no
      // token is made from unfilled bytes.
      g_error("getrandom failed: %s", std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: 0x3f becomes "3f", and 32 bytes become 64 digits.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

int run_serve(const App& app, const AppState& state, EventHub& events, const ServeOptions& options,
              std::ostream& out, std::ostream& err) {
  auto s = std::make_unique<Server>();
  s->app = app;
  s->state = state;
  s->token = new_access_token();
  s->max_body_bytes = options.max_body_bytes;
  // The listener uses the calling thread's default context too, so the loop created below on this
  // one drives both.
  s->context = g_main_context_ref_thread_default();

  GObjectPtr<SoupServer> soup(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  s->soup = soup.get();
  ServeRoutes routes{soup.get(), s->token, app, state, nullptr};
  routes.add_handler = [&soup](const char* path, SoupServerCallback callback, void* data) {
    // No destroy function is given, so the server does not own `data`; whoever installs a route
    // must keep its data alive until the server is gone.
    soup_server_add_handler(soup.get(), path, callback, data, nullptr);
  };
  routes.add_handler("/", root_handler, s.get());
  routes.add_handler("/invoke", invoke_handler, s.get());
  routes.add_handler("/events", events_handler, s.get());
  for (const RouteInstaller& install : options.extra_routes) install(routes);

  // The listener checks every request (token, Host, Origin, body size)
  // before its body is read, whatever route it names.
  LoopbackLimits limits = options.limits;
  // The body limit and `authorize` replace whatever options.limits held; the connection limit and
  // timeouts are kept from it.
  limits.max_body_bytes = options.max_body_bytes;
  Server* checked = s.get();
  limits.authorize = [checked](SoupServerMessage* msg) -> guint {
    return authorized(*checked, msg) ? 0 : SOUP_STATUS_UNAUTHORIZED;
  };
  auto door = listen_loopback(soup.get(), options.port, std::move(limits));
  if (!door.ok()) {
    err << "cannot listen on 127.0.0.1:" << options.port << ": " << door.error() << "\n";
    // Nothing is subscribed and no signal source exists yet, so only the context has to be given
    // back by hand.
    g_main_context_unref(s->context);
    return 1;
  }
  // The port actually bound, which differs from options.port when that is 0.
  guint port = (*door)->port();

  Server* raw = s.get();
  int listener = events.subscribe(
      [raw](const std::string& name, const nlohmann::json& payload) { queue_event(raw, name, payload); });

  std::unique_ptr<GMainLoop, MainLoopUnref> loop(g_main_loop_new(s->context, FALSE));
  GSource* signals[2] = {g_unix_signal_source_new(SIGINT), g_unix_signal_source_new(SIGTERM)};
  for (GSource* src : signals) {
    g_source_set_callback(src, quit_loop, loop.get(), nullptr);
    g_source_attach(src, s->context);
  }

  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + s->token;
  // endl flushes, so a program reading this through a pipe gets the URL before the loop starts.
  out << url << std::endl;
  if (options.on_started) {
    GMainLoop* l = loop.get();
    GMainContext* ctx = s->context;
    g_main_loop_ref(l);
    g_main_context_ref(ctx);
    // The stop callback shares ownership of the loop and context, so both stay valid for as long
    // as any copy of it exists, even after this function has returned.
    std::shared_ptr<GMainLoop> keep(l, [](GMainLoop* p) { g_main_loop_unref(p); });
    std::shared_ptr<GMainContext> keep_ctx(ctx, [](GMainContext* p) { g_main_context_unref(p); });
    options.on_started(url, [keep, keep_ctx]() {
      g_main_context_invoke(keep_ctx.get(), quit_loop_once, keep.get());
    });
  }
  g_main_loop_run(loop.get());

  for (GSource* src : signals) {
    g_source_destroy(src);
    g_source_unref(src);
  }
  // Events are cut off before the streams are taken down, so that no new drain is scheduled for a
  // server that is going away.
  events.unsubscribe(listener);
  for (SoupServerMessage* m : s->streams) {
    // Disconnecting clients may emit "finished", and stream_finished would then erase entries and
    // drop references that the loop below drops itself.
    g_signal_handlers_disconnect_by_func(m, reinterpret_cast<gpointer>(stream_finished), raw);
  }
  soup_server_disconnect(soup.get());
  // The listener goes before the SoupServer, which must outlive it.
  door->reset();
  for (SoupServerMessage* m : s->streams) g_object_unref(m);
  s->streams.clear();
  soup.reset();
  // Let pending sources (replies, drains) that point at the server go.
  while (g_main_context_iteration(s->context, FALSE)) {
  }
  g_main_context_unref(s->context);
  return 0;
}

}  // namespace tessavane
