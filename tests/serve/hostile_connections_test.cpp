// Hostile clients at the --serve door, through the built program: bodies that
// must not be read, pages of other local origins, clients that never finish
// their request, and a process that runs out of file descriptors.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/raw_socket.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

using testing::http_request;
using testing::HttpReply;
using testing::ServeProcess;
using testing::RawSocket;
using testing::send_streaming;
using testing::StreamedRequest;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int port_of(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

// The process's peak resident memory in kB (VmHWM).
long peak_rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class HostileConnections : public ::testing::Test {
 protected:
  void SetUp() override { server = std::make_unique<ServeProcess>(dir.path() / "data"); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_of(server->base())); }

  TempDir dir;
  std::unique_ptr<ServeProcess> server;
};

// A refused request's body is never read, whatever its size or framing: the
// answer comes while the client is still sending, and the process does not
// grow by the body.
TEST_F(HostileConnections, RefusedBodiesAreNeverRead) {
  const std::size_t kSent = 256u << 20;  // what a client that gets no answer sends
  const std::string bearer = "Authorization: Bearer " + server->token() + "\r\n";
  struct Case {
    const char* what;
    std::string headers;
    bool chunked;
    int status;
  } cases[] = {
      {"no token, chunked", "Transfer-Encoding: chunked\r\n", true, 401},
      {"no token, 2 GB declared", "Content-Length: 2147483648\r\n", false, 401},
      {"token, 2 GB declared", bearer + "Content-Length: 2147483648\r\n", false, 413},
      {"token, chunked", bearer + "Transfer-Encoding: chunked\r\n", true, 411},
      {"token, foreign origin", bearer + "Origin: http://127.0.0.1:1\r\nContent-Length: 2147483648\r\n",
       false, 403},
  };
  const long rss_before = peak_rss_kb(server->pid());
  for (const Case& c : cases) {
    std::string head = "POST /invoke/create_session HTTP/1.1\r\nHost: " + host() + "\r\n" +
                       c.headers + "Content-Type: application/json\r\n\r\n";
    StreamedRequest r = send_streaming(port_of(server->base()), head, c.chunked, kSent);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Socket buffers on both sides and the short drain of a refused
    // connection take a few MB at most.
    EXPECT_LT(r.body_bytes, 64u << 20) << c.what;
  }
  EXPECT_LT(peak_rss_kb(server->pid()) - rss_before, 48 * 1024);
  EXPECT_EQ(server->invoke("list_sessions", "{}").body, "[]");
}

// A page of another local origin can make the browser send the cookie (same
// site: ports do not count), but its Origin gives it away; a rebound host
// name shows in Host.
TEST_F(HostileConnections, OtherOriginsAndHostsAreRefused) {
  HttpReply page = http_request("GET", server->url());
  ASSERT_EQ(page.status, 200);
  const std::string cookie = "Cookie: tessavane_token=" + server->token();
  const int port = port_of(server->base());
  struct Case {
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {{cookie, "Origin: http://127.0.0.1:" + std::to_string(port + 1)}, 403},
      {{cookie, "Origin: http://localhost:" + std::to_string(port)}, 403},
      {{cookie, "Origin: null"}, 403},
      {{cookie, "Origin: https://127.0.0.1:" + std::to_string(port)}, 403},
      {{cookie, "Host: attacker.example:" + std::to_string(port)}, 400},
      {{cookie, "Host: 127.0.0.1:" + std::to_string(port + 1)}, 400},
      {{cookie, "Host: localhost"}, 400},
      {{cookie, "Origin: http://127.0.0.1:" + std::to_string(port)}, 200},
      {{cookie}, 200},
  };
  int created = 0;
  for (const auto& c : cases) {
    HttpReply r = http_request("POST", server->base() + "/invoke/create_session",
                               R"({"name":"x"})", c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers.back();
    if (r.status == 200) ++created;
  }
  auto list = nlohmann::json::parse(server->invoke("list_sessions", "{}").body);
  EXPECT_EQ(static_cast<int>(list.size()), created);
  EXPECT_EQ(created, 2);
  // The media route and the event stream are checked the same way.
  HttpReply events = http_request("GET", server->base() + "/events", "",
                                  {cookie, "Host: attacker.example:" + std::to_string(port)});
  EXPECT_EQ(events.status, 400);
}

// Clients that never finish their request headers, and idle connections,
// are closed after the header time limit (5 s) instead of being held.
TEST_F(HostileConnections, UnfinishedRequestsAreClosed) {
  const int port = port_of(server->base());
  std::vector<std::unique_ptr<RawSocket>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<RawSocket>(port));
    ASSERT_GE(clients.back()->fd(), 0);
    if (i % 2 == 0) {
      ASSERT_TRUE(clients.back()->send_all("GET / HTTP/1.1\r\nHost: "));
    }
  }
  auto start = Clock::now();
  for (auto& c : clients) EXPECT_TRUE(c->closed_within(milliseconds(9000)));
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(http_request("GET", server->url()).status, 200);
}

// Out of descriptors, accepting fails; once they are free again the server
// answers again (libsoup's own listener gave up for good).
TEST(ServeDescriptors, ListenerRecoversAfterExhaustion) {
  TempDir dir;
  ServeProcess server(dir.path() / "data", 40);
  const int port = port_of(server.base());
  ASSERT_EQ(http_request("GET", server.url()).status, 200);
  {
    std::vector<std::unique_ptr<RawSocket>> held;
    for (int i = 0; i < 125; ++i) {
      held.push_back(std::make_unique<RawSocket>(port));
      held.back()->send_all("GET / HTTP/1.1\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // While exhausted the request waits (or is refused); it must not matter.
    http_request("GET", server.url(), "", {}, 300);
  }
  HttpReply after = http_request("GET", server.url(), "", {}, 5000);
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(::kill(server.pid(), 0), 0);
}

}  // namespace
}  // namespace tessavane
