// Memory for large tables read at random (the audio index's buckets and
// postings, the hit filter's counters): whole 2 MB pages, marked for the
// kernel to back with huge pages where it does so on request (transparent
// huge pages in "madvise" mode, the default of many distributions). Tens of
// megabytes in 4 KB pages miss the TLB on almost every random read; in 2 MB
// pages they hardly do. Only a hint: where the kernel gives no huge pages,
// the table lives in ordinary pages and nothing else changes.
//
// Thread-safe (stateless); allocations under 2 MB are ordinary ones.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace quellary {

inline constexpr size_t kHugePageBytes = size_t(2) << 20;

template <class T>
struct LargeTableAllocator {
  using value_type = T;
  LargeTableAllocator() = default;
  template <class U>
  LargeTableAllocator(const LargeTableAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePageBytes) return static_cast<T*>(::operator new(bytes));
    const size_t whole = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* p = std::aligned_alloc(kHugePageBytes, whole);
    if (!p) throw std::bad_alloc();
    madvise(p, whole, MADV_HUGEPAGE);  // a hint: its failure changes nothing
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kHugePageBytes) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  template <class U>
  bool operator==(const LargeTableAllocator<U>&) const {
    return true;
  }
};

template <class T>
using LargeTable = std::vector<T, LargeTableAllocator<T>>;

}  // namespace quellary
