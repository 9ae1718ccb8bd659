/*
 * Writes cache entries under a temporary name and renames them into place, then keeps the
 * directory within a byte limit by modification time. Trimming recognises entries and temporaries
 * by file name alone, so writing and trimming must agree on the name pattern. No lock is taken:
 * scans in other processes meet only through the file system.
 */
#include "core/cache_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quellary {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuffixes[] = {".decoded", ".probe", ".landmarks"};
constexpr auto kAbandoned = std::chrono::hours(1);
constexpr const char* kTemporary = ".tmp.";  // what temporary_name() adds

enum class Kind { kOther, kEntry, kTemporary };

// A temporary's name ends in its counter, not a suffix, so "a.probe.tmp.812.0" fails the first
// test and matches the second.
Kind kind_of(const std::string& name) {
  for (const char* suffix : kSuffixes) {
    if (name.ends_with(suffix)) return Kind::kEntry;
    if (name.find(std::string(suffix) + kTemporary) != std::string::npos) return Kind::kTemporary;
  }
  return Kind::kOther;
}

}  // namespace

std::string temporary_name(const std::string& final_name) {
  static std::atomic<unsigned> counter{0};
  return final_name + kTemporary + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

void put_in_place(const std::string& dir, const std::string& name,
                  const std::vector<std::pair<const void*, size_t>>& parts) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string final_name = dir + "/" + name;
  const std::string tmp = temporary_name(final_name);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  bool ok = true;
  for (const auto& [data, size] : parts) ok = ok && (size == 0 || std::fwrite(data, 1, size, f) == size);
  // Closing flushes buffered bytes and can fail too, so it runs even after a failed write and its
  // result counts.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), final_name.c_str()) != 0) ::unlink(tmp.c_str());
}

void mark_used(std::FILE* entry) {
  if (entry) ::futimens(::fileno(entry), nullptr);
}

uint64_t cache_limit() {
  const char* v = std::getenv("QUELLARY_CACHE_LIMIT_MB");
  if (!v || !*v) return kDefaultCacheLimit;
  uint64_t mb = 0;
  const char* end = v + std::strlen(v);
  auto [at, ec] = std::from_chars(v, end, mb);
  // Trailing text such as "512MB" is refused, as is a value whose shift to bytes would overflow 64
  // bits.
  if (ec != std::errc() || at != end || mb == 0 || mb > (UINT64_MAX >> 20)) return kDefaultCacheLimit;
  return mb << 20;
}

Trimmed trim_cache(const std::string& dir, uint64_t limit) {
  Trimmed out;
  if (dir.empty()) return out;
  struct Entry {
    fs::path path;
    fs::file_time_type used;
    uint64_t bytes;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  const auto now = fs::file_time_type::clock::now();
  auto remove = [&out](const fs::path& path, uint64_t bytes) {
    std::error_code ec;
    if (fs::remove(path, ec)) {
      ++out.files;
      out.bytes += bytes;
    }
  };
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const Kind kind = kind_of(it->path().filename().string());
    if (kind == Kind::kOther) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const uint64_t bytes = it->file_size(entry_ec);
    // Another scan may remove or rename a file after it was listed; such a file is skipped.
    if (entry_ec) continue;
    const fs::file_time_type used = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    // Temporaries never count towards the total, and a recent one may still be being written.
    if (kind == Kind::kTemporary) {
      if (now - used > kAbandoned) remove(it->path(), bytes);
      continue;
    }
    entries.push_back({it->path(), used, bytes});
    total += bytes;
  }
  if (total <= limit) return out;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
  // With a limit of 10 and sizes 6, 5 and 4 from oldest to newest, removing the 6 leaves 9 and the
  // loop stops.
  for (const Entry& e : entries) {
    if (total <= limit) break;
    remove(e.path, e.bytes);
    total -= e.bytes;  // one that cannot be removed is not made up for by newer ones
  }
  return out;
}

}  // namespace quellary
