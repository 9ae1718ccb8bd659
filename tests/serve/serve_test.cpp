// The --serve HTTP interface, through the built program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

using testing::http_request;
using testing::HttpReply;
using testing::ServeProcess;
using testing::TempDir;

// Passing 0 to rfind allows a match at position 0 only, so this is a case-sensitive "starts with"
// test on the whole header line: "Set-Cookie" finds the header whatever its value, and a longer
// prefix pins the value too.
bool has_header(const HttpReply& r, const std::string& prefix) {
  for (const auto& h : r.headers) {
    if (h.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(Serve, PrintsOneUrlLineAndStopsCleanlyOnSignals) {
  // A signalled server is gone, so each signal gets its own process and data directory.
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    ServeProcess server(dir.path() / "data");
    // regex_match has to consume the whole string, so text before or after the URL fails. The
    // token must be exactly 64 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(server.url(),
                                 std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64})")));
    server.signal(sig);
    int status = server.wait();
    // WEXITSTATUS has a meaning only after a normal exit. A server killed by the signal itself
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(server.stderr_text(), "");
  }
}

TEST(Serve, RequestsWithoutTheTokenAre401) {
  TempDir dir;
  ServeProcess server(dir.path() / "data");
  // As long as a real token, so a refusal cannot be put down to length alone.
  const std::string wrong(64, '0');
  // The Basic entry carries the right token under the wrong scheme; the last entry puts a token
  // into the path, which is not a place the server looks.
  const std::vector<std::pair<std::string, std::vector<std::string>>> attempts = {
      {"/invoke/list_sessions", {}},
      {"/invoke/list_sessions?token=" + wrong, {}},
      {"/invoke/list_sessions", {"Authorization: Bearer " + wrong}},
      {"/invoke/list_sessions", {"Authorization: Basic " + server.token()}},
      {"/invoke/list_sessions", {"Cookie: tessavane_token=" + wrong}},
      {"/" + wrong + "/invoke/list_sessions", {}},
  };
  for (const auto& [path, headers] : attempts) {
    HttpReply r = http_request("POST", server.base() + path, "{}", headers);
    EXPECT_EQ(r.status, 401) << path;
  }
  // "/nothing" answers 401 too, so without a token a caller cannot tell which paths exist.
  for (const char* path : {"/", "/app.js", "/events", "/nothing"}) {
    EXPECT_EQ(http_request("GET", server.base() + path).status, 401) << path;
  }
  // A token-less request never reaches a command.
  EXPECT_EQ(http_request("POST", server.base() + "/invoke/create_session", R"({"name":"x"})").status, 401);
  // A session stored before the 401 was sent would show up in this list.
  EXPECT_EQ(server.invoke("list_sessions", "{}").body, "[]");
}

TEST(Serve, EveryTokenFormIsAccepted) {
  TempDir dir;
  ServeProcess server(dir.path() / "data");
  const std::string t = server.token();
  EXPECT_EQ(http_request("POST", server.base() + "/invoke/list_sessions?token=" + t, "").status, 200);
  EXPECT_EQ(http_request("POST", server.base() + "/invoke/list_sessions", "", {"Authorization: Bearer " + t}).status, 200);
  // The token is the second cookie, so the server has to look past "a=b".
  EXPECT_EQ(http_request("POST", server.base() + "/invoke/list_sessions", "", {"Cookie: a=b; tessavane_token=" + t}).status, 200);

  HttpReply page = http_request("GET", server.url());
  EXPECT_TRUE(page.status == 200 || page.status == 404) << page.status;  // 404 until the interface is bundled
  // The cookie is expected with either status above, so opening the printed URL is enough to
  // authorise later requests.
  EXPECT_TRUE(has_header(page, "Set-Cookie: tessavane_token=" + t + "; Path=/; HttpOnly; SameSite=Strict"));
  HttpReply with_cookie = http_request("GET", server.base() + "/", "", {"Cookie: tessavane_token=" + t});
  // A request that already authenticates by cookie is not sent a new one.
  EXPECT_FALSE(has_header(with_cookie, "Set-Cookie"));
}

