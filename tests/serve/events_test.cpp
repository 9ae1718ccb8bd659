// The event stream of the HTTP transport, with the server run in-process so
// that the test can emit events itself.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "run/event_hub.h"
#include "serve/server.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

// Filled by on_data on the client thread. The test thread sets want_events before that thread
// starts and reads data only after joining it; the promise is the one signal between them while
// both run.
struct Stream {
  std::string data;
  std::size_t want_events = 0;
  std::promise<void> connected;
  bool connected_set = false;
};

// libcurl may cut the stream anywhere, so each call searches the whole text so far, not just the
// new piece. Returning anything but size * n makes libcurl end the transfer.
size_t on_data(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Stream*>(user);
  s->data.append(p, size * n);
  // The marker stays in data, so without the flag the next call would set the promise again, which
  // throws.
  if (!s->connected_set && s->data.find(": connected\n\n") != std::string::npos) {
    s->connected_set = true;
    s->connected.set_value();
  }
  std::size_t events = 0;
  for (std::size_t pos = 0; (pos = s->data.find("event: ", pos)) != std::string::npos; ++pos) ++events;
  // The 40th "event: " can arrive before its data line is complete, so the text must also end in a
  // blank line.
  return events >= s->want_events && s->data.size() >= 2 &&
                 s->data.compare(s->data.size() - 2, 2, "\n\n") == 0 && events > 0
             ? 0  // enough: end the transfer
             : size * n;
}

TEST(ServeEvents, EveryEventReachesTheStreamInEmissionOrder) {
  testing::TempDir dir;
  auto hub = std::make_shared<EventHub>();
  auto recorder = std::make_shared<EventRecorder>();
  // Subscribed before any event is emitted, the recorder holds the full order that the stream is
  // compared with.
  hub->subscribe([recorder](const std::string& n, const nlohmann::json& p) { recorder->emit(n, p); });
  App app;
  app.events = hub;
  AppState state = AppState::create(dir.path(), {});

  std::promise<std::pair<std::string, std::function<void()>>> started;
  std::thread server([&] {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    ServeOptions options;
    options.on_started = [&](const std::string& url, std::function<void()> stop) {
      started.set_value({url, stop});
    };
    std::ostringstream out, err;
    run_serve(app, state, *hub, options, out, err);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  });
  auto [url, stop] = started.get_future().get();
  // A URL of the form BASE/?token=abc is split into BASE and abc.
  std::string base = url.substr(0, url.find("/?token="));
  std::string token = url.substr(url.find("=") + 1);

  Stream stream;
  stream.want_events = 40;
  auto connected = stream.connected.get_future();
  std::thread client([&] {
    CURL* c = curl_easy_init();
    std::string events_url = base + "/events?token=" + token;
    curl_easy_setopt(c, CURLOPT_URL, events_url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The result is not checked because a transfer ended by on_data counts as a write error. If
    // events are missing, the timeout ends it and the comparison below fails.
    curl_easy_perform(c);
    curl_easy_cleanup(c);
  });
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Two emitting threads; the hub decides one order that every listener sees.
  auto emit_some = [&](const std::string& name) {
    // Two threads with 20 events each make the 40 that want_events waits for.
    for (int i = 0; i < 20; ++i) hub->emit(name, nlohmann::json{{"n", i}, {"a", "x\ny"}});
  };
  std::thread t1(emit_some, "queue://state");
  std::thread t2(emit_some, "scan://event");
  t1.join();
  t2.join();
  client.join();
  stop();
  server.join();

  std::string expected = ": connected\n\n";
  // The two threads interleave differently on each run, so the expected text is built from the
  // recorded order.
  for (const auto& [name, payload] : recorder->events()) {
    expected += "event: " + name + "\ndata: " + payload.dump() + "\n\n";
  }
  EXPECT_EQ(stream.data, expected);
  // json sorts its keys, so "a" precedes "n", and the newline in the value stays escaped on one
  // data line.
  EXPECT_NE(expected.find(R"(data: {"a":"x\ny","n":0})"), std::string::npos);
}

}  // namespace
}  // namespace tessavane
