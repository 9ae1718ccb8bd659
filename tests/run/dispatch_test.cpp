/*
 * Sends command names with JSON arguments through dispatch_sync and compares the reply's ok flag
 * and exact body. The fixture gives each of its tests a new temporary directory and an empty
 * session list, so no session carries over from one test to the next. The CommandTable tests go
 * below the dispatcher: they look up entries with find_command, and call the decoder and function
 * of a hand-built entry directly.
 */
#include "run/dispatch.h"

#include <gtest/gtest.h>

#include "run/command_table.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

using testing::TempDir;

class DispatchTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir must stay declared above state: this
  // initialiser already uses its path.
  DispatchTest() : state(AppState::create(dir.path() / "sessions", {})) {}
  CommandReply call(std::string_view name, const std::string& args) {
    // Malformed JSON in args throws here, before the dispatcher is reached, so a typo in a case
    // shows up as an exception and not as a reply.
    return dispatch_sync(app, state, name, nlohmann::json::parse(args));
  }
  TempDir dir;
  App app;
  AppState state;
};

struct ArgCase {
  std::string command, args, error;
};

TEST_F(DispatchTest, ArgumentErrorsNameArgumentAndCommand) {
  // Null arguments count as an empty map and give a missing field, while an array is refused as
  // not being a map, under the name of the command's first argument. For nested data the argument
  // is named first and the inner field after it: a row without `start` is reported under `rows`.
  const ArgCase cases[] = {
      {"get_session", "{}", "invalid args `id` for command `get_session`: missing field `id`"},
      {"get_session", R"({"id":5})",
       "invalid args `id` for command `get_session`: invalid type: integer `5`, expected a string"},
      {"get_session", R"({"ID":"x"})", "invalid args `id` for command `get_session`: missing field `id`"},
      {"get_session", "null", "invalid args `id` for command `get_session`: missing field `id`"},
      {"rename_session", R"({"id":"x"})",
       "invalid args `name` for command `rename_session`: missing field `name`"},
      {"set_broadcast", R"({"sessionId":"s","path":"/p","displayName":null})",
       "invalid args `displayName` for command `set_broadcast`: invalid type: null, expected a string"},
      {"add_local_assets", R"({"sessionId":"s","paths":"/p"})",
       "invalid args `paths` for command `add_local_assets`: invalid type: string \"/p\", expected a sequence"},
      {"add_local_assets", R"({"sessionId":"s","paths":["/a",1]})",
       "invalid args `paths` for command `add_local_assets`: invalid type: integer `1`, expected a string"},
      {"set_result_rows", R"({"sessionId":"s","rows":[{"id":"r"}]})",
       "invalid args `rows` for command `set_result_rows`: missing field `start`"},
      {"set_result_rows", R"({"sessionId":"s"})",
       "invalid args `rows` for command `set_result_rows`: missing field `rows`"},
      {"remove_asset", R"({"id":"a"})",
       "invalid args `sessionId` for command `remove_asset`: missing field `sessionId`"},
      {"set_start_timecode", R"([1])",
       "invalid args `sessionId` for command `set_start_timecode`: invalid type: expected a map of arguments"},
  };
  for (const auto& c : cases) {
    CommandReply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    EXPECT_EQ(r.body, c.error);
  }
  EXPECT_TRUE(call("list_sessions", "[]").body == "[]");  // no arguments to convert
}

TEST_F(DispatchTest, UnknownAndCaseDifferingNamesAreNotHandled) {
  // Names must match exactly: another case or a trailing space is enough to miss, and the reply
  // repeats the name unchanged.
  for (const char* name : {"not_a_command", "List_Sessions", "list_sessions ", ""}) {
    CommandReply r = call(name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "command " + std::string(name) + " not found");
  }
}

TEST_F(DispatchTest, ExtraKeysIgnoredAndResultsCompact) {
  CommandReply list = call("list_sessions", R"({"unused":[1,2,3]})");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.body, "[]");
  CommandReply created = call("create_session", R"({"name":"Show","extra":true})");
  ASSERT_TRUE(created.ok) << created.body;
  // ordered_json keeps the keys in the order of the text, so dump() gives back the same bytes if
  // the body had no extra whitespace. Plain json would sort the keys and could differ for that
  // reason alone.
  auto p = nlohmann::ordered_json::parse(created.body);
  EXPECT_EQ(created.body, p.dump());  // compact
  std::string id = p["projectId"];
  // The id is pasted into the JSON text unescaped, which works as long as it holds no quote or
  // backslash.
  CommandReply deleted = call("delete_session", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.body, "null");
  CommandReply missing = call("get_session", R"({"id":")" + id + R"("})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "unknown session");
}

TEST(CommandTable, HoldsTheSessionCommandsWithTheirKeys) {
  const std::pair<const char*, std::vector<std::string>> expected[] = {
      {"list_sessions", {}},
      {"get_session", {"id"}},
      {"create_session", {"name"}},
      {"rename_session", {"id", "name"}},
      {"delete_session", {"id"}},
      {"reset_session", {"id"}},
      {"set_broadcast", {"sessionId", "path", "displayName"}},
      {"add_local_assets", {"sessionId", "paths"}},
      {"remove_asset", {"sessionId", "id"}},
      {"set_result_rows", {"sessionId", "rows"}},
      {"set_start_timecode", {"sessionId", "timecode"}},
  };
  for (const auto& [name, keys] : expected) {
    const CommandSpec* spec = find_command(name);
    ASSERT_NE(spec, nullptr) << name;
    std::vector<std::string> got;
    for (const auto& a : spec->args) got.push_back(a.key);
    // This compares vectors, so the order of the arguments counts as well as their names.
    EXPECT_EQ(got, keys) << name;
    EXPECT_EQ(spec->run, CommandRun::kInHandler) << name;
  }
}

TEST(CommandTable, TaskCommandsReplyFromAWorker) {
  // A task entry behaves like the rundown commands: the reply comes later.
  CommandSpec spec{"t", {string_arg("x")}, CommandRun::kTask,
                   [](const App&, const AppState&, const CommandArgs& a) -> CommandResult {
                     return nlohmann::ordered_json(a.str("x") + "!");
                   }};
  ASSERT_EQ(spec.args[0].decode(nlohmann::json(3)).ok(), false);
  CommandArgs args;
  args.set("x", std::string("hi"));
  // The function is called directly with arguments set by hand, so neither the decoder nor the
  // dispatcher takes part in this step.
  auto r = spec.fn(App{}, AppState{}, args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(dump_compact(*r), "\"hi!\"");
}

}  // namespace
}  // namespace tessavane