TEST(Serve, CommandsAnswerResultsOrErrorTexts) {
  TempDir dir;
  ServeProcess server(dir.path() / "data");
  HttpReply created = server.invoke("create_session", R"({"name":"Evening news"})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_TRUE(has_header(created, "Content-Type: application/json"));
  auto p = nlohmann::ordered_json::parse(created.body);
  // ordered_json keeps the keys in the order received, so dump() equals the body only if the
  // server writes compact JSON; plain json would sort the keys.
  EXPECT_EQ(p.dump(), created.body);
  const std::string id = p["projectId"];

  HttpReply rows = server.invoke(
      "set_result_rows",
      R"({"sessionId":")" + id +
          R"(","rows":[{"id":"row-1","start":"00:00:01:00","end":"00:00:02:00","reference":"r","description":"d","type":"video"}]})");
  ASSERT_EQ(rows.status, 200) << rows.body;
  // The row was sent without a rightholder, and the reply fills it in as an empty string.
  EXPECT_NE(rows.body.find(R"("rightholder":"")"), std::string::npos);

  struct Case {
    std::string command, args;
    long status;
    std::string body;
  };
  // Error bodies are themselves JSON strings, hence the inner quotes. A known command with bad
  // arguments gives 400 and an unknown name 404, with case significant. The truncated {"id": is
  // six characters long, which gives column 6. Deleting an unknown session still succeeds with
  // null.
  const Case cases[] = {
      {"get_session", R"({"id":"nope"})", 400, R"("unknown session")"},
      {"get_session", "{}", 400, R"("invalid args `id` for command `get_session`: missing field `id`")"},
      {"get_session", "{\"id\":", 400, R"("EOF while parsing a value at line 1 column 6")"},
      {"not_a_command", "{}", 404, R"("command not_a_command not found")"},
      {"Get_Session", R"({"id":"x"})", 404, R"("command Get_Session not found")"},
      {"delete_session", R"({"id":"nope"})", 200, "null"},
      {"list_sessions", "", 200, "[" + created.body.substr(0, created.body.size() - 25) + "[{\"id\":\"row-1\"," },
  };
  for (const auto& c : cases) {
    HttpReply r = server.invoke(c.command, c.args);
    EXPECT_EQ(r.status, c.status) << c.command;
    if (c.command == "list_sessions") {
      EXPECT_EQ(r.body.rfind("[{\"version\":1,\"projectId\":\"" + id, 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, c.body) << c.command;
    }
  }
  // The token is valid here, so the status is about the method: commands answer to POST, not GET.
  EXPECT_EQ(http_request("GET", server.base() + "/invoke/list_sessions", "",
                         {"Authorization: Bearer " + server.token()})
                .status,
            405);
}

TEST(Serve, OversizedBodiesAre413) {
  TempDir dir;
  ServeProcess server(dir.path() / "data");
  // 64 << 20 is 67,108,864 bytes, and one more makes 67,108,865.
  std::string big((64u << 20) + 1, ' ');
  // With this header a client can hold the body back until the server agrees, so the refusal can
  // arrive before the upload.
  HttpReply r = server.invoke("list_sessions", big, 30000, {"Expect: 100-continue"});
  EXPECT_EQ(r.status, 413);
  // Refusing one body must leave the server able to answer the next request.
  EXPECT_EQ(server.invoke("list_sessions", "{}").status, 200);
}

TEST(Serve, StoredSessionsSurviveARestartAndUnreadableOnesAreReported) {
  TempDir dir;
  std::string id;
  {
    ServeProcess server(dir.path() / "data");
    auto r = server.invoke("create_session", R"({"name":"kept"})");
    id = nlohmann::json::parse(r.body)["projectId"];
    ASSERT_EQ(server.invoke("create_session", R"({"name":"broken"})").status, 200);
  }
  // Each call starts a new process on the same directory, so what it lists can only have come from
  // disk.
  auto list_body = [&] {
    ServeProcess server(dir.path() / "data");
    auto r = server.invoke("list_sessions", "{}");
    return std::make_pair(nlohmann::json::parse(r.body), server.stderr_text());
  };
  auto [list, err] = list_body();
  ASSERT_EQ(list.size(), 2u);
  // Sessions are listed in the order they were created, so the second one is "broken".
  std::string broken = list[1]["projectId"];
  // The text breaks off after 12 characters, the column named in the message below.
  testing::write_file(dir.path() / "data" / "sessions" / broken / "project.json", "{\"version\":1");
  auto [list2, err2] = list_body();
  ASSERT_EQ(list2.size(), 1u);
  EXPECT_EQ(list2[0]["projectId"], id);
  EXPECT_EQ(err2, "skipping unreadable session " + broken +
                      ": corrupt project.json: EOF while parsing an object at line 1 column 12\n");
}

}  // namespace
}  // namespace tessavane
