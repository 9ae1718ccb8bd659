#include "core/large_table.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quellary {
namespace {

TEST(LargeTableTest, GrowsAcrossTheHugePageSizeKeepingItsValues) {
  // Small buffers are ordinary allocations, large ones whole 2 MB pages:
  // growing from one kind to the other frees each with its own kind
  // (a sanitizer build reports a mismatch).
  LargeTable<uint32_t> table;
  const size_t large = kHugePageBytes / sizeof(uint32_t) * 3 + 7;
  for (uint32_t i = 0; i < large; ++i) table.push_back(i * 2654435761u);
  for (size_t i = 0; i < large; i += 4099) ASSERT_EQ(table[i], uint32_t(i) * 2654435761u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table.data()) % kHugePageBytes, 0u);
  table.resize(3);
  table.shrink_to_fit();
  EXPECT_EQ(table.back(), 2u * 2654435761u);
}

}  // namespace
}  // namespace quellary
