// The photo matcher's two frame streams put in one order.
#include "photo/look_order.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quellary::photo {
namespace {

class Kept : public VideoSink {
 public:
  void push(const VideoFrame& f) override {
    // Each frame's pixels say its index and size.
    EXPECT_EQ(f.grey[0], static_cast<uint8_t>(f.index));
    EXPECT_EQ(f.grey[f.width * f.height - 1], static_cast<uint8_t>(f.width));
    got.emplace_back(f.index, f.width);
  }
  std::vector<std::pair<int64_t, int>> got;  // index, width
};

// Frame `index` at `width` (a small frame 4 wide, a large one 8), its
// pixels telling it apart.
void push(VideoSink& sink, int64_t index, int width) {
  std::vector<uint8_t> grey(width * 2, 0);
  grey.front() = static_cast<uint8_t>(index);
  grey.back() = static_cast<uint8_t>(width);
  VideoFrame f;
  f.grey = grey.data();
  f.width = width;
  f.height = 2;
  f.index = index;
  f.time = index / 5.0;
  sink.push(f);
}

TEST(LookOrder, OneFramePerIndexInOrderWhateverTheStreamsInterleave) {
  // Frames 0..14 at step 5: small frames every index, large ones at 0, 5, 10.
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, bool>> pushes;  // index, large
    size_t max_held;
    std::vector<std::pair<int64_t, int>> want;
  };
  const std::vector<std::pair<int64_t, int>> all = {{0, 8},  {1, 4},  {2, 4},  {3, 4},  {4, 4},
                                                    {5, 8},  {6, 4},  {7, 4},  {8, 4},  {9, 4},
                                                    {10, 8}, {11, 4}, {12, 4}, {13, 4}, {14, 4}};
  std::vector<std::pair<int64_t, bool>> side_by_side, small_ahead, large_ahead;
  for (int64_t i = 0; i < 15; ++i) {
    side_by_side.emplace_back(i, false);
    if (i % 5 == 0) side_by_side.emplace_back(i, true);
    small_ahead.emplace_back(i, false);
    if (i % 5 == 0) large_ahead.emplace_back(i, true);
  }
  for (int64_t i = 0; i < 15; i += 5) small_ahead.emplace_back(i, true);
  for (int64_t i = 0; i < 15; ++i) large_ahead.emplace_back(i, false);
  std::vector<std::pair<int64_t, bool>> lost_look = side_by_side;
  std::erase(lost_look, std::pair<int64_t, bool>{5, true});
  std::vector<std::pair<int64_t, int>> without_5 = all;
  std::erase(without_5, std::pair<int64_t, int>{5, 8});
  const Case cases[] = {
      {"side by side", side_by_side, 64, all},
      {"every small frame first", small_ahead, 64, all},
      {"every large frame first", large_ahead, 64, all},
      // A look whose large frame never comes is skipped once too much is
      // held, or at the end.
      {"a look lost, waited for to the end", lost_look, 64, without_5},
      {"a look lost, waited for 3 frames", lost_look, 3, without_5},
  };
  for (const Case& c : cases) {
    Kept kept;
    LookOrder order(kept, 5, c.max_held);
    for (auto [index, large] : c.pushes) push(large ? order.large() : order.small(), index, large ? 8 : 4);
    order.flush();
    EXPECT_EQ(kept.got, c.want) << c.name;
  }
}

TEST(LookOrder, WaitsNoLongerThanItMayHold) {
  Kept kept;
  LookOrder order(kept, 5, 3);
  push(order.large(), 0, 8);
  for (int64_t i = 1; i < 9; ++i) push(order.small(), i, 4);
  // Frames 6..8 wait for the look at 5 ...
  EXPECT_EQ(kept.got.size(), 5u);
  // ... until more than 3 are held: then it is given up.
  push(order.small(), 9, 4);
  EXPECT_EQ(kept.got.size(), 9u);
  EXPECT_EQ(kept.got.back().first, 9);
}

}  // namespace
}  // namespace quellary::photo
