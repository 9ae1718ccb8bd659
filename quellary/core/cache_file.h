// Writing one cache entry whole: the entries of the caches in the scanner's
// cache directory are shared by scans running at once, so each is written
// to a temporary file and renamed into place; a reader sees a whole entry or
// none.
#pragma once

#include <cstddef>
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

}  // namespace quellary
