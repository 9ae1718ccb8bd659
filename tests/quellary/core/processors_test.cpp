#include "core/processors.h"

#include <gtest/gtest.h>

namespace quellary {
namespace {

TEST(ProcessorsTest, QuotaLowersTheAllowedCount) {
  struct Case {
    int allowed;
    const char* cpu_max;
    int expected;
  };
  const Case cases[] = {
      {15, "", 15},                    // no cgroup file
      {15, "max 100000\n", 15},        // no quota
      {15, "200000 100000\n", 2},      // two processors' worth
      {15, "150000 100000\n", 2},      // part of one counts as one
      {15, "50000 100000\n", 1},       // under one
      {2, "800000 100000\n", 2},       // the quota above the affinity
      {0, "", 1},                      // never under one
      // Not a quota: the affinity stands.
      {8, "200000\n", 8},
      {8, "abc 100000\n", 8},
      {8, "200000 0\n", 8},
      {8, "-200000 100000\n", 8},
      {8, "200000 100000 7\n", 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(processors_from(c.allowed, c.cpu_max), c.expected) << c.allowed << " / \"" << c.cpu_max << "\"";
  }
}

TEST(ProcessorsTest, ThisProcessHasAtLeastOne) { EXPECT_GE(usable_processors(), 1); }

}  // namespace
}  // namespace quellary
