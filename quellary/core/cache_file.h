// The files of the scanner's cache directory: its entries are shared by
// scans running at once, so each is written to a temporary file and renamed
// into place (a reader sees a whole entry or none), and the directory is kept
// within a size by dropping the entries used least recently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quellary {

// Writes `parts` one after the other as `dir`/`name`, creating `dir` when
// needed. Failures are not reported (an entry that cannot be written is
// simply not there next time): no temporary file is left behind.
// Thread-safe.
void put_in_place(const std::string& dir, const std::string& name,
                  const std::vector<std::pair<const void*, size_t>>& parts);

// The temporary file an entry `final_name` is written to before it is renamed
// into place: unique to this process and call, and known to trim_cache.
std::string temporary_name(const std::string& final_name);

// Marks an entry just found whole as used now (its modification time), so
// that trim_cache drops it after entries unused for longer. Failures are
// ignored.
void mark_used(std::FILE* entry);

// The cache's size limit: $QUELLARY_CACHE_LIMIT_MB mebibytes when that is a
// whole number above 0, else kDefaultCacheLimit.
inline constexpr uint64_t kDefaultCacheLimit = uint64_t(4) << 30;
uint64_t cache_limit();

struct Trimmed {
  size_t files = 0;
  uint64_t bytes = 0;
};
// Removes entries of `dir`, least recently written or used first, until
// those left take at most `limit` bytes, and temporary files that no scan
// has written to for an hour (left by a scan that was killed). Only the
// cache's own files are looked at (names ending in .decoded, .probe or
// .landmarks, and their temporaries); a scan still reading a removed entry
// reads it to its end. Failures are skipped. Thread-safe.
Trimmed trim_cache(const std::string& dir, uint64_t limit);

}  // namespace quellary
