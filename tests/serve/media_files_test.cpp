/*
 * Checks which files the sessions open up to the media route, first by calling the path check
 * directly and then over HTTP. One fixture builds a directory of named files, unnamed files and
 * symlinks, with a session list that refers to some of them. The route fixture derives from it and
 * adds a soup server on its own thread, working on the same state. The server thread hands its
 * port back through a promise, and it is joined before the directory is removed.
 */
#include "serve/media_files.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_get.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;

class MediaFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Leftovers are removed
    // first, because create_symlink fails if the link already exists.
    root = fs::temp_directory_path() / ("media_files_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "named_dir" / "sub");
    write(root / "broadcast.mp4", "0123456789");
    write(root / "asset.png", "png!");
    // Exists but is named by no session; the word "secret" would show up in a reply that leaked
    // it.
    write(root / "other.mp4", "secret");
    fs::create_symlink(root / "other.mp4", root / "link_to_other.mp4");
    fs::create_symlink(root / "broadcast.mp4", root / "link_to_broadcast.mp4");
    // Here the session names the link itself, unlike the two links above, which no session
    // mentions.
    fs::create_symlink(root / "asset.png", root / "named_link.png");

    Project p;
    p.project_id = "s1";
    p.broadcast = Broadcast{(root / "broadcast.mp4").string(), "broadcast.mp4"};
    Asset a;
    a.local_path = (root / "asset.png").string();
    Asset b;
    b.local_path = (root / "named_dir").string();  // a directory is never served
    Asset c;
    c.local_path = (root / "named_link.png").string();
    Asset remote;  // no local path
    // The remote asset has an empty local path, which must not make an empty request path count as
    // named.
    p.assets = {a, b, c, remote};
    Project empty;
    // The order matters: the lookup has to get past the empty session, and the revocation test
    // removes "s1" with pop_back.
    state = AppState::create(root, {empty, p});
  }
  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  fs::path root;
  AppState state;
};

TEST_F(MediaFilesTest, OnlyFilesASessionNamesAreAllowed) {
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {"broadcast.mp4", true},
      {"asset.png", true},
      {"named_link.png", true},
      {"link_to_broadcast.mp4", true},     // resolves to a named file
      {"named_dir/../broadcast.mp4", true},  // same file, spelled differently
      {"other.mp4", false},
      {"link_to_other.mp4", false},
      {"named_dir", false},
      {"named_dir/sub/../../other.mp4", false},
      {"missing.mp4", false},
  };
  for (const auto& c : cases) {
    // Joining paths with / does not normalise them, so the ".." parts reach the check as written.
    EXPECT_EQ(session_names_file(state, root / c.path), c.allowed) << c.path;
  }
  EXPECT_FALSE(session_names_file(state, "broadcast.mp4")) << "relative paths are refused";
  EXPECT_FALSE(session_names_file(state, ""));
}

TEST_F(MediaFilesTest, ForgettingASessionRevokesItsFiles) {
  EXPECT_TRUE(session_names_file(state, root / "broadcast.mp4"));
  {
    // The block ends the lock before the next check. std::mutex is not recursive, so taking it
    // again on this thread while it is held would hang.
    std::lock_guard<std::mutex> lock(state.session_list->mutex);
    state.session_list->value.pop_back();
  }
  EXPECT_FALSE(session_names_file(state, root / "broadcast.mp4"));
}

TEST(RandomToken, Is32HexDigitsAndFresh) {
  std::string a = random_token(), b = random_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// ---- the HTTP route, on a loopback server running in its own thread ----

using Response = testing::HttpResponse;

Response get(const std::string& url, const char* range = nullptr, const char* method = nullptr) {
  return testing::http_get(url, range, method, 10);
}

std::string escape(const std::string& s) { return testing::url_escape(s); }

class MediaRouteTest : public MediaFilesTest {
 protected:
  void SetUp() override {
    // The files and the state must be ready before the server thread starts using them.
    MediaFilesTest::SetUp();
    std::promise<int> port;
    auto ready = port.get_future();
    server_thread = std::thread([this, &port] {
      context = g_main_context_new();
      // Done before the server listens, so that its sources attach to the context this thread's
      // loop runs.
      g_main_context_push_thread_default(context);
      loop = g_main_loop_new(context, FALSE);
      SoupServer* server = soup_server_new(nullptr, nullptr);
      add_media_route(server, "/tok/media", state);
      GError* error = nullptr;
      soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
      GSList* uris = soup_server_get_uris(server);
      // Publishes 0 if nothing is listening, so that ready.get() returns in either case.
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
  void TearDown() override {
    // Queued on the server's context, so the quit is handled by the running loop and cannot come
    // before it starts.
    g_main_context_invoke(
        context, [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    // The thread has to end before the base class deletes the files it may still be serving.
    server_thread.join();
    MediaFilesTest::TearDown();
  }

  std::string url(const std::string& path) const {
    return base + "/tok/media?path=" + escape(path);
  }

  std::thread server_thread;
  // The server thread writes both pointers before it sets the port; reading the port is what makes
  // them visible to the test thread.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::string base;
};

TEST_F(MediaRouteTest, ServesNamedFilesWithRangesAndNothingElse) {
  Response full = get(url((root / "broadcast.mp4").string()));
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, "0123456789");
  EXPECT_EQ(full.content_type, "video/mp4");

  // Both ends of a range count, so 2-5 is four bytes; the open range 7- below runs to the last
  // byte.
  Response part = get(url((root / "broadcast.mp4").string()), "2-5");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");

  Response tail = get(url((root / "broadcast.mp4").string()), "7-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "789");

  // libsoup also hands a handler the paths below its own, so the handler itself must refuse
  // /tok/media/x. The doubly escaped path must be decoded only once, or it would turn into the
  // named file.
  struct Case {
    std::string url;
    long status;
  } refused[] = {
      {url((root / "other.mp4").string()), 404},
      {url((root / "link_to_other.mp4").string()), 404},
      {url((root / "named_dir").string()), 404},
      {url((root / "named_dir/sub/../../other.mp4").string()), 404},
      {url("/etc/passwd"), 404},
      {url("broadcast.mp4"), 404},
      {base + "/tok/media", 404},
      {base + "/tok/media/x?path=" + escape((root / "broadcast.mp4").string()), 404},
      {base + "/other/media?path=" + escape((root / "broadcast.mp4").string()), 404},
      {base + "/tok/media?path=" + escape(escape((root / "broadcast.mp4").string())), 404},
  };
  for (const auto& c : refused) {
    Response r = get(c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_NE(r.body, "secret");
  }
  // The file is one that GET serves, so the 405 is due to the method alone.
  EXPECT_EQ(get(url((root / "broadcast.mp4").string()), nullptr, "POST").status, 405);
}

}  // namespace
}  // namespace tessavane
