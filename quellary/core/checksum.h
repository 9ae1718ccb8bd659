// A fast 64-bit checksum for telling a whole, unchanged cache entry from a
// damaged one, and one piece of content from another (not against a
// deliberate forger: the cache holds only what this program wrote).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellary {

// Folds `n` bytes into `h`; blocks may be folded one after the other.
inline uint64_t checksum(uint64_t h, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace quellary
