/*
 * Runs download_file against a loopback server and looks at what is left on disk after full, empty
 * and failed transfers. The server is shared by the whole suite, while each test gets a directory
 * of its own, so a listing of that directory also reveals a leftover temporary file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/yarrowdesk_commands.h"
#include "support/loopback_server.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;

// Reads in binary mode, so nothing is translated. A file that cannot be opened gives an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Every entry of the directory, hidden ones included.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DownloadFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Process id and test name keep parallel runs apart; remove_all clears what an earlier run
    // with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("tessavane-download-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string url(const std::string& path) { return server_->url(path); }

  static LoopbackServer* server_;
  fs::path dir_;
};
LoopbackServer* DownloadFileTest::server_ = nullptr;

TEST_F(DownloadFileTest, CompleteTransferReplacesTheFile) {
  write_file(dir_ / "clip.mp4", "old proxy");
  Status st = download_file(url("/bytes/300000"), dir_ / "clip.mp4");
  ASSERT_TRUE(st.ok()) << st.error();
  std::string body = read_file(dir_ / "clip.mp4");
  ASSERT_EQ(body.size(), 300000u);
  // The size alone would not show wrong contents, so a byte inside the body is compared too.
  EXPECT_EQ(static_cast<unsigned char>(body[257]), 1);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"clip.mp4"});
  // The replaced file must still be writable by its owner.
  EXPECT_EQ(fs::status(dir_ / "clip.mp4").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
}

TEST_F(DownloadFileTest, EmptyBodyGivesAnEmptyFile) {
  ASSERT_TRUE(download_file(url("/bytes/0"), dir_ / "empty.bin").ok());
  EXPECT_EQ(fs::file_size(dir_ / "empty.bin"), 0u);
}

TEST_F(DownloadFileTest, FailuresLeaveAnEarlierFileAndNoTemporaryFile) {
  write_file(dir_ / "clip.mp4", "old proxy");
  // The failures come from the status, from the body and from the address itself, and each must
  // leave the old file untouched.
  const std::pair<std::string, std::string> cases[] = {
      {url("/status/404/not_found.html"), "HTTP 404 Not Found"},
      {url("/status/599/not_found.html"), "HTTP 599 <unknown status code>"},
      {url("/broken/200000"), "request or response body error"},
      {"", "builder error"},
  };
  for (const auto& [address, expected] : cases) {
    Status st = download_file(address, dir_ / "clip.mp4");
    // Success is turned into a text of its own, so an unexpected success shows up as a mismatch
    // and error() is read only on failure.
    EXPECT_EQ(st.ok() ? "(success)" : st.error(), expected) << address;
    EXPECT_EQ(read_file(dir_ / "clip.mp4"), "old proxy") << address;
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"clip.mp4"}) << address;
  }
  // A failed status creates nothing where there was nothing.
  EXPECT_FALSE(download_file(url("/status/404/not_found.html"), dir_ / "new.mp4").ok());
  EXPECT_FALSE(fs::exists(dir_ / "new.mp4"));
}

TEST_F(DownloadFileTest, UncreatableDestinationGivesTheSystemText) {
  // Joining with "" leaves a trailing separator, so the destination is the directory itself.
  Status into_dir = download_file(url("/bytes/10"), dir_ / "");
  EXPECT_EQ(into_dir.ok() ? "(success)" : into_dir.error(), "Is a directory");
  // The parent directory is not created on the way.
  Status missing = download_file(url("/bytes/10"), dir_ / "absent" / "clip.mp4");
  EXPECT_EQ(missing.ok() ? "(success)" : missing.error(), "No such file or directory");
  EXPECT_TRUE(entries(dir_).empty());
}

}  // namespace
}  // namespace tessavane
