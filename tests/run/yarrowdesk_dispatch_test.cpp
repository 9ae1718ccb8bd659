#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "run/dispatch.h"
#include "support/loopback_server.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(YarrowdeskDispatch, CommandsAnswerThroughTheBridge) {
  testing::LoopbackServer server;
  const fs::path root = fs::temp_directory_path() / ("tessavane-yd-dispatch-" + std::to_string(::getpid()));
  fs::remove_all(root);
  Project session;
  session.project_id = "9d3c1b2a-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
  session.name = "S";
  AppState state = AppState::create(root, {session});
  App app;

  CommandReply feed = dispatch_sync(app, state, "yd_fetch_feed",
                                    {{"url", server.url("/files/feed_edge_cases.json")}});
  ASSERT_TRUE(feed.ok) << feed.body;
  EXPECT_EQ(feed.body.substr(0, 60), R"([{"uid":"e1","title":"First","url":"http://h/e1"},{"uid":"",)");

  CommandReply episode = dispatch_sync(app, state, "yd_fetch_episode", {{"url", ""}});
  EXPECT_FALSE(episode.ok);
  EXPECT_EQ(episode.body, "builder error");

  json item = {{"uid", "u1"},        {"title", "T"},       {"mediatype", "audio"},
               {"proxyUrl", server.url("/bytes/64")}, {"extension", "wav"}};
  json missing = item;
  missing.erase("proxyUrl");
  CommandReply rejected = dispatch_sync(
      app, state, "yd_import",
      {{"sessionId", session.project_id}, {"episodeUid", "ep"}, {"items", {item, missing}}});
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.body, "invalid args `items` for command `yd_import`: missing field `proxyUrl`");
  EXPECT_FALSE(fs::exists(root / session.project_id));  // rejected before any step

  CommandReply imported = dispatch_sync(
      app, state, "yd_import",
      {{"sessionId", session.project_id}, {"episodeUid", "ep"}, {"items", {item}}});
  ASSERT_TRUE(imported.ok) << imported.body;
  json project = json::parse(imported.body);
  EXPECT_EQ(project["assets"][0]["status"], "ready");
  EXPECT_EQ(project["assets"][0]["yarrowdesk"], json({{"episodeUid", "ep"}, {"itemUid", "u1"}}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tessavane
