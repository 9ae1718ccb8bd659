// The loopback door on its own, configured as the window's media server is
// (no request bodies, requests outside the token path refused), with short
// time limits so that the limits themselves can be watched.
#include "serve/loopback_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/raw_socket.h"

namespace tessavane {
namespace {

using std::chrono::milliseconds;
using testing::RawSocket;
using testing::send_streaming;
using Clock = std::chrono::steady_clock;

// A SoupServer behind listen_loopback on a thread of its own. Its one
// handler ("/t") answers "ok" and counts the requests it sees.
class DoorServer {
 public:
  // Returns only when the thread has published its port, where 0 means that listening did not
  // work. The promise is a local that the thread refers to, so the wait at the end also keeps it
  // alive. The lambda is mutable so that the limits can be moved on into listen_loopback.
  explicit DoorServer(LoopbackLimits limits) {
    std::promise<int> started;
    auto port = started.get_future();
    thread_ = std::thread([this, limits = std::move(limits), &started]() mutable {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      SoupServer* server = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(
          server, "/t",
          +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
            // Counted before the answer is set, so a client that has read its 200 is already
            // included in handled().
            static_cast<DoorServer*>(self)->handled_++;
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
          },
          this, nullptr);
      auto listener = listen_loopback(server, 0, std::move(limits));
      // Created before the port is published, because the other thread uses loop_ as soon as the
      // constructor returns.
      loop_ = g_main_loop_new(context, FALSE);
      started.set_value(listener.ok() ? (*listener)->port() : 0);
      if (listener.ok()) {
        // Set after the port is published, yet in time: it is read only by jobs that the loop
        // below runs.
        listener_ = listener->get();
        g_main_loop_run(loop_);
        soup_server_disconnect(server);
        // The listener goes while the server and the context still exist.
        listener->reset();
      }
      g_object_unref(server);
      // Dispatches what is ready without blocking, so that pending work is done before the context
      // is released.
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    port_ = port.get();
  }
  ~DoorServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  int port() const { return port_; }
  int handled() const { return handled_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // The number of open connections, read on the server's thread.
  std::size_t open_connections() {
    // The promise stays on this stack and the job only points to it; result.get() holds the frame
    // until the job has answered. The call therefore needs a running loop, and would block forever
    // without one.
    std::promise<std::size_t> answer;
    auto result = answer.get_future();
    // A GLib callback takes a single pointer, so the pair carries both; the callback deletes it.
    auto* job = new std::pair<DoorServer*, std::promise<std::size_t>*>(this, &answer);
    g_main_context_invoke(
        g_main_loop_get_context(loop_),
        +[](gpointer p) -> gboolean {
          auto* j = static_cast<std::pair<DoorServer*, std::promise<std::size_t>*>*>(p);
          j->second->set_value(j->first->listener_->open_connections());
          delete j;
          // The job must run once: a second run would use the deleted pair.
          return G_SOURCE_REMOVE;
        },
        job);
    return result.get();
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // Borrowed: the server thread's local variable owns the listener and releases it after the loop
  // ends.
  LoopbackListener* listener_ = nullptr;
  int port_ = 0;
  std::atomic<int> handled_{0};
};

// With a limit of 0 a one-byte body is refused, while a declared length of 0 still passes. The
// authorize callback returns 0 to let a request through, or the status to refuse it with.
LoopbackLimits media_limits() {
  LoopbackLimits limits;
  limits.max_body_bytes = 0;
  limits.authorize = [](SoupServerMessage* msg) -> guint {
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    return g_str_has_prefix(path, "/t") ? 0 : SOUP_STATUS_NOT_FOUND;
  };
  return limits;
}

// Each request gets a new connection, so a refusal that closes one cannot disturb the next case. A
// result of 0 means the request could not be sent.
int status_of(DoorServer& server, const std::string& request) {
  RawSocket s(server.port());
  if (!s.send_all(request)) return 0;
  return s.read_status(milliseconds(5000));
}

TEST(LoopbackListener, RequestsAreJudgedOnTheirHeaders) {
  DoorServer server(media_limits());
  ASSERT_NE(server.port(), 0);
  const std::string host = "Host: " + server.host() + "\r\n";
  const std::string own = "Origin: http://" + server.host() + "\r\n";
  // Host must be the exact address and port: even "localhost" with the right port gets 400, and so
  // does an HTTP/1.0 request without Host, which that version permits. Origin may be absent, but
  // if present it must match too. A chunked body gets 413 here, where the --serve door is expected
  // to answer 411.
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /t HTTP/1.1\r\n" + host + "\r\n", 200},
      {"GET /t HTTP/1.1\r\n" + host + own + "\r\n", 200},
      {"GET /other HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /t HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", 400},
      {"GET /t HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n\r\n", 400},
      {"GET /t HTTP/1.1\r\n\r\n", 400},
      {"GET /t HTTP/1.0\r\n\r\n", 400},
      {"GET /t HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:1\r\n\r\n", 403},
      {"GET /t HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", 403},
      {"POST /t HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\nx", 413},
      {"POST /t HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 200},
      {"POST /t HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", 413},
  };
  int expected_handled = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(status_of(server, c.request), c.status) << c.request;
    if (c.status == 200) ++expected_handled;
  }
  // Three of the twelve cases expect 200; the refused ones must never reach the handler.
  EXPECT_EQ(server.handled(), expected_handled);
}

TEST(LoopbackListener, RefusedBodiesAreNotRead) {
  DoorServer server(media_limits());
  const std::string host = "Host: " + server.host() + "\r\n";
  // The declared length is 2^32, which cut to 32 bits would become 0 and slip under the zero-byte
  // limit.
  auto declared = send_streaming(server.port(),
                                 "POST /t HTTP/1.1\r\n" + host + "Content-Length: 4294967296\r\n\r\n",
                                 false, 256u << 20);
  EXPECT_EQ(declared.status, 413);
  EXPECT_LT(declared.body_bytes, 64u << 20);
  // The path and the body are both unacceptable here; 404 shows that authorize decides first.
  auto chunked = send_streaming(server.port(),
                                "POST /other HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
                                true, 256u << 20);
  EXPECT_EQ(chunked.status, 404);
  EXPECT_LT(chunked.body_bytes, 64u << 20);
  EXPECT_EQ(server.handled(), 0);
}

TEST(LoopbackListener, ConnectionsAreCappedAndSlowClientsClosed) {
  LoopbackLimits limits = media_limits();
  limits.max_connections = 2;
  limits.header_timeout = milliseconds(400);
  limits.body_timeout = milliseconds(400);
  limits.max_body_bytes = 100;
  DoorServer server(limits);
  const std::string request = "GET /t HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";

  // Two idle clients fill the door; a third waits until they are closed.
  RawSocket idle1(server.port()), idle2(server.port());
  // A connect can complete in the kernel before the server accepts it. The pause gives the server
  // time to do so, and must stay well below the 400 ms header limit.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(server.open_connections(), 2u);
  auto start = Clock::now();
  RawSocket third(server.port());
  ASSERT_TRUE(third.send_all(request));
  EXPECT_EQ(third.read_status(milliseconds(3000)), 200);
  // About 300 of the idle clients' 400 ms remain when the clock starts, so 200 leaves some slack.
  EXPECT_GE(Clock::now() - start, milliseconds(200));
  EXPECT_TRUE(idle1.closed_within(milliseconds(100)));
  EXPECT_TRUE(idle2.closed_within(milliseconds(100)));

  // Half the headers, or half the body: closed after the limit.
  RawSocket half_head(server.port());
  ASSERT_TRUE(half_head.send_all("GET /t HTTP/1.1\r\nHo"));
  RawSocket half_body(server.port());
  // Ten bytes are within the limit of 100, so the request is admitted; only three arrive, which
  // leaves the body limit to end it.
  ASSERT_TRUE(half_body.send_all("POST /t HTTP/1.1\r\nHost: " + server.host() +
                                 "\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_TRUE(half_head.closed_within(milliseconds(2000)));
  EXPECT_TRUE(half_body.closed_within(milliseconds(2000)));
  // Longer than either time limit, so that the third client's connection, still held by the test,
  // has run out as well.
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(server.open_connections(), 0u);
  // Only the third client's request was complete; the half-sent body must not reach the handler.
  EXPECT_EQ(server.handled(), 1);
}

}  // namespace
}  // namespace tessavane
