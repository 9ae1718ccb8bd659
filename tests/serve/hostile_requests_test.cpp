// Hostile requests at the --serve door, through the built program: missing or
// wrong tokens, media paths that try to leave what the sessions name, and
// oversized headers and bodies. Each is refused and changes nothing.
//
// The window's media server registers the same handler (add_media_route in
// serve/media_files.h), so the media cases here cover its path check too;
// tests/serve/media_files_test.cpp runs that route on its own server.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::http_request;
using testing::HttpReply;
using testing::ServeProcess;
using testing::TempDir;

std::string escape(const std::string& s) {
  char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
  std::string out = e;
  curl_free(e);
  return out;
}

// Every file under `dir` with its content, to show that nothing changed.
std::vector<std::string> snapshot(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().string();
    if (e.is_regular_file() && !e.is_symlink()) line += "=" + testing::read_file(e.path());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class HostileRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    media = dir.path() / "media";
    fs::create_directories(media / "sub");
    testing::write_file(media / "broadcast.mp4", "0123456789");
    testing::write_file(media / "clip.mp4", "clip");
    testing::write_file(dir.path() / "secret.txt", "secret");
    fs::create_symlink(dir.path() / "secret.txt", media / "escape.mp4");
    server = std::make_unique<ServeProcess>(dir.path() / "data");
    HttpReply created = server->invoke("create_session", R"({"name":"s"})");
    ASSERT_EQ(created.status, 200);
    id = nlohmann::json::parse(created.body)["projectId"].get<std::string>();
    nlohmann::json broadcast = {{"sessionId", id},
                                {"path", (media / "broadcast.mp4").string()},
                                {"displayName", "broadcast.mp4"}};
    ASSERT_EQ(server->invoke("set_broadcast", broadcast.dump()).status, 200);
    // A directory named as an asset is still never served.
    nlohmann::json assets = {{"sessionId", id},
                             {"paths", {(media / "clip.mp4").string(), (media / "sub").string()}}};
    ASSERT_EQ(server->invoke("add_local_assets", assets.dump()).status, 200);
  }

  std::string media_url(const std::string& path) const {
    return server->base() + "/media?path=" + escape(path);
  }
  std::vector<std::string> bearer() const { return {"Authorization: Bearer " + server->token()}; }

  TempDir dir;
  fs::path media;
  std::unique_ptr<ServeProcess> server;
  std::string id;
};

TEST_F(HostileRequests, MediaNeedsTheTokenInOneOfItsForms) {
  const std::string named = (media / "broadcast.mp4").string();
  const std::string t = server->token();
  const std::string wrong(64, 'f');
  struct Case {
    std::string url;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {media_url(named), {}, 401},
      {media_url(named) + "&token=" + wrong, {}, 401},
      {media_url(named), {"Authorization: Bearer " + wrong}, 401},
      {media_url(named), {"Cookie: tessavane_token=" + wrong}, 401},
      {media_url(named), {"Cookie: tessavane_token=" + t.substr(0, 63)}, 401},
      {server->base() + "/" + wrong + "/media?path=" + escape(named), {}, 401},
      {media_url(named) + "&token=" + t, {}, 200},
      {media_url(named), {"Authorization: Bearer " + t}, 200},
      {media_url(named), {"Cookie: tessavane_token=" + t}, 200},
      {server->base() + "/" + t + "/media?path=" + escape(named), {}, 200},
  };
  for (const auto& c : cases) {
    HttpReply r = http_request("GET", c.url, "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.url << (c.headers.empty() ? "" : " " + c.headers[0]);
    if (c.status == 200) EXPECT_EQ(r.body, "0123456789");
    else EXPECT_EQ(r.body.find("0123456789"), std::string::npos);
  }
}

TEST_F(HostileRequests, MediaPathsOutsideWhatSessionsNameAreRefusedAndChangeNothing) {
  const auto before = snapshot(dir.path());
  const std::string sessions_before = server->invoke("list_sessions", "{}").body;
  const std::string base = server->base();
  const std::string secret = (dir.path() / "secret.txt").string();
  const std::vector<std::string> urls = {
      media_url((media / ".." / "secret.txt").string()),
      media_url((media / "sub" / ".." / ".." / "secret.txt").string()),
      media_url((media / "escape.mp4").string()),  // symlink out of the named files
      media_url((media / "sub").string()),         // a directory a session names
      media_url(media.string()),                   // a directory
      media_url(secret),
      media_url("../secret.txt"),
      media_url(""),
      base + "/media?path=" + escape(escape(secret)),         // encoded twice
      base + "/media?path=%2E%2E%2Fsecret.txt",                // encoded "../"
      base + "/media?path=" + escape(media.string()) + "%2F..%2Fsecret.txt",
      base + "/media/..%2F..%2Fsecret.txt?path=" + escape(secret),
      base + "/media%2F..%2Fsecret.txt",
      base + "/%2e%2e/media?path=" + escape(secret),
      base + "/media?path=" + escape(secret + std::string("\0.mp4", 5)),
  };
  for (const auto& u : urls) {
    HttpReply r = http_request("GET", u, "", bearer());
    EXPECT_TRUE(r.status == 404 || r.status == 400) << u << ": " << r.status;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << u;
  }
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_EQ(server->invoke("list_sessions", "{}").body, sessions_before);
}

TEST_F(HostileRequests, OversizedHeadersAndBodiesAreRefusedAndTheServerGoesOn) {
  const std::string sessions_before = server->invoke("list_sessions", "{}").body;
  // A header far beyond any real client's: refused (or the connection is
  // dropped), never answered with content.
  std::vector<std::string> headers = bearer();
  headers.push_back("X-Filler: " + std::string(1 << 20, 'a'));
  HttpReply big_header = http_request("POST", server->base() + "/invoke/list_sessions", "{}", headers);
  EXPECT_NE(big_header.status, 200);
  std::vector<std::string> many = bearer();
  for (int i = 0; i < 20000; ++i) many.push_back("X-H" + std::to_string(i) + ": v");
  HttpReply many_headers = http_request("POST", server->base() + "/invoke/list_sessions", "{}", many);
  EXPECT_NE(many_headers.status, 200);

  // A body over the limit is refused before it is read, on any route.
  std::vector<std::string> declared = bearer();
  declared.push_back("Expect: 100-continue");
  nlohmann::json args = {{"name", std::string((64u << 20) + 1, 'x')}};
  EXPECT_EQ(http_request("POST", server->base() + "/invoke/create_session", args.dump(), declared, 30000).status, 413);
  // Chunked bodies have no declared length.
  std::vector<std::string> chunked = bearer();
  chunked.push_back("Transfer-Encoding: chunked");
  EXPECT_EQ(http_request("POST", server->base() + "/invoke/create_session", R"({"name":"c"})", chunked).status, 411);

  EXPECT_EQ(server->invoke("list_sessions", "{}").body, sessions_before);
  EXPECT_EQ(server->invoke("get_session", nlohmann::json{{"id", id}}.dump()).status, 200);
}

}  // namespace
}  // namespace tessavane
