#include "serve/loopback_listener.h"

#include <gio/gio.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "util/glib_ptr.h"

namespace tessavane {
namespace {

// After a failed accept (out of descriptors, out of memory), accepting
// pauses this long before it is tried again.
constexpr guint kAcceptRetryMs = 200;
// A refused request's connection is drained (its unread body discarded) for
// at most this long, and this many bytes, before it is closed.
constexpr guint kDrainMs = 1000;
constexpr std::size_t kDrainBytes = 8u << 20;

void destroy_source(GSource*& source) {
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
}

class Listener;

struct Connection {
  Listener* owner;
  GSocket* socket;  // not owned: libsoup's connection holds it
  std::string peer;  // the client's address and port: the key of the connection
  GSource* deadline = nullptr;
};

// "<address>:<port>" of a socket address; empty when it is not an inet one.
std::string peer_key(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string key = std::string(host) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(host);
  return key;
}

// A refused request's connection after libsoup has let go of it.
struct Drain {
  std::unordered_set<Drain*>* registry;  // the listener's, which frees what is left
  GIOStream* stream;                     // owned
  GSocket* socket;                       // kept alive by stream
  GSource* watch = nullptr;
  GSource* timer = nullptr;
  std::size_t discarded = 0;
};

void end_drain(Drain* d) {
  d->registry->erase(d);
  destroy_source(d->watch);
  destroy_source(d->timer);
  g_io_stream_close(d->stream, nullptr, nullptr);
  g_object_unref(d->stream);
  delete d;
}

gboolean drain_readable(GSocket* socket, GIOCondition, gpointer data) {
  auto* d = static_cast<Drain*>(data);
  char buf[16384];
  for (;;) {
    GError* error = nullptr;
    gssize n = g_socket_receive(socket, buf, sizeof buf, nullptr, &error);
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(error);
      return G_SOURCE_CONTINUE;
    }
    if (error) g_error_free(error);
    if (n <= 0) break;
    d->discarded += static_cast<std::size_t>(n);
    if (d->discarded > kDrainBytes) break;
  }
  end_drain(d);
  return G_SOURCE_REMOVE;
}

gboolean drain_timeout(gpointer data) {
  end_drain(static_cast<Drain*>(data));
  return G_SOURCE_REMOVE;
}

class Listener final : public LoopbackListener {
 public:
  Listener(SoupServer* server, LoopbackLimits limits)
      : server_(server), limits_(std::move(limits)) {}

  ~Listener() override {
    // Closing a drain or a connection below may report a freed slot, which
    // must not arm a new accept watch on a listener that is going away.
    closing_ = true;
    destroy_source(accept_watch_);
    destroy_source(retry_timer_);
    if (started_id_) g_signal_handler_disconnect(server_, started_id_);
    while (!drains_.empty()) end_drain(*drains_.begin());
    for (Connection* conn : all_) {
      g_object_weak_unref(G_OBJECT(conn->socket), socket_gone, conn);
      destroy_source(conn->deadline);
      delete conn;
    }
    if (socket_) {
      g_socket_close(socket_, nullptr);
      g_object_unref(socket_);
    }
  }

  uint16_t port() const override { return port_; }
  std::size_t open_connections() const override { return all_.size(); }

