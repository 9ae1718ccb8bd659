// enqueue_scan through the loopback HTTP transport: a session made with the
// session commands is scanned by the fixture scanner, and GET /events
// delivers the queue and scan events in order.
#include <curl/curl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "run/event_hub.h"
#include "serve/server.h"
#include "support/pipeline_fixture.h"

namespace tessavane {
namespace {

// Deleters for unique_ptr, so that the libcurl handle and header list are released on every way
// out of a function.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl calls this once for each chunk, so the text is appended. Returning anything other than
// size * n would make libcurl abort the transfer.
size_t append_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// POST /invoke/<command> with a JSON body; returns the parsed answer.
nlohmann::json invoke(const std::string& base, const std::string& token, const std::string& command,
                      const nlohmann::json& args) {
  std::unique_ptr<CURL, CurlFree> c(curl_easy_init());
  std::string body = args.dump(), answer;
  std::unique_ptr<curl_slist, SlistFree> headers(
      curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str()));
  // libcurl copies the URL, so a temporary will do, but it keeps bare pointers to the header list
  // and the body. Both must live until the transfer has been performed.
  curl_easy_setopt(c.get(), CURLOPT_URL, (base + "/invoke/" + command).c_str());
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 20L);
  // EXPECT is used because ASSERT needs a function returning void. After a failed check the code
  // goes on to the parse, which throws if the answer is not JSON.
  EXPECT_EQ(curl_easy_perform(c.get()), CURLE_OK) << command;
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  EXPECT_EQ(status, 200) << command << ": " << answer;
  return nlohmann::json::parse(answer);
}

// The GET /events stream, read on a thread of its own.
class EventStream {
 public:
  // The token travels in the query string here and in a header in invoke. The lambda owns its copy
  // of the URL, so the thread does not depend on the caller's strings.
  EventStream(const std::string& base, const std::string& token)
      : thread_([this, url = base + "/events?token=" + token] { run(url); }) {}
  // Setting stop_ makes the next progress callback abort the endless transfer; without it join
  // would wait for the 60 s timeout. The join must come before the members used by the thread are
  // destroyed.
  ~EventStream() {
    stop_ = true;
    thread_.join();
  }

  // Waits (at most 20 s) until the stream's text contains `needle`.
  bool wait_for(const std::string& needle) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is tested before the first wait, so text that arrived earlier is found at
    // once.
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return text_.find(needle) != std::string::npos; });
  }

  // "name payload" for each event received.
  std::vector<std::string> events() {
    // An event's name comes on the line before its data, so name is carried from one line to the
    // next. Lines such as ": connected" match neither prefix and are passed over. A partly
    // received last line would be read as it stands, so callers first wait for the last event they
    // need.
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    std::istringstream in(text_);
    std::string line, name;
    while (std::getline(in, line)) {
      if (line.rfind("event: ", 0) == 0) name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) out.push_back(name + " " + line.substr(6));
    }
    return out;
  }

 private:
  // Runs on the stream's thread, hence the lock. It is static because libcurl takes a plain
  // function pointer; the object comes back through user.
  static size_t on_data(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<EventStream*>(user);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->text_.append(data, size * n);
    self->cv_.notify_all();
    return size * n;
  }
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<EventStream*>(user)->stop_ ? 1 : 0;  // non-zero aborts the transfer
  }

  void run(const std::string& url) {
    std::unique_ptr<CURL, CurlFree> c(curl_easy_init());
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, this);
    // libcurl calls the progress function only when NOPROGRESS is 0, and that function is the only
    // way to stop an idle stream early.
    curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 60L);
    // The result is ignored because a normal stop ends the transfer through an abort, which
    // libcurl reports as an error.
    curl_easy_perform(c.get());
  }

  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  // Declared last so that the flag, mutex, condition variable and text exist before the thread
  // starts using them.
  std::thread thread_;
};

