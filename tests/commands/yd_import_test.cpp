/*
 * Runs yd_import against a loopback server and a fresh sessions directory, then checks that the
 * returned project, the progress events and the files on disk agree. Each test starts with one
 * session holding one local asset, known to the state but not yet written to disk. Items are
 * handled one after another in list order, so whole event sequences can be compared. A failed
 * download marks its own asset and leaves the import successful, while an unknown session fails
 * the import as a whole.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands/yarrowdesk_commands.h"
#include "support/loopback_server.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackServer;

// Keeps each event as its name, a space and the dumped payload. The JSON type sorts object keys,
// so the expected strings run id, index, message, status, total, whatever order the import set
// them in. The mutex lets emit run on another thread than the reader.
class RecordingSink : public EventSink {
 public:
  void emit(const std::string& name, const json& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(name + " " + payload.dump());
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes as they are, which the comparisons of whole files rely on.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing directory gives the same empty list as an empty one; a test that must tell them apart
// has to ask the filesystem itself. The names are sorted because directory iteration has no fixed
// order.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Serves both as the project id and as the name of the session's directory below the root.
constexpr const char* kSession = "0b7c2f4e-9a51-4c1e-8f3a-2d6e5b4a1c90";

class YdImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate
    // directories. remove_all then clears whatever an earlier run with the same name left behind.
    base_ = fs::temp_directory_path() /
            ("tessavane-import-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "sessions";
    fs::create_directories(root_);
    Project session;
    session.project_id = kSession;
    session.name = "Journaal 20:00";
    // This asset is in the session before any import, so imported assets start at index 1 in the
    // results.
    Asset local;
    local.id = "local-1";
    local.display_name = "intro.mp4";
    local.local_path = "/media/intro.mp4";
    local.status = AssetStatus::Ready;
    session.assets.push_back(local);
    state_ = AppState::create(root_, {session});
    sink_ = std::make_shared<RecordingSink>();
    app_.events = sink_;
  }
  void TearDown() override { fs::remove_all(base_); }

  static std::string url(const std::string& path) { return server_->url(path); }
  // An empty title, the default, makes the import fall back to the file name for display: uid `b`
  // shows as `b.mp4`.
  static MediaItem item(const std::string& uid, const std::string& proxy_path,
                        const std::string& title = "") {
    return MediaItem{uid, title, MediaType::Video, url(proxy_path), "mp4", "Holder", "Credit"};
  }
  fs::path proxies() const { return root_ / kSession / "proxies"; }
  // Copies the only session while holding the list's mutex, so assertions work on a snapshot with
  // the lock already released.
  Project stored() const {
    std::lock_guard<std::mutex> lock(state_.session_list->mutex);
    return state_.session_list->value.front();
  }
  // Fixes the episode uid to `ep-1` and leaves the download options at their defaults; a test that
  // needs other options calls yd_import directly.
  Result<Project> import(const std::string& session, std::vector<MediaItem> items) {
    return yd_import(app_, state_, session, "ep-1", std::move(items));
  }

  static LoopbackServer* server_;
  fs::path base_, root_;
  AppState state_;
  App app_;
  std::shared_ptr<RecordingSink> sink_;
};
LoopbackServer* YdImportTest::server_ = nullptr;

TEST_F(YdImportTest, ThreeItemsOfWhichTheSecondFails) {
  auto result = import(kSession, {item("a", "/bytes/1000", "Opening"), item("b", "/status/404/not_found.html"),
                                  item("c", "/bytes/2000")});
  ASSERT_TRUE(result.ok()) << result.error();

  const std::string e = "download://progress ";
  // Each item reaches ready or error before the next one starts downloading. `index` is the
  // position in the item list, `total` its length, and `message` appears only with an error.
  EXPECT_EQ(sink_->events(),
            (std::vector<std::string>{
                e + R"({"id":"a","index":0,"status":"downloading","total":3})",
                e + R"({"id":"a","index":0,"status":"ready","total":3})",
                e + R"({"id":"b","index":1,"status":"downloading","total":3})",
                e + R"({"id":"b","index":1,"message":"HTTP 404 Not Found","status":"error","total":3})",
                e + R"({"id":"c","index":2,"status":"downloading","total":3})",
                e + R"({"id":"c","index":2,"status":"ready","total":3})",
            }));

  const Project& p = *result;
  ASSERT_EQ(p.assets.size(), 4u);
  EXPECT_EQ(p.assets[0].id, "local-1");
  const Asset& a = p.assets[1];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.display_name, "Opening");
  EXPECT_EQ(a.source, AssetSource::Yarrowdesk);
  EXPECT_EQ(a.status, AssetStatus::Ready);
  EXPECT_EQ(a.local_path, (proxies() / "a.mp4").string());
  EXPECT_EQ(a.remote_url, url("/bytes/1000"));
  ASSERT_TRUE(a.yarrowdesk.has_value());
  EXPECT_EQ(a.yarrowdesk->episode_uid, "ep-1");
  EXPECT_EQ(a.yarrowdesk->item_uid, "a");
  EXPECT_EQ(a.rechthebbende, "Holder");
  EXPECT_EQ(a.fotobron, "Credit");
  // The failed item still becomes an asset, but without a local path, and its place between `a`
  // and `c` is kept.
  EXPECT_EQ(p.assets[2].status, AssetStatus::Error);
  EXPECT_EQ(p.assets[2].local_path, std::nullopt);
  EXPECT_EQ(p.assets[2].display_name, "b.mp4");
  EXPECT_EQ(p.assets[3].status, AssetStatus::Ready);

  // Nothing is left on disk for `b`, so the 404 page was not saved as a clip.
  EXPECT_EQ(entries(proxies()), (std::vector<std::string>{"a.mp4", "c.mp4"}));
  EXPECT_EQ(fs::file_size(proxies() / "c.mp4"), 2000u);
  // The answer is what the session file holds.
  EXPECT_EQ(read_file(root_ / kSession / "project.json"), dump_file(to_json(p)));
}

// A proxy server that trickles (a byte every 0.2 s) cannot hold the import:
// the download fails as stalled, the asset is "error", the import answers.
TEST_F(YdImportTest, StalledDownloadFailsWithItsText) {
  HttpOptions options = download_options();
  // Only the stall window is shortened. At one byte every 0.2 s, a second brings about five bytes,
  // far below the 1 KiB that keeps a download alive. The window's length also appears in the
  // expected message.
  options.stall_time = std::chrono::seconds(1);
  auto result = yd_import(app_, state_, kSession, "ep-1",
                          {item("slow", "/trickle/1000"), item("fine", "/bytes/10")}, options);
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string e = "download://progress ";
  EXPECT_EQ(sink_->events(),
            (std::vector<std::string>{
                e + R"({"id":"slow","index":0,"status":"downloading","total":2})",
                e + R"({"id":"slow","index":0,"message":"download stalled: less than 1 KiB in 1 s","status":"error","total":2})",
                e + R"({"id":"fine","index":1,"status":"downloading","total":2})",
                e + R"({"id":"fine","index":1,"status":"ready","total":2})",
            }));
  EXPECT_EQ(result->assets[1].status, AssetStatus::Error);
  EXPECT_EQ(entries(proxies()), (std::vector<std::string>{"fine.mp4"}));
  // The default check: under 1 KiB in 30 s.
  EXPECT_EQ(download_options().stall_time, std::chrono::seconds(30));
}

TEST_F(YdImportTest, UnknownSession) {
  const std::string unknown = "5f0e1d2c-3b4a-4968-8776-a5b4c3d2e1f0";
  auto with_items = import(unknown, {item("a", "/bytes/10")});
  EXPECT_EQ(with_items.ok() ? "(success)" : with_items.error(), "unknown session");
  // The session is checked even when there is nothing to download, so an empty list does not turn
  // this into a success.
  auto empty = import(unknown, {});
  EXPECT_EQ(empty.ok() ? "(success)" : empty.error(), "unknown session");
  // An id that is a plain directory name gets its proxies directory although the import fails. The
  // ids in the next test get none.
  EXPECT_TRUE(fs::is_directory(root_ / unknown / "proxies"));
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_EQ(stored().assets.size(), 1u);
}

TEST_F(YdImportTest, IdsThatLeaveTheSessionsDirectoryAreUnknownAndCreateNothing) {
  // The last id is built with an explicit length, since a plain C string would end at its NUL and
  // leave just `x`.
  const std::vector<std::string> ids = {"", ".", "..", "../elsewhere", "a/b", "/tmp", std::string("x\0y", 3)};
  for (const std::string& id : ids) {
    auto r = import(id, {item("a", "/bytes/10")});
    EXPECT_EQ(r.ok() ? "(success)" : r.error(), "unknown session") << id;
  }
  // Looking into the root alone is not enough: `../elsewhere` would land beside it, so the parent
  // must still hold nothing but `sessions`.
  EXPECT_TRUE(entries(root_).empty());
  EXPECT_EQ(entries(base_), std::vector<std::string>{"sessions"});
  EXPECT_TRUE(sink_->events().empty());
}

// With no items the import still saves the session, so project.json appears although nothing was
// downloaded.
TEST_F(YdImportTest, EmptyItemsWriteTheSessionAndSendNothing) {
  auto r = import(kSession, {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->assets.size(), 1u);
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(fs::exists(root_ / kSession / "project.json"));
}

TEST_F(YdImportTest, SameUidTwiceGivesOneAssetAndTwoDownloads) {
  auto r = import(kSession, {item("dup", "/count/episode_no_media.json", "First"),
                             item("dup", "/count/episode_no_media.json", "Second")});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->assets.size(), 2u);
  // The first item creates the asset and its title stays; the second finds the same uid and only
  // downloads again. Both still send their own events, told apart by index.
  EXPECT_EQ(r->assets[1].display_name, "First");
  EXPECT_EQ(r->assets[1].status, AssetStatus::Ready);
  const std::string e = "download://progress ";
  EXPECT_EQ(sink_->events(),
            (std::vector<std::string>{
                e + R"({"id":"dup","index":0,"status":"downloading","total":2})",
                e + R"({"id":"dup","index":0,"status":"ready","total":2})",
                e + R"({"id":"dup","index":1,"status":"downloading","total":2})",
                e + R"({"id":"dup","index":1,"status":"ready","total":2})",
            }));
  auto hits = fetch_json(url("/hits"));
  ASSERT_TRUE(hits.ok()) << hits.error();
  // The server is shared by the suite, so this count holds only while no other test here requests
  // the same path.
  EXPECT_EQ((*hits)["/count/episode_no_media.json"], 2);
}

TEST_F(YdImportTest, ExistingAssetKeepsItsMembersAndABrokenReimportKeepsItsFile) {
  auto first = import(kSession, {item("clip", "/bytes/5000", "Clip")});
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string proxy = read_file(proxies() / "clip.mp4");
  ASSERT_EQ(proxy.size(), 5000u);

  // Same uid, but a body that breaks off, a new title and a new holder. The asset must take only
  // the error status from this and keep its name, remote address, rights and local path.
  MediaItem again = item("clip", "/broken/100000", "Renamed upstream");
  again.rechthebbende = "Someone else";
  auto second = import(kSession, {again});
  ASSERT_TRUE(second.ok()) << second.error();
  const Asset& asset = second->assets[1];
  EXPECT_EQ(asset.status, AssetStatus::Error);
  EXPECT_EQ(asset.display_name, "Clip");
  EXPECT_EQ(asset.remote_url, url("/bytes/5000"));
  EXPECT_EQ(asset.rechthebbende, "Holder");
  EXPECT_EQ(asset.local_path, (proxies() / "clip.mp4").string());
  EXPECT_EQ(sink_->events().back(),
            R"(download://progress {"id":"clip","index":0,"message":"request or response body error","status":"error","total":1})");
  // The earlier clip is unchanged byte for byte, so the broken transfer did not write over it. The
  // listing below shows that it left no partial file either.
  EXPECT_EQ(read_file(proxies() / "clip.mp4"), proxy);
  EXPECT_EQ(entries(proxies()), std::vector<std::string>{"clip.mp4"});
}

TEST_F(YdImportTest, DisplayNameAndFileNameFromTheUid) {
  // Characters such as `/`, `:` and `.` are dropped from both parts: `x/y:z` becomes `xyz` and
  // `j.p/g` becomes `jpg`. With no title, the resulting file name is also the display name.
  MediaItem odd = item("x/y:z", "/bytes/10");
  odd.extension = "j.p/g";
  auto r = import(kSession, {item("A1-b_2", "/bytes/10"), odd});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->assets[1].display_name, "A1-b_2.mp4");
  EXPECT_EQ(r->assets[2].display_name, "xyz.jpg");
  EXPECT_EQ(r->assets[2].local_path, (proxies() / "xyz.jpg").string());
  EXPECT_EQ(entries(proxies()), (std::vector<std::string>{"A1-b_2.mp4", "xyz.jpg"}));
}

}  // namespace
}  // namespace tessavane
