#include "audio/hit_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/large_table.h"

namespace quellary::audio {

// Per (asset, offset modulo the asset's ring) a counter holds how many
// counted hits lie there; recent hits are kept in arrival order in a log (a
// ring, grown when a hit still counted would be overwritten). A hit is
// decided once every hit within reach after it has come (`frames` later):
// its partners are then the count around its offsets, less itself, the hits
// more than `frames` before it having been taken out first. So each hit
// costs one counter raised when it comes, the counters around it read once
// when it is decided, its counter lowered when it leaves (`frames` after
// that) and a log entry, with no branch that depends on its neighbours:
// almost every hit is a chance one and has none. The log holds each hit's
// counter as an index into all counters, so that deciding and leaving need
// not look up its asset's ring. Hits within 2 * `frames` of one another
// have offsets within the asset's length plus 2 * `frames`, so a ring of
// that size never holds two offsets that may both still count.
struct HitFilter::Impl {
  static constexpr size_t kAhead = 16;  // hits whose counters are asked for ahead
  // Marks a logged counter whose neighbours wrap round the end of its ring.
  static constexpr uint32_t kWraps = 0x80000000u;
  struct Logged {
    Hit hit;
    uint32_t counter;  // its counter, with kWraps
  };
  struct Ring {
    uint32_t first = 0;  // its first counter
    uint32_t mask = 0;   // size - 1, a power of two
    int32_t frames = 0;  // frames of the asset's sound
    uint32_t inner = 0;  // counters c with c - offsets <= inner have their neighbours unwrapped
  };
  int frames, offsets, partners;
  std::vector<Ring> rings;       // by asset number
  LargeTable<uint32_t> counts;   // per counter: hits counted at its offset
  std::vector<Logged> log;       // hit n at n & (log.size() - 1)
  uint64_t next = 0;             // number of the next hit
  uint64_t undecided = 0;        // the first hit not yet decided
  uint64_t oldest = 0;           // the oldest hit still counted

  // Hits counted at the offsets within `offsets` of a logged hit's.
  uint32_t around(const Logged& l) const {
    const uint32_t* c = counts.data();
    const uint32_t own = l.counter & ~kWraps, d = uint32_t(offsets);
    if (!(l.counter & kWraps)) {
      const uint32_t* p = c + own - d;
      if (d == 2) return p[0] + p[1] + p[2] + p[3] + p[4];  // the matcher's tolerance, unrolled
      uint32_t n = 0;
      for (uint32_t i = 0; i <= 2 * d; ++i) n += p[i];
      return n;
    }
    const Ring& ring = rings[size_t(l.hit.asset)];
    const uint32_t at = own - ring.first - d;
    uint32_t n = 0;
    for (uint32_t i = 0; i <= 2 * d; ++i) n += c[ring.first + ((at + i) & ring.mask)];
    return n;
  }

  // Decides the hits before frame `until`, oldest first: every hit within
  // reach after them has come.
  void decide(int64_t until, std::vector<Hit>* kept) {
    const size_t mask = log.size() - 1;
    const Logged* entries = log.data();
    uint32_t* c = counts.data();
    const uint32_t least = uint32_t(partners) + 1;  // itself too
    uint64_t n = undecided, out = oldest;
    for (; n != next && entries[n & mask].hit.frame < until; ++n) {
      // Its counters were last raised up to `frames` ago: those of a hit a
      // few places on are asked for now.
      if (next - n > kAhead) __builtin_prefetch(c + (entries[(n + kAhead) & mask].counter & ~kWraps));
      const Logged& l = entries[n & mask];
      for (const int32_t from = l.hit.frame - frames; entries[out & mask].hit.frame < from; ++out)
        --c[entries[out & mask].counter & ~kWraps];
      if (around(l) >= least) kept->push_back(l.hit);
    }
    undecided = n;
    oldest = out;
  }

  // Makes room for `more` hits from `next`: the log doubles while they
  // would overwrite a hit still counted.
  void room(size_t more) {
    while (next + more - oldest > log.size()) {
      std::vector<Logged> bigger(2 * log.size());
      for (uint64_t n = oldest; n != next; ++n) bigger[n & (bigger.size() - 1)] = log[n & (log.size() - 1)];
      log.swap(bigger);
    }
  }
};

HitFilter::HitFilter(const AudioIndex& index, int frames, int offsets, int partners)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.frames = frames;
  m.offsets = offsets;
  m.partners = partners;
  uint32_t total = 0;
  for (int asset : index.assets()) {
    if (size_t(asset) >= m.rings.size()) m.rings.resize(size_t(asset) + 1);
    const uint32_t length = uint32_t(std::ceil(index.duration(asset) / kFrameSeconds));
    const uint32_t size = std::bit_ceil(length + uint32_t(2 * frames + 2 * offsets + 2));
    m.rings[size_t(asset)] = Impl::Ring{total, size - 1, int32_t(length), size - 1 - uint32_t(2 * offsets)};
    total += size;
  }
  m.counts.assign(total, 0);
  m.log.resize(4096);
}

HitFilter::~HitFilter() = default;

void HitFilter::push(const std::vector<Hit>& hits, std::vector<Hit>* kept) {
  Impl& m = *impl_;
  // The counters are raised in no order (megabytes with many assets): each
  // hit's is asked for a few hits ahead.
  constexpr size_t kAhead = Impl::kAhead;
  auto counter_of = [&m](const Hit& hit) {
    const Impl::Ring& ring = m.rings[size_t(hit.asset)];
    return m.counts.data() + ring.first + (uint32_t(hit.offset) & ring.mask);
  };
  for (size_t i = 0; i < hits.size() && i < kAhead; ++i) __builtin_prefetch(counter_of(hits[i]), 1);
  m.room(hits.size());
  const size_t log_mask = m.log.size() - 1;
  Impl::Logged* log = m.log.data();
  uint32_t* counts = m.counts.data();
  const Impl::Ring* rings = m.rings.data();
  const uint32_t offsets = uint32_t(m.offsets);
  uint64_t next = m.next;
  int frame = INT_MIN;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i + kAhead < hits.size()) __builtin_prefetch(counter_of(hits[i + kAhead]), 1);
    const Hit& hit = hits[i];
    if (hit.frame != frame) {
      frame = hit.frame;
      m.next = next;
      m.decide(int64_t(frame) - m.frames, kept);
    }
    const Impl::Ring& ring = rings[size_t(hit.asset)];
    // No posting of the index lies beyond its asset's sound: such a hit
    // would share counters with offsets a ring away.
    if (uint32_t(hit.offset + hit.frame) >= uint32_t(ring.frames)) continue;
    const uint32_t own = uint32_t(hit.offset) & ring.mask;
    ++counts[ring.first + own];
    // Field by field: a whole Logged built aside and copied in stalls on
    // its own pieces.
    Impl::Logged& entry = log[next & log_mask];
    entry.hit = hit;
    entry.counter = (ring.first + own) | (own - offsets > ring.inner ? Impl::kWraps : 0);
    ++next;
  }
  m.next = next;
}

void HitFilter::finish(std::vector<Hit>* kept) { impl_->decide(INT64_MAX, kept); }

}  // namespace quellary::audio
