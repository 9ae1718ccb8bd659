/*
 * Drives a PageBridge between a host and a dispatcher that only record, so that a test can step
 * through the traffic by hand. Commands sent through on_message land in calls, while replies and
 * event scripts wait in the host's posted queue until run_ui runs them. A test therefore calls
 * run_ui before it looks for a reply or a script, and sends "__ready" before it expects scripts.
 * parse_dialog_request and event_script are tested directly, and the report test also writes a
 * real file.
 */
#include "bridge/page_bridge.h"

#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

using nlohmann::json;

class FakeHost : public ShellHost {
 public:
  // The lock covers posted alone, because one test emits from worker threads. The other recorders
  // have no lock and rely on being touched from the test thread only.
  void post_to_ui(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex);
    posted.push_back(std::move(fn));
  }
  void run_script(const std::string& script) override { scripts.push_back(script); }
  // Keeps the callback instead of answering, so the test plays the operator by calling dialog_done
  // when it likes. A second dialog overwrites the first callback.
  void open_dialog(const OpenDialogRequest& request, DialogDoneFn done) override {
    dialogs.push_back(request);
    dialog_done = std::move(done);
  }
  void save_dialog(const SaveDialogRequest& request, SaveDoneFn done) override {
    saves.push_back(request);
    save_done = std::move(done);
  }
  std::string media_base() const override { return "http://127.0.0.1:1/tok/media"; }

  // Runs everything posted so far, and whatever that posts in turn.
  void run_ui() {
    // The function is moved out and called after the inner scope has dropped the lock. It may call
    // post_to_ui itself, which takes the same non-recursive mutex and would deadlock otherwise.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (posted.empty()) return;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> scripts;
  std::vector<OpenDialogRequest> dialogs;
  DialogDoneFn dialog_done;
  std::vector<SaveDialogRequest> saves;
  SaveDoneFn save_done;
};

// A command as the dispatcher got it. The reply is kept so that the test chooses when to answer,
// even after detach().
struct Call {
  std::string name;
  json args;
  ReplyFn reply;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest()
      : bridge(host, [this](std::string_view name, const json& args, ReplyFn reply) {
          calls.push_back(Call{std::string(name), args, std::move(reply)});
        }) {}

  // Sends a message; returns the slot the reply lands in.
  std::shared_ptr<std::optional<CommandReply>> send(const json& message) {
    // The slot is shared with the callback, which may run long after send() has returned. An empty
    // optional means that no reply has come yet.
    auto slot = std::make_shared<std::optional<CommandReply>>();
    bridge.on_message(message, [slot](CommandReply r) { *slot = std::move(r); });
    return slot;
  }

  void emit(const std::string& name, int n) { bridge.event_sink()->emit(name, json{{"n", n}}); }

  // Declaration order matters: the bridge refers to host and its dispatcher writes to calls, so
  // both must be built before it and destroyed after it.
  FakeHost host;
  std::vector<Call> calls;
  PageBridge bridge;
};

