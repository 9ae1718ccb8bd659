// Hamming distance of two 256-bit binary descriptors (ORB, 32 bytes each),
// as stored by OpenCV: byte arrays of any alignment. Pure, thread-safe.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quellary {

inline int descriptor_distance(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int i = 0; i < 32; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    d += std::popcount(x ^ y);
  }
  return d;
}

}  // namespace quellary
