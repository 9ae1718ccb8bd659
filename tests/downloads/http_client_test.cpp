/*
 * Checks http_get_all against a loopback server, and the helper that words a status code. The
 * tests tell apart the stages at which a request can fail: building the address, following
 * redirects, waiting for a response and reading the body, each with its own exact text. An error
 * status is not a failure at this level, since the response comes back with its code and body for
 * the caller to judge.
 */
#include "downloads/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/loopback_server.h"

namespace tessavane {
namespace {

using testing::LoopbackServer;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string url(const std::string& path) { return server_->url(path); }
  static HttpOptions normal() { return HttpOptions{kConnectTimeout, kFetchTotalTimeout}; }
  // For the requests that must time out.
  static HttpOptions quick() {
    return HttpOptions{std::chrono::milliseconds(2000), std::chrono::milliseconds(1500)};
  }
  static LoopbackServer* server_;
};
LoopbackServer* HttpClientTest::server_ = nullptr;

// The fixed word for a success makes an unexpected response fail the comparison with a readable
// text.
std::string error_of(const Result<HttpResponse>& r) { return r.ok() ? "(success)" : r.error(); }

TEST_F(HttpClientTest, SendsOnlyHostAndAcceptHeaders) {
  auto r = http_get_all(url("/headers"), normal());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  auto headers = nlohmann::json::parse(r->body);
  // The whole header set is compared, so one extra header sent by the client fails the test. Host
  // includes the port because the server does not listen on the default one.
  EXPECT_EQ(headers, nlohmann::json({{"Host", "127.0.0.1:" + std::to_string(server_->port())},
                                     {"Accept", "*/*"}}));
}

TEST_F(HttpClientTest, ReadsBodiesOfErrorStatuses) {
  auto r = http_get_all(url("/status/500/not_found.html"), normal());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("<html>"), std::string::npos);
}

TEST_F(HttpClientTest, RefusesAddressesItCannotOrMustNotRequest) {
  const std::string fixture = std::string(TESSAVANE_FIXTURES_DIR) + "/rundown/feed_edge_cases.json";
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server_->port()) + "/x";
  // An address without a scheme gives the bare text. One that parses but uses `file` or `ftp` is
  // refused as well, and then the text quotes it.
  const std::pair<std::string, std::string> cases[] = {
      {"", "builder error"},
      {"not an address", "builder error"},
      {"/files/feed_edge_cases.json", "builder error"},
      {"127.0.0.1/x", "builder error"},
      {"file://" + fixture, "builder error for url (file://" + fixture + ")"},
      {"file://localhost" + fixture, "builder error for url (file://localhost" + fixture + ")"},
      {ftp, "builder error for url (" + ftp + ")"},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(error_of(http_get_all(address, normal())), expected) << address;
  }
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  // Ten hops are the limit: the tenth still arrives at a 200, the eleventh fails. The error names
  // the address first requested, not the hop where following stopped.
  auto ten = http_get_all(url("/redirect/10"), normal());
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(error_of(http_get_all(url("/redirect/11"), normal())),
            "error following redirect for url (" + url("/redirect/11") + ")");
  EXPECT_EQ(error_of(http_get_all(url("/loop"), normal())),
            "error following redirect for url (" + url("/loop") + ")");
}

TEST_F(HttpClientTest, NeverFollowsARedirectToALocalFile) {
  const std::string fixture = std::string(TESSAVANE_FIXTURES_DIR) + "/rundown/feed_edge_cases.json";
  // The first address is plain http and is accepted, so the refusal has to come when the redirect
  // names a file. That is why the text is the redirect error and not the builder error.
  const std::string address = url("/to-file?path=" + fixture);
  EXPECT_EQ(error_of(http_get_all(address, normal())),
            "error following redirect for url (" + address + ")");
}

TEST_F(HttpClientTest, NoResponseIsASendingError) {
  // A port that was free a moment ago: nothing listens there.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes bind pick a free one. getsockname then
  // reads that port back, and closing the socket leaves it without a listener. The port is stored
  // in network byte order, hence the ntohs further down.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  EXPECT_EQ(error_of(http_get_all(refused, quick())),
            "error sending request for url (" + refused + ")");

  // Accepts the connection and never answers: the total timeout ends it.
  EXPECT_EQ(error_of(http_get_all(url("/hang"), quick())),
            "error sending request for url (" + url("/hang") + ")");
}

TEST_F(HttpClientTest, BrokenOrStalledBodyIsABodyError) {
  // In both cases the failure comes after the response has begun, so the text is the body error
  // without an address. The stalled one is ended by the total limit of 1.5 s.
  EXPECT_EQ(error_of(http_get_all(url("/broken/100000"), quick())),
            "request or response body error");
  EXPECT_EQ(error_of(http_get_all(url("/stall/1000"), quick())), "request or response body error");
}

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(http_status_text(404), "HTTP 404 Not Found");
  EXPECT_EQ(http_status_text(500), "HTTP 500 Internal Server Error");
  EXPECT_EQ(http_status_text(308), "HTTP 308 Permanent Redirect");
  // 599 has no standard phrase, so a fixed placeholder takes its place and the code stays
  // readable.
  EXPECT_EQ(http_status_text(599), "HTTP 599 <unknown status code>");
}

}  // namespace
}  // namespace tessavane