TEST_F(PageBridgeTest, EventsBeforeReadyAreKeptAndDeliveredInOrder) {
  emit("queue://state", 1);
  emit("scan://event", 2);
  host.run_ui();
  EXPECT_TRUE(host.scripts.empty());

  auto ready = send(json{{"cmd", "__ready"}, {"args", json::object()}});
  // Emitted after "__ready" but before the UI queue runs, so the two events held back must still
  // be placed ahead of this one.
  emit("queue://state", 3);
  host.run_ui();
  ASSERT_TRUE(ready->has_value());
  EXPECT_TRUE((*ready)->ok);
  EXPECT_EQ((*ready)->body, "null");
  ASSERT_EQ(host.scripts.size(), 3u);
  EXPECT_NE(host.scripts[0].find(R"("queue://state",{"n":1})"), std::string::npos);
  EXPECT_NE(host.scripts[1].find(R"("scan://event",{"n":2})"), std::string::npos);
  EXPECT_NE(host.scripts[2].find(R"({"n":3})"), std::string::npos);
}

TEST_F(PageBridgeTest, PageReloadBuffersAgainUntilNextReady) {
  send(json{{"cmd", "__ready"}});
  host.run_ui();
  // A reset takes back the earlier "__ready": the next event is held again, and the single script
  // at the end shows that it is delivered once.
  bridge.on_page_reset();
  emit("queue://state", 1);
  host.run_ui();
  EXPECT_TRUE(host.scripts.empty());
  send(json{{"cmd", "__ready"}});
  host.run_ui();
  EXPECT_EQ(host.scripts.size(), 1u);
}

TEST_F(PageBridgeTest, EventsFromManyThreadsAllArriveInPerThreadOrder) {
  send(json{{"cmd", "__ready"}});
  host.run_ui();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) emit("t" + std::to_string(t), i);
    });
  }
  for (auto& th : threads) th.join();
  host.run_ui();
  ASSERT_EQ(host.scripts.size(), 800u);
  // Starting at -1 makes 0 the first number accepted. Each later one must be exactly one higher,
  // so a lost, doubled or swapped event fails, while the threads may interleave freely.
  std::vector<int> last(4, -1);
  for (const auto& s : host.scripts) {
    // For a script holding "t2",{"n":17} the search finds the quote before t, and two characters
    // on is '2', giving thread 2. Four characters past the start of "n": the number begins, and
    // stoi stops at the brace, giving 17.
    int t = s[s.find("\"t") + 2] - '0';
    int n = std::stoi(s.substr(s.find("\"n\":") + 4));
    EXPECT_EQ(n, last[t] + 1);
    last[t] = n;
  }
}

TEST_F(PageBridgeTest, CommandsGoToTheDispatcherAndRepliesComeLaterOnTheUiQueue) {
  auto reply = send(json{{"cmd", "get_session"}, {"args", {{"id", "x"}}}});
  // The dispatcher has been called by the time on_message returns, so no run_ui is needed here,
  // unlike for the reply.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "get_session");
  EXPECT_EQ(calls[0].args, (json{{"id", "x"}}));

  calls[0].reply(CommandReply{false, "unknown session"});
  EXPECT_FALSE(reply->has_value()) << "the reply must wait for the UI thread";
  host.run_ui();
  ASSERT_TRUE(reply->has_value());
  EXPECT_FALSE((*reply)->ok);
  EXPECT_EQ((*reply)->body, "unknown session");
}

TEST_F(PageBridgeTest, AnEventEmittedBeforeAReplyReachesThePageFirst) {
  std::vector<std::string> order;
  send(json{{"cmd", "__ready"}});
  host.run_ui();
  // The callback notes how many scripts had run when the reply arrived. "reply:1" means the event
  // went first; "reply:0" would mean the reply overtook it.
  bridge.on_message(json{{"cmd", "enqueue_scan"}, {"args", {{"ids", json::array()}}}},
                    [&](CommandReply) { order.push_back("reply:" + std::to_string(host.scripts.size())); });
  emit("queue://state", 1);
  calls.at(0).reply(CommandReply{true, "null"});
  host.run_ui();
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0], "reply:1");
}

TEST_F(PageBridgeTest, MissingArgsBecomeAnEmptyObjectAndShellNamesStayOutOfTheDispatcher) {
  send(json{{"cmd", "list_sessions"}});
  send(json{{"cmd", "__media_base"}, {"args", json::object()}});
  send(json{{"cmd", "__ready"}});
  // Only list_sessions got through; the bridge answered "__media_base" and "__ready" itself.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, json::object());

  // An unknown "__" name is just an unknown command for the dispatcher.
  send(json{{"cmd", "__nope"}});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].name, "__nope");
}

