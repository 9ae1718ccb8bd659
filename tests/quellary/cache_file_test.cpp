// The cache directory's upkeep: entries written whole, marked when used, and
// trimmed to a size, least recently used first.
#include "core/cache_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "media_fixture.h"

namespace quellary {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// Writes `bytes` bytes as `dir`/`name`, last written `age` ago.
void plant(const std::string& dir, const std::string& name, size_t bytes, fs::file_time_type::duration age) {
  // The time is set after the write, since writing would set it back to now.
  quellary_test::write_file(dir + "/" + name, std::string(bytes, 'x'));
  fs::last_write_time(dir + "/" + name, fs::file_time_type::clock::now() - age);
}

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Plants the same files for each limit and checks both what is left and what `trim_cache` reports
// as removed.
TEST(TrimCache, DropsTheLeastRecentlyUsedEntriesAndAbandonedTemporariesOnly) {
  struct Case {
    uint64_t limit;
    // Only the cache entries expected to stay; the names in `others` are added for each case.
    std::set<std::string> left;
    size_t files;
    uint64_t bytes;
  };
  // These survive any limit: a file of another kind, a temporary just written, and a directory,
  // even though its name ends like an entry's.
  const std::set<std::string> others = {"notes.txt", "b.decoded.tmp.7.1", "sub.decoded"};
  // The four entries hold 400 bytes, and temporaries do not count towards the limit, or 400 would
  // already drop one. At 399 the oldest entry goes, and with the 50-byte temporary that makes 2
  // files and 150 bytes. At 250 two entries must go, as 300 is still too much, which makes 3 files
  // and 250 bytes.
  const std::vector<Case> cases = {
      {400, {"a.decoded", "b.landmarks", "c.probe", "d.decoded"}, 1, 50},  // within: only the abandoned temporary
      {399, {"b.landmarks", "c.probe", "d.decoded"}, 2, 150},
      {250, {"c.probe", "d.decoded"}, 3, 250},
      {0, {}, 5, 450},
  };
  for (const Case& c : cases) {
    const std::string dir = quellary_test::temp_dir() + "/trim-" + std::to_string(c.limit);
    // Creates `dir` as well, as the parent of the subdirectory.
    fs::create_directories(dir + "/sub.decoded");
    plant(dir, "a.decoded", 100, hours(4));
    plant(dir, "b.landmarks", 100, hours(3));
    plant(dir, "c.probe", 100, hours(2));
    plant(dir, "d.decoded", 100, hours(0));
    plant(dir, "notes.txt", 1000, hours(9));          // not the cache's
    plant(dir, "a.decoded.tmp.7.0", 50, hours(2));    // a killed scan's
    plant(dir, "b.decoded.tmp.7.1", 50, hours(0));    // a scan still writing
    const Trimmed t = trim_cache(dir, c.limit);
    std::set<std::string> want = c.left;
    want.insert(others.begin(), others.end());
    EXPECT_EQ(names(dir), want) << "limit " << c.limit;
    EXPECT_EQ(t.files, c.files) << "limit " << c.limit;
    EXPECT_EQ(t.bytes, c.bytes) << "limit " << c.limit;
  }
  // With no directory to trim, the answer is zero files, not an exception.
  EXPECT_EQ(trim_cache("", 0).files, 0u);
  EXPECT_EQ(trim_cache(quellary_test::temp_dir() + "/no-such-dir", 0).files, 0u);
}

TEST(TrimCache, AnEntryMarkedUsedOutlivesOlderOnes) {
  const std::string dir = quellary_test::temp_dir() + "/trim-used";
  fs::create_directories(dir);
  plant(dir, "old.decoded", 100, hours(5));
  plant(dir, "newer.decoded", 100, hours(1));
  // Opened for reading only, so marking an entry used must work without write access through the
  // handle.
  std::FILE* f = std::fopen((dir + "/old.decoded").c_str(), "rb");
  ASSERT_TRUE(f);
  mark_used(f);
  std::fclose(f);
  // The two entries hold 200 bytes, so one has to go. By the planted times it would be
  // `old.decoded`, five hours old against one; the mark reverses that.
  trim_cache(dir, 100);
  EXPECT_EQ(names(dir), std::set<std::string>{"old.decoded"});
}

// The whole value must be plain digits: a sign, a leading space, a fraction or a trailing letter
// gives the default, as do zero and a number too large for 64 bits. "100" gives 100 << 20, or
// 104857600 bytes. The cases run in one process, so `cache_limit` has to read the variable at each
// call.
TEST(CacheLimit, IsWholeMebibytesFromTheEnvironmentElseTheDefault) {
  const std::vector<std::pair<const char*, uint64_t>> cases = {
      {nullptr, kDefaultCacheLimit}, {"", kDefaultCacheLimit},   {"100", uint64_t(100) << 20},
      {"0", kDefaultCacheLimit},     {"-5", kDefaultCacheLimit}, {"12x", kDefaultCacheLimit},
      {" 7", kDefaultCacheLimit},    {"1.5", kDefaultCacheLimit}, {"99999999999999999999", kDefaultCacheLimit},
  };
  for (const auto& [value, want] : cases) {
    // A null value stands for the variable being unset, which is a different case from its being
    // set to an empty string.
    if (value) {
      ::setenv("QUELLARY_CACHE_LIMIT_MB", value, 1);
    } else {
      ::unsetenv("QUELLARY_CACHE_LIMIT_MB");
    }
    EXPECT_EQ(cache_limit(), want) << (value ? value : "(unset)");
  }
  ::unsetenv("QUELLARY_CACHE_LIMIT_MB");
}

}  // namespace
}  // namespace quellary
