/*
 * Checks how resolve turns raw detections into the final blocks. Each detection points into the
 * asset list by index and carries a stretch of broadcast time, its support and an offset. Pieces
 * of one use are joined, weak ones dropped, and pictures compete for the same stretch while sound
 * is left out of that contest. The first table checks which blocks remain, in order and in whole
 * seconds; the second checks the place in the asset and the score of a single block.
 */
#include "scan/resolve.h"

#include <gtest/gtest.h>

#include <optional>

namespace quellary {
namespace {

// A detection refers to the position in this list, not to the id: 0 and 1 are clips, 2 is the
// photo, 3 the recording. Reordering the list changes the meaning of every table row.
std::vector<ManifestAsset> assets() {
  return {{"A", "1", MediaType::kVideo, "/a"},
          {"B", "2", MediaType::kVideo, "/b"},
          {"P", "3", MediaType::kPhoto, "/p"},
          {"S", "4", MediaType::kAudio, "/s"}};
}

// The offset is the broadcast time at which the asset's own zero would fall: start 10.2 with
// offset 5 is 5.2 s into the asset.
Detection det(int asset, double start, double end, double score, double offset) {
  return Detection{asset, start, end, score, offset};
}

struct Case {
  const char* name;
  Detections in;
  std::vector<std::tuple<std::string, int, int>> want;  // asset, start, duration
};

TEST(Resolve, Table) {
  // Offsets tell uses apart: 5 and 5.2 are close enough to join, but 10 and 15 are two uses
  // although the stretches touch. Start and end are rounded before the duration is taken, so 10.5
  // to 12.49 becomes 11 to 12, one second, not the two that 1.99 would round to.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"pieces of one use join", {det(0, 10.2, 14.1, 3, 5), det(0, 14.8, 20.4, 4, 5.2)}, {{"A", 10, 10}}},
      {"a clip used twice gives two blocks", {det(0, 10, 15, 4, 5), det(0, 40, 45, 4, 35)}, {{"A", 10, 5}, {"A", 40, 5}}},
      {"back to back from the start again", {det(0, 10, 15, 4, 10), det(0, 15, 20, 4, 15)}, {{"A", 10, 5}, {"A", 15, 5}}},
      {"weak evidence is dropped", {det(0, 10, 11, 0.4, 5)}, {}},
      {"the better-supported picture keeps the stretch",
       {det(0, 10, 20, 8, 0), det(1, 12, 18, 3, 0)},
       {{"A", 10, 10}}},
      {"the loser keeps what lies outside",
       {det(0, 10, 20, 8, 0), det(1, 16, 26, 6, 0)},
       {{"A", 10, 10}, {"B", 20, 6}}},
      {"a photo competes with a clip", {det(0, 10, 20, 8, 0), det(2, 10, 20, 2, 0)}, {{"A", 10, 10}}},
      {"a photo shown twice gives two blocks", {det(2, 10.1, 15.1, 4.5, 0), det(2, 17.9, 24.1, 5.4, 0)},
       {{"P", 10, 5}, {"P", 18, 6}}},
      {"sound does not compete with pictures",
       {det(0, 10, 20, 8, 0), det(3, 12, 30, 5, 2)},
       {{"A", 10, 10}, {"S", 12, 18}}},
      {"rounding to whole seconds", {det(0, 10.5, 12.49, 2, 0)}, {{"A", 11, 1}}},
      {"unknown asset index is ignored", {det(9, 10, 20, 5, 0), det(-1, 10, 20, 5, 0)}, {}},
  };
  for (const Case& c : cases) {
    auto blocks = resolve(c.in, assets());
    ASSERT_EQ(blocks.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].asset, std::get<0>(c.want[i])) << c.name;
      EXPECT_EQ(blocks[i].start, std::get<1>(c.want[i])) << c.name;
      EXPECT_EQ(blocks[i].duration, std::get<2>(c.want[i])) << c.name;
    }
  }
}

// The score is support per second of the stretch, at most 1. For the joined pieces that is 3 + 4
// over 20.4 - 10.2, or 7 / 10.2. Their place in the asset is the first start less the offset of
// the stronger piece: 10.2 - 5.2 = 5.0. A start before the asset's own, 2 - 2.5, is clamped to 0.
TEST(Resolve, BlocksSayWhereTheUseBeginsInTheAssetAndHowWellItIsSupported) {
  struct Case {
    const char* name;
    Detections in;
    std::optional<double> asset_start;
    double score;
  } cases[] = {
      {"a clip: its start less its offset", {det(0, 10.2, 14.1, 3, 5)}, 5.2, 3 / 3.9},
      {"joined pieces: the first start, the best-supported alignment",
       {det(0, 10.2, 14.1, 3, 5), det(0, 14.8, 20.4, 4, 5.2)}, 5.0, 7 / 10.2},
      {"a recording", {det(3, 12, 30, 5, 2)}, 10.0, 5 / 18.0},
      {"shown before the asset's start: from its first moment", {det(0, 2, 6, 3, 2.5)}, 0.0, 0.75},
      {"a photo: no place in a file", {det(2, 10, 15, 4.5, 0)}, std::nullopt, 0.9},
      {"more support than seconds counts as certain", {det(0, 10, 12, 5, 0)}, 10.0, 1.0},
  };
  for (const Case& c : cases) {
    auto blocks = resolve(c.in, assets());
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    ASSERT_EQ(blocks[0].asset_start.has_value(), c.asset_start.has_value()) << c.name;
    if (c.asset_start) {
      EXPECT_NEAR(*blocks[0].asset_start, *c.asset_start, 1e-9) << c.name;
    }
    ASSERT_TRUE(blocks[0].score.has_value()) << c.name;
    EXPECT_NEAR(*blocks[0].score, c.score, 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace quellary
