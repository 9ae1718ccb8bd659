/*
 * Checks turning a time text into milliseconds, naming a cached picture, and the HTTP route that
 * uses both. The first two run as plain function calls. The route tests build a clip, start a soup
 * server on a second thread and send it requests over loopback. The server thread publishes its
 * port through a promise, so no URL can be built before the server has tried to listen. Teardown
 * posts the quit to that thread's context and then joins it.
 */
#include "serve/frames.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_get.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Results are rounded to the nearest millisecond: "1.0004" is 1000.4 ms and gives 1000, "1.0005"
// gives 1001. The upper bound is inclusive: 360000 seconds passes, one millisecond more does not.
// Forms that strtod would accept, such as "1e3", " 1", "nan" and "0x10", must be refused.
TEST(FrameTime, PlainDecimalSecondsToMilliseconds) {
  struct Case {
    std::string text;
    std::optional<long long> ms;
  } cases[] = {
      {"0", 0},          {"12", 12000},        {"12.48", 12480}, {"1.0004", 1000},
      {"1.0005", 1001},  {".5", 500},          {"360000", 360000000},
      {"", std::nullopt}, {".", std::nullopt}, {"-1", std::nullopt},
      {"1e3", std::nullopt}, {" 1", std::nullopt}, {"1.2.3", std::nullopt},
      {"nan", std::nullopt}, {"360000.001", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_frame_time(c.text), c.ms) << c.text;
}

TEST(FrameCache, NameFollowsTimeAndFileVersion) {
  TempDir t;
  fs::path file = t.path() / "clip.mp4";
  std::ofstream(file) << "one";
  auto a = frame_cache_path(t.path() / "s1", file, 1000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->parent_path(), t.path() / "s1" / "frames");
  EXPECT_EQ(frame_cache_path(t.path() / "s1", file, 1000), a);
  EXPECT_NE(frame_cache_path(t.path() / "s1", file, 1040), a);
  // Opening the stream truncates the file, which grows from 3 to 16 bytes. The new length makes
  // the change visible even if both writes fall in the same tick of the file clock.
  std::ofstream(file) << "a longer content";
  EXPECT_NE(frame_cache_path(t.path() / "s1", file, 1000), a);
  EXPECT_EQ(frame_cache_path(t.path() / "s1", t.path() / "missing.mp4", 0), std::nullopt);
}

using Response = testing::HttpResponse;
using testing::url_escape;

Response fetch(const std::string& url, const char* method = nullptr) {
  return testing::http_get(url, nullptr, method, 30);
}

std::string escape(const std::string& s) { return url_escape(s); }

// The route on a loopback server in its own thread, with the system's
// FFmpeg and a two-second test clip named by session "s1" only.
class FrameRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, before the server thread exists, but TearDown still
    // runs.
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no " << kFfmpeg;
    clip = dir.path() / "clip.mp4";
    std::string make = std::string(kFfmpeg) +
                       " -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuv420p -y " +
                       clip.string();
    ASSERT_EQ(std::system(make.c_str()), 0);
    // A file that exists but that no session names, so its 404 below cannot come from a missing
    // file.
    std::ofstream(dir.path() / "other.mp4") << "x";
    Project s1;
    s1.project_id = "s1";
    s1.broadcast = Broadcast{clip.string(), "clip.mp4"};
    Project s2;
    s2.project_id = "s2";
    state = AppState::create(dir.path() / "sessions", {s1, s2});
    start_server();
  }
  void TearDown() override {
    // Still null when SetUp stopped early; joining a thread that was never started would throw.
    if (!context) return;
    // The quit is queued as a source and runs only once the loop is running. Called directly
    // before g_main_loop_run, it would be lost and the join would wait forever.
    g_main_context_invoke(
        context, [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    server_thread.join();
  }

  void start_server() {
    // The thread holds a reference to this local promise; ready.get() below keeps the frame alive
    // until the port is set.
    std::promise<int> port;
    auto ready = port.get_future();
    server_thread = std::thread([this, &port] {
      context = g_main_context_new();
      // Must come before the server listens, so that its sources attach to the context that this
      // thread's loop runs.
      g_main_context_push_thread_default(context);
      loop = g_main_loop_new(context, FALSE);
      SoupServer* server = soup_server_new(nullptr, nullptr);
      App with;
      with.binaries_dir = fs::path(kFfmpeg).parent_path();
      // This directory holds no ffmpeg. Both routes share one state, so a frame made through the
      // first can be found by the second.
      App without;
      without.binaries_dir = dir.path();
      add_frame_route(server, "/tok/media/frame", state, with);
      add_frame_route(server, "/tok/nothing/frame", state, without);
      soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
      GSList* uris = soup_server_get_uris(server);
      // Port 0 reports that listening did not work, so the waiting test thread is released either
      // way.
      port.set_value(uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0);
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      g_main_loop_run(loop);
      g_object_unref(server);
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    base = "http://127.0.0.1:" + std::to_string(ready.get());
  }

  std::string url(const std::string& session, const fs::path& file, const std::string& t,
                  const std::string& route = "/tok/media/frame") const {
    return base + route + "?session=" + session + "&path=" + escape(file.string()) + "&t=" + t;
  }

  static constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
  TempDir dir;
  fs::path clip;
  AppState state;
  std::thread server_thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::string base;
};

TEST_F(FrameRouteTest, MakesCachesAndServesOnlyTheSessionsFrames) {
  // Several at once: more than run side by side, so some wait their turn.
  std::vector<std::future<Response>> parallel;
  for (const char* t : {"0.5", "1", "1.5", "0.04"}) {
    // The async policy gives each request its own thread; a deferred one would run only at get(),
    // one after another.
    parallel.push_back(std::async(std::launch::async, [this, t] { return fetch(url("s1", clip, t)); }));
  }
  for (auto& f : parallel) {
    Response r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "image/jpeg");
    EXPECT_EQ(r.body.substr(0, 3), "\xFF\xD8\xFF");
  }
  Response first = fetch(url("s1", clip, "1"));
  ASSERT_EQ(first.status, 200);
  // Cached in the session's directory, one file per time; no temporary left.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "sessions" / "s1" / "frames")) {
    EXPECT_EQ(e.path().extension(), ".jpg");
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos);
    ++files;
  }
  // Four distinct times were asked for, and the repeated "1" must not add a fifth file.
  EXPECT_EQ(files, 4);
  // Different times give different pictures (the test source moves).
  EXPECT_NE(fetch(url("s1", clip, "0.04")).body, first.body);

  // The 503 case needs a time that was not fetched before: 0.2 has no cached picture, while 1
  // would be answered from the cache.
  struct Case {
    std::string url;
    long status;
  } refused[] = {
      {url("s2", clip, "1"), 404},                        // another session's file
      {url("nope", clip, "1"), 404},                      // no such session
      {url("s1", dir.path() / "other.mp4", "0"), 404},    // not named
      {url("s1", clip, "abc"), 404},
      {url("s1", clip, "-1"), 404},
      {url("s1", clip, "50"), 404},                       // past the end: no frame
      {base + "/tok/media/frame?session=s1&t=1", 404},
      {base + "/tok/media/frame/x?session=s1&path=" + escape(clip.string()) + "&t=1", 404},
      {url("s1", clip, "0.2", "/tok/nothing/frame"), 503},  // no FFmpeg
  };
  for (const auto& c : refused) EXPECT_EQ(fetch(c.url).status, c.status) << c.url;
  EXPECT_EQ(fetch(url("s1", clip, "1"), "POST").status, 405);
  // The cached frame (made above) is served even without FFmpeg.
  EXPECT_EQ(fetch(url("s1", clip, "1", "/tok/nothing/frame")).body, first.body);
}

}  // namespace
}  // namespace tessavane