TEST_F(PageBridgeTest, MediaBaseIsAJsonString) {
  auto reply = send(json{{"cmd", "__media_base"}});
  host.run_ui();
  ASSERT_TRUE(reply->has_value());
  EXPECT_TRUE((*reply)->ok);
  // The body is JSON text, so the string keeps its quotes.
  EXPECT_EQ((*reply)->body, R"("http://127.0.0.1:1/tok/media")");
}

TEST_F(PageBridgeTest, MalformedMessagesAreRefused) {
  // Three values that are not objects, one object without "cmd", and one whose "cmd" is not a
  // string.
  for (const json& m : {json(nullptr), json("list_sessions"), json::array(), json{{"args", 1}},
                        json{{"cmd", 5}}}) {
    auto reply = send(m);
    host.run_ui();
    ASSERT_TRUE(reply->has_value()) << m;
    EXPECT_FALSE((*reply)->ok) << m;
    EXPECT_EQ((*reply)->body, "invalid message");
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageBridgeTest, DialogAnswersNullWhenCancelledAndAPathListOtherwise) {
  // The flat form: filterName and extensions together make up a single filter.
  auto cancelled = send(json{{"cmd", "__dialog_open"},
                             {"args", {{"multiple", false}, {"filterName", "Video"},
                                       {"extensions", {"mp4", "mov"}}}}});
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_FALSE(host.dialogs[0].multiple);
  ASSERT_EQ(host.dialogs[0].filters.size(), 1u);
  EXPECT_EQ(host.dialogs[0].filters[0].name, "Video");
  EXPECT_EQ(host.dialogs[0].filters[0].extensions, (std::vector<std::string>{"mp4", "mov"}));
  host.dialog_done(std::nullopt);
  host.run_ui();
  EXPECT_EQ((*cancelled)->body, "null");

  // The other command name opens the same dialog, here with a list of filters. The quotes in the
  // second path check that the reply is escaped properly.
  auto chosen = send(json{{"cmd", "__open_dialog"},
                          {"args", {{"multiple", true},
                                    {"filters", {{{"name", "Media"}, {"extensions", {"jpg"}}}}}}}});
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_TRUE(host.dialogs[1].multiple);
  EXPECT_EQ(host.dialogs[1].filters.at(0).name, "Media");
  host.dialog_done(std::vector<std::string>{"/a/b.jpg", "/c/\"d\".jpg"});
  host.run_ui();
  EXPECT_TRUE((*chosen)->ok);
  EXPECT_EQ(json::parse((*chosen)->body), (json{"/a/b.jpg", "/c/\"d\".jpg"}));
}

TEST(ParseDialogRequest, AcceptsPlainExtensionsAndRefusesPatterns) {
  // One bad value refuses the whole request. An extension must be a plain name, with a leading dot
  // allowed, so "*", "mp4/../x" and "" fail. A filter may lack extensions, as "B" does, but each
  // entry of filters must be an object.
  struct Case {
    json args;
    bool ok;
  } cases[] = {
      {json::object(), true},
      {{{"multiple", true}, {"filterName", "Media"}, {"extensions", {"mp4", ".MOV"}}}, true},
      {{{"multiple", "yes"}}, false},
      {{{"filterName", 3}}, false},
      {{{"extensions", "mp4"}}, false},
      {{{"extensions", {1}}}, false},
      {{{"extensions", {"*"}}}, false},
      {{{"extensions", {"mp4/../x"}}}, false},
      {{{"extensions", {""}}}, false},
      {json::array(), false},
      {{{"filters", {{{"name", "Video"}, {"extensions", {"mp4"}}}}}}, true},
      {{{"filters", {{{"name", "A"}, {"extensions", {"a"}}}, {{"name", "B"}}}}}, true},
      {{{"filters", {"mp4"}}}, false},
      {{{"filters", {{{"name", 1}}}}}, false},
      {{{"filters", {{{"extensions", {"*.*"}}}}}}, false},
      {{{"filters", "Video"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dialog_request(c.args).has_value(), c.ok) << c.args;
  }
  // The leading dot is dropped and the case is kept.
  EXPECT_EQ(parse_dialog_request(json{{"extensions", {".MOV"}}})->filters.at(0).extensions[0], "MOV");
  EXPECT_TRUE(parse_dialog_request(json::object())->filters.empty());
}

TEST_F(PageBridgeTest, DropsBecomeAWindowDropEvent) {
  send(json{{"cmd", "__ready"}});
  host.run_ui();
  bridge.on_drop({"/x/a b.mp4", "/y/c.png"});
  host.run_ui();
  ASSERT_EQ(host.scripts.size(), 1u);
  // Matches name and payload as one piece of text, which fixes the order of the paths as well.
  EXPECT_NE(host.scripts[0].find(R"("window://drop",{"paths":["/x/a b.mp4","/y/c.png"]})"),
            std::string::npos);
}

TEST_F(PageBridgeTest, NothingReachesTheHostAfterDetach) {
  auto reply = send(json{{"cmd", "get_session"}, {"args", {{"id", "x"}}}});
  send(json{{"cmd", "__ready"}});
  host.run_ui();
  // A copy of the reply function outlives detach(), as it would in a command still at work.
  // Calling it then must neither reach the host nor fill the slot.
  auto late_reply = calls.at(0).reply;
  bridge.detach();
  emit("queue://state", 1);
  late_reply(CommandReply{true, "{}"});
  host.run_ui();
  EXPECT_TRUE(host.scripts.empty());
  EXPECT_FALSE(reply->has_value());
}

TEST(EventScript, IsAsciiAndKeepsTheTextIntact) {
  // U+2028 and é have to be escaped to pass the ASCII check below. The byte FF is not valid UTF-8
  // and comes back as U+FFFD, the bytes EF BF BD.
  json payload = {{"line", "</script>\u2028\"quote\" é"}, {"bad", std::string("a\xff")}};
  std::string s = event_script("scan://event", payload);
  for (unsigned char c : s) EXPECT_LT(c, 0x80);
  const std::string prefix = "window.__tessavane_event&&window.__tessavane_event(\"scan://event\",";
  ASSERT_EQ(s.rfind(prefix, 0), 0u);
  // Cuts off the prefix and the two characters that close the call, leaving just the payload to
  // parse.
  json back = json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 2));
  EXPECT_EQ(back["line"], payload["line"]);
  EXPECT_EQ(back["bad"], "a\xef\xbf\xbd");
}

// A report: rendered first (bad arguments fail before any dialog), then the
// save dialog; the file is written where the operator chose, or nothing when
// cancelled.
TEST_F(PageBridgeTest, SaveReportAsksWhereAndWritesTheFileThere) {
  testing::TempDir dir;
  json rows = json::array({{{"start", "10:00:01:00"}, {"end", "10:00:03:00"}, {"duration", 2},
                            {"reference", "ANP"}, {"description", "clip"}, {"type", "Video"},
                            {"rightholder", "NOS"}}});
  // An unknown format, missing rows, and a row that is not an object. Each must be answered
  // without a save dialog.
  struct Bad {
    json args;
    std::string error;
  } bad[] = {
      {{{"format", "pdf"}, {"fileName", "x"}, {"rows", rows}}, "invalid report options"},
      {{{"format", "csv"}, {"fileName", "x"}}, "invalid report options"},
      {{{"format", "csv"}, {"fileName", "x"}, {"rows", json::array({1})}},
       "invalid type: expected struct ReportRow"},
  };
  for (const Bad& b : bad) {
    auto reply = send({{"cmd", "__save_report"}, {"args", b.args}});
    host.run_ui();
    ASSERT_TRUE(*reply);
    EXPECT_FALSE((*reply)->ok);
    EXPECT_EQ((*reply)->body, b.error);
  }
  EXPECT_TRUE(host.saves.empty());

  auto saved = send({{"cmd", "__save_report"},
                     {"args", {{"format", "csv"}, {"fileName", "../x/Morning news.csv"}, {"rows", rows}}}});
  ASSERT_EQ(host.saves.size(), 1u);
  EXPECT_EQ(host.saves[0].title, "Save report");
  // The directories in "../x/Morning news.csv" are dropped, and ".csv" is not added twice.
  EXPECT_EQ(host.saves[0].file_name, "Morning news.csv");  // a plain name only
  EXPECT_EQ(host.saves[0].filter.extensions, std::vector<std::string>{"csv"});
  const std::string target = (dir.path() / "out.csv").string();
  host.save_done(target);
  host.run_ui();
  ASSERT_TRUE(*saved);
  EXPECT_TRUE((*saved)->ok);
  EXPECT_EQ((*saved)->body, json(target).dump());
  std::ifstream in(target, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file must equal the rendered CSV byte for byte, hence the binary read.
  EXPECT_EQ(text, report_csv(*report_rows_from_json(rows)));

  auto cancelled = send({{"cmd", "__save_report"}, {"args", {{"format", "xlsx"}, {"fileName", ""}, {"rows", rows}}}});
  ASSERT_EQ(host.saves.size(), 2u);
  // An empty name falls back to "report" plus the extension of the format.
  EXPECT_EQ(host.saves[1].file_name, "report.xlsx");
  host.save_done(std::nullopt);
  host.run_ui();
  ASSERT_TRUE(*cancelled);
  EXPECT_EQ((*cancelled)->body, "null");
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tessavane
