// The clip index's lookup, on hashes made up in memory: whatever the clips
// look like (still, slow, fast, cut often), a query finds exactly the hashes
// that comparing it with every indexed hash finds.
#include "video/clip_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <tuple>

namespace quellary {
namespace {

Hash256 random_hash(std::mt19937_64& rng) {
  Hash256 h;
  for (uint64_t& w : h.w) w = rng();
  return h;
}

// `h` with `bits` of its bits (all different) flipped.
Hash256 flipped(Hash256 h, int bits, std::mt19937_64& rng) {
  std::vector<int> order(256);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  for (int i = 0; i < bits; ++i) h.w[order[i] >> 6] ^= uint64_t{1} << (order[i] & 63);
  return h;
}

using Hit = std::tuple<int, int, int>;  // asset, frame, distance

std::vector<Hit> sorted(const std::vector<ClipHit>& hits) {
  std::vector<Hit> out;
  for (const ClipHit& h : hits) out.emplace_back(h.asset, h.frame, h.distance);
  std::sort(out.begin(), out.end());
  return out;
}

struct Clips {
  const char* what;
  int drift;      // bits that change from one frame to the next
  int cut_every;  // frames between cuts to an unrelated picture (0: none)
};

TEST(ClipIndex, FindsWhatComparingWithEveryHashFinds) {
  const Clips cases[] = {
      {"still pictures", 0, 0},
      {"slow clips", 3, 0},
      {"moving clips", 12, 0},
      {"fast clips, cut often", 40, 7},
      {"every frame a new picture", 0, 1},
  };
  constexpr int kAssets = 3, kFrames = 80, kMaxDistance = 70;
  for (const Clips& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 rng(7);
    ClipIndex index(5);
    // What was indexed, for comparing one by one: asset, frame, hash.
    std::vector<std::tuple<int, int, Hash256>> all;
    std::vector<std::vector<Hash256>> current(kAssets);
    for (auto& cutouts : current) {
      for (int v = 0; v < 3; ++v) cutouts.push_back(random_hash(rng));
    }
    // The assets' frames arrive interleaved, as from decoders side by side.
    for (int f = 0; f < kFrames; ++f) {
      for (int a = 0; a < kAssets; ++a) {
        ClipIndex::PreparedFrame frame;
        for (Hash256& h : current[a]) {
          h = (c.cut_every > 0 && f % c.cut_every == 0) ? random_hash(rng) : flipped(h, c.drift, rng);
          frame.hashes.push_back(h);
          all.emplace_back(a, f, h);
        }
        // A frame with one cut-out flat (not hashed).
        if (f % 5 == 0) {
          frame.hashes.pop_back();
          all.pop_back();
        }
        index.add(a, std::move(frame));
      }
    }
    ASSERT_EQ(index.size(), all.size());

    // Queries near indexed hashes, at distances on both sides of the limit,
    // and unrelated ones.
    std::vector<Hash256> queries;
    for (int k = 0; k < 40; ++k) {
      const Hash256& near = std::get<2>(all[rng() % all.size()]);
      for (int bits : {0, 10, 35, 60, 69, 70, 71, 90}) queries.push_back(flipped(near, bits, rng));
      queries.push_back(random_hash(rng));
    }
    for (size_t q = 0; q + 1 < queries.size(); q += 2) {
      std::vector<ClipHit> expected;
      for (const auto& [asset, frame, hash] : all) {
        const int d = hamming(hash, queries[q]);
        if (d <= kMaxDistance) expected.push_back({asset, frame, d});
      }
      std::vector<ClipHit> found;
      index.query(queries[q], kMaxDistance, found);
      ASSERT_EQ(sorted(found), sorted(expected)) << "query " << q;

      // Two queries at once find what each finds alone.
      std::vector<ClipHit> alone = found, together;
      index.query(queries[q + 1], kMaxDistance, alone);
      index.query(&queries[q], 2, kMaxDistance, together);
      ASSERT_EQ(sorted(together), sorted(alone)) << "queries " << q << " and " << q + 1;
    }
  }
}

}  // namespace
}  // namespace quellary