TEST(QueueOverServe, EnqueueScanDeliversQueueAndScanEventsInOrder) {
  testing::PipelineEnv env;  // its binaries dir holds the fixture scanner
  auto hub = std::make_shared<EventHub>();
  // A copy of the fixture's App with its events sent to the hub that the server also gets, so they
  // reach GET /events.
  App app = env.app;
  app.events = hub;

  std::mutex mu;
  std::condition_variable cv;
  std::string url;
  std::function<void()> stop;
  ServeOptions options;
  // url and stop are set under mu because the server runs on another thread; the wait below ends
  // when url is no longer empty.
  options.on_started = [&](const std::string& u, std::function<void()> s) {
    std::lock_guard<std::mutex> lock(mu);
    url = u;
    stop = std::move(s);
    cv.notify_all();
  };
  std::ostringstream out, err;
  std::thread server([&] { run_serve(app, env.state, *hub, options, out, err); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !url.empty(); })) << err.str();
  }
  // A start URL of the form BASE/?token=T is split into BASE and T; "token=" is 6 characters long.
  const std::string base = url.substr(0, url.find("/?token="));
  const std::string token = url.substr(url.find("token=") + 6);

  std::string id;
  {
    // The inner scope closes the stream before the server is asked to stop. Nothing is enqueued
    // until ": connected" has arrived, since events sent earlier could be missed.
    EventStream stream(base, token);
    ASSERT_TRUE(stream.wait_for(": connected"));

    const auto script = env.root() / "scripts" / "serve.json";
    testing::write_text(script, nlohmann::json(testing::Steps{
        testing::out(R"({"type":"progress","percent":40,"status":"matching"})" "\n"),
        testing::out(R"({"type":"result","data":[{"asset":"still.jpg","type":"photo","start":"0:00:02","duration":4}]})" "\n"),
        testing::exit_with(0)}).dump());
    testing::write_text(env.root() / "still.jpg", "");
    id = invoke(base, token, "create_session", {{"name", "over serve"}})["projectId"];
    // The script file itself is set as the broadcast, which is how its steps reach the fixture
    // scanner. Broadcast and asset must both be in place before enqueue_scan, which silently drops
    // a session without them.
    invoke(base, token, "set_broadcast", {{"sessionId", id}, {"path", script.string()}, {"displayName", "serve.json"}});
    invoke(base, token, "add_local_assets", {{"sessionId", id}, {"paths", {(env.root() / "still.jpg").string()}}});
    EXPECT_EQ(invoke(base, token, "enqueue_scan", {{"ids", {id}}}), nullptr);

    const std::string last = R"(queue://state {"active":null,"done":[")" + id + R"("],"remaining":[],"total":1})";
    // The stream has the event name and payload on separate lines, so only the payload after the
    // 14-character name is searched for.
    ASSERT_TRUE(stream.wait_for(last.substr(14)));
    const std::string sid = R"("sessionId":")" + id + R"(")";
    // The payload keys are in alphabetical order, as nlohmann::json writes them, with sessionId
    // added; the script's own key order does not survive.
    EXPECT_EQ(stream.events(), (std::vector<std::string>{
        R"(queue://state {"active":null,"done":[],"remaining":[")" + id + R"("],"total":1})",
        R"(queue://state {"active":")" + id + R"(","done":[],"remaining":[],"total":1})",
        R"(scan://event {"percent":40,)" + sid + R"(,"status":"matching","type":"progress"})",
        R"(scan://event {"data":[{"asset":"still.jpg","duration":4,"start":"0:00:02","type":"photo"}],)" + sid +
            R"(,"type":"result"})",
        R"(scan://terminated {"code":0,)" + sid + "}",
        last,
    }));
  }
  nlohmann::json stored = invoke(base, token, "get_session", {{"id", id}});
  EXPECT_EQ(stored["status"], "done");
  EXPECT_EQ(stored["lastResult"][0]["duration"], 4);
  // run_serve returns only after stop is called, so the join must follow it.
  stop();
  server.join();
}

}  // namespace
}  // namespace tessavane