  Result<void> start(uint16_t port) {
    GError* raw = nullptr;
    socket_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &raw);
    GErrorPtr error(raw);
    if (!socket_) return make_error(error->message);
    g_socket_set_blocking(socket_, FALSE);
    g_socket_set_listen_backlog(socket_, 128);
    GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), port));
    if (!g_socket_bind(socket_, address.get(), TRUE, &raw) || !g_socket_listen(socket_, &raw)) {
      error.reset(raw);
      return make_error(error->message);
    }
    GObjectPtr<GSocketAddress> bound(g_socket_get_local_address(socket_, nullptr));
    port_ = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get())) : port;
    own_host_ = "127.0.0.1:" + std::to_string(port_);
    own_origin_ = "http://" + own_host_;
    started_id_ = g_signal_connect(server_, "request-started", G_CALLBACK(request_started), this);
    watch_accept();
    return {};
  }

 private:
  // ---- accepting ----

  void watch_accept() {
    if (closing_ || accept_watch_ || retry_timer_ || all_.size() >= limits_.max_connections) return;
    accept_watch_ = g_socket_create_source(socket_, G_IO_IN, nullptr);
    g_source_set_callback(accept_watch_, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer self) {
                            static_cast<Listener*>(self)->accept_ready();
                            return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    g_source_attach(accept_watch_, g_main_context_get_thread_default());
  }

  void accept_ready() {
    while (all_.size() < limits_.max_connections) {
      GError* raw = nullptr;
      GSocket* client = g_socket_accept(socket_, nullptr, &raw);
      GErrorPtr error(raw);
      if (!client) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return;
        // Out of descriptors or memory: the pending client stays in the
        // backlog and would wake this watch at once, so pause and retry.
        destroy_source(accept_watch_);
        retry_timer_ = g_timeout_source_new(kAcceptRetryMs);
        g_source_set_callback(retry_timer_, +[](gpointer self) {
                                auto* l = static_cast<Listener*>(self);
                                destroy_source(l->retry_timer_);
                                l->watch_accept();
                                return G_SOURCE_REMOVE;
                              },
                              this, nullptr);
        g_source_attach(retry_timer_, g_main_context_get_thread_default());
        return;
      }
      hand_over(client);
    }
    destroy_source(accept_watch_);  // full: resumed when a connection closes
  }

  void hand_over(GSocket* client) {
    GObjectPtr<GSocketConnection> stream(g_socket_connection_factory_create_connection(client));
    GObjectPtr<GSocketAddress> local(g_socket_get_local_address(client, nullptr));
    GObjectPtr<GSocketAddress> remote(g_socket_get_remote_address(client, nullptr));
    g_object_unref(client);  // the connection holds it now
    // libsoup knows a connection made from a stream only by its addresses.
    auto* conn = new Connection{this, client, peer_key(remote.get())};
    connections_[conn->peer] = conn;
    all_.insert(conn);
    g_object_weak_ref(G_OBJECT(client), socket_gone, conn);
    set_deadline(conn, limits_.header_timeout);
    GError* raw = nullptr;
    if (!soup_server_accept_iostream(server_, G_IO_STREAM(stream.get()), local.get(), remote.get(),
                                     &raw)) {
      GErrorPtr error(raw);
      g_io_stream_close(G_IO_STREAM(stream.get()), nullptr, nullptr);
    }
  }

  static void socket_gone(gpointer data, GObject*) {
    auto* conn = static_cast<Connection*>(data);
    Listener* self = conn->owner;
    auto it = self->connections_.find(conn->peer);
    if (it != self->connections_.end() && it->second == conn) self->connections_.erase(it);
    self->all_.erase(conn);
    destroy_source(conn->deadline);
    delete conn;
    self->watch_accept();
  }

  // ---- time limits ----

  void set_deadline(Connection* conn, std::chrono::milliseconds after) {
    destroy_source(conn->deadline);
    conn->deadline = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(conn->deadline, +[](gpointer data) {
                            auto* c = static_cast<Connection*>(data);
                            destroy_source(c->deadline);
                            // libsoup sees the end of the stream and closes
                            // the connection itself.
                            g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
                            return G_SOURCE_REMOVE;
                          },
                          conn, nullptr);
    g_source_attach(conn->deadline, g_main_context_get_thread_default());
  }

  Connection* connection_of(SoupServerMessage* msg) {
    auto it = connections_.find(peer_key(soup_server_message_get_remote_address(msg)));
    return it == connections_.end() ? nullptr : it->second;
  }

  // ---- requests ----

  static void request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    // Connected after the server's own handler, so that this runs after the
    // early handlers.
    g_signal_connect(msg, "got-headers", G_CALLBACK(got_headers), self);
    g_signal_connect(msg, "got-body", G_CALLBACK(+[](SoupServerMessage* m, gpointer d) {
                       auto* l = static_cast<Listener*>(d);
                       if (Connection* c = l->connection_of(m)) destroy_source(c->deadline);
                     }),
                     self);
    // libsoup keeps a connection for further requests only with listeners of
    // its own; say so.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
    // The connection waits for this request's headers.
    if (Connection* c = self->connection_of(msg)) self->set_deadline(c, self->limits_.header_timeout);
  }

  // The status and text to refuse the request with, or 0.
  guint check(SoupServerMessage* msg, const char** text) const {
    if (limits_.authorize) {
      if (guint status = limits_.authorize(msg)) {
        *text = status == SOUP_STATUS_UNAUTHORIZED ? "unauthorized" : "not found";
        return status;
      }
    }
    SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
    const char* host = soup_message_headers_get_one(h, "Host");
    if (!host || own_host_ != host) {
      *text = "bad host";
      return SOUP_STATUS_BAD_REQUEST;
    }
    const char* origin = soup_message_headers_get_one(h, "Origin");
    if (origin && own_origin_ != origin) {
      *text = "cross-origin request refused";
      return SOUP_STATUS_FORBIDDEN;
    }
    switch (soup_message_headers_get_encoding(h)) {
      case SOUP_ENCODING_NONE:
        return 0;
      case SOUP_ENCODING_CONTENT_LENGTH:
        if (static_cast<std::size_t>(soup_message_headers_get_content_length(h)) >
            limits_.max_body_bytes) {
          *text = "request body too large";
          return SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE;
        }
        return 0;
      default:
        if (limits_.max_body_bytes == 0) {
          *text = "request body too large";
          return SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE;
        }
        *text = "length required";
        return SOUP_STATUS_LENGTH_REQUIRED;
    }
  }

  static void got_headers(SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    const char* text = nullptr;
    guint status = soup_server_message_get_status(msg);
    if (status == 0) {
      status = self->check(msg, &text);
      if (status) {
        soup_server_message_set_status(msg, status, nullptr);
        soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, text,
                                         std::strlen(text));
      }
    }
    SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
    SoupEncoding encoding = soup_message_headers_get_encoding(h);
    bool body = encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF ||
                (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
                 soup_message_headers_get_content_length(h) > 0);
    // With "Expect: 100-continue" libsoup answers a refusal without reading
    // the body itself.
    bool expects_continue =
        (soup_message_headers_get_expectations(h) & SOUP_EXPECTATION_CONTINUE) != 0;
    Connection* conn = self->connection_of(msg);
    if (status != 0 && body && !expects_continue) {
      self->refuse_unread(msg, status, text ? text : soup_status_get_phrase(status));
      return;
    }
    if (conn) {
      if (status == 0 && body) {
        self->set_deadline(conn, self->limits_.body_timeout);
      } else {
        destroy_source(conn->deadline);
      }
    }
  }

  // Answers `status` on the raw connection, so that libsoup never reads the
  // body, then drains and closes it.
  void refuse_unread(SoupServerMessage* msg, guint status, const char* text) {
    Connection* conn = connection_of(msg);
    GSocket* socket = conn ? conn->socket : nullptr;
    if (conn) destroy_source(conn->deadline);
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (!stream || !socket) {
      if (stream) g_object_unref(stream);
      return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                         soup_status_get_phrase(status) +
                         "\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(std::strlen(text)) + "\r\nConnection: close\r\n\r\n" + text;
    // A fresh connection's send buffer takes these few bytes at once.
    (void)g_socket_send(socket, answer.data(), answer.size(), nullptr, nullptr);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    auto* d = new Drain{&drains_, stream, socket};
    drains_.insert(d);
    d->watch = g_socket_create_source(socket, G_IO_IN, nullptr);
    g_source_set_callback(d->watch, G_SOURCE_FUNC(drain_readable), d, nullptr);
    g_source_attach(d->watch, g_main_context_get_thread_default());
    d->timer = g_timeout_source_new(kDrainMs);
    g_source_set_callback(d->timer, drain_timeout, d, nullptr);
    g_source_attach(d->timer, g_main_context_get_thread_default());
  }

  SoupServer* server_;
  LoopbackLimits limits_;
  GSocket* socket_ = nullptr;
  uint16_t port_ = 0;
  bool closing_ = false;  // set by the destructor
  std::string own_host_, own_origin_;
  gulong started_id_ = 0;
  GSource* accept_watch_ = nullptr;
  GSource* retry_timer_ = nullptr;
  std::unordered_set<Connection*> all_;  // owned
  std::unordered_set<Drain*> drains_;    // owned
  std::unordered_map<std::string, Connection*> connections_;  // by peer
};

}  // namespace

Result<std::unique_ptr<LoopbackListener>> listen_loopback(SoupServer* server, uint16_t port,
                                                          LoopbackLimits limits) {
  auto listener = std::make_unique<Listener>(server, std::move(limits));
  if (auto started = listener->start(port); !started.ok()) return make_error(started.error());
  return std::unique_ptr<LoopbackListener>(std::move(listener));
}

}  // namespace tessavane
