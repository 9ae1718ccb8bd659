/*
 * Runs the yd_ commands through the dispatcher against a loopback server, so real requests are
 * made without an outside service. The first test follows one session through a feed fetch, a
 * rejected import and a successful one. The second holds a fetch open and checks that another
 * command is answered meanwhile. Both call wait_for_tasks() before they finish, so that workers
 * have ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "run/dispatch.h"
#include "run/tasks.h"
#include "support/loopback_server.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(YarrowdeskDispatch, CommandsAnswerThroughTheBridge) {
  testing::LoopbackServer server;
  // The process id keeps parallel runs apart; the removal below clears what an earlier process
  // with the same id may have left.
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
  // The expected text is exactly 60 characters long, so the length and the literal must change
  // together.
  EXPECT_EQ(feed.body.substr(0, 60), R"([{"uid":"e1","title":"First","url":"http://h/e1"},{"uid":"",)");

  CommandReply episode = dispatch_sync(app, state, "yd_fetch_episode", {{"url", ""}});
  EXPECT_FALSE(episode.ok);
  EXPECT_EQ(episode.body, "builder error");

  json item = {{"uid", "u1"},        {"title", "T"},       {"mediatype", "audio"},
               {"proxyUrl", server.url("/bytes/64")}, {"extension", "wav"}};
  json missing = item;
  missing.erase("proxyUrl");
  // The complete item comes first, so this also shows that one bad item rejects the whole list
  // before the good one is imported.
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
  wait_for_tasks();  // the workers that fetched have ended, their thread-local state released
  fs::remove_all(root);
}

TEST(YarrowdeskDispatch, AFetchInProgressDoesNotBlockOtherCommands) {
  auto server = std::make_unique<testing::LoopbackServer>();
  AppState state = AppState::create(fs::temp_directory_path() / "tessavane-yd-unused", {});
  App app;
  // The callback holds its own shared references to both values. It writes the text before it sets
  // the flag, so a reader that sees true also sees the text.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  auto reply_text = std::make_shared<std::string>();
  dispatch(app, state, "yd_fetch_feed", {{"url", server->url("/hang")}},
           [replied, reply_text](CommandReply r) {
             *reply_text = r.body;
             replied->store(true);
           });
  CommandReply list = dispatch_sync(app, state, "list_sessions", json::object());
  EXPECT_TRUE(list.ok);
  EXPECT_EQ(list.body, "[]");
  EXPECT_FALSE(replied->load());

  // The URL is needed for the expected error, so it must be taken before the server object is
  // destroyed.
  const std::string hang = server->url("/hang");
  server.reset();  // the server goes away: the request ends without a response
  wait_for_tasks();
  EXPECT_TRUE(replied->load());
  EXPECT_EQ(*reply_text, "error sending request for url (" + hang + ")");
}

}  // namespace
}  // namespace tessavane
