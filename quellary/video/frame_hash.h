// Perceptual hashes of grey video frames.
//
// A frame (or a rectangle of it) is averaged down to 64x64, transformed with
// a 2-D DCT, and the 16x16 lowest non-constant frequencies are compared with
// their median: 256 bits. Similar pictures give hashes a small Hamming
// distance apart (same picture re-encoded, rescaled, brightness changed:
// typically under 30 of 256; unrelated pictures: about 128). Flat pictures
// (black, one colour, most of a fade) have a low quality and must not be
// used as evidence. All functions are pure and thread-safe.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellary {

struct Hash256 {
  std::array<uint64_t, 4> w{};
  bool operator==(const Hash256&) const = default;
};

inline int hamming(const Hash256& a, const Hash256& b) {
  return std::popcount(a.w[0] ^ b.w[0]) + std::popcount(a.w[1] ^ b.w[1]) + std::popcount(a.w[2] ^ b.w[2]) +
         std::popcount(a.w[3] ^ b.w[3]);
}

// A rectangle in pixel coordinates (fractional), x1 > x0, y1 > y0.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

// Summed-area table of a grey picture, for box averages over any rectangle.
class IntegralImage {
 public:
  IntegralImage(const uint8_t* grey, int width, int height);
  int width() const { return w_; }
  int height() const { return h_; }
  // Sum of the picture over [x0,x1) x [y0,y1), fractional, clamped to the
  // picture.
  double box_sum(double x0, double y0, double x1, double y1) const;
  // Row y (0..height) of the table: width + 1 values.
  const double* row(int y) const { return &s_[static_cast<size_t>(y) * (w_ + 1)]; }

 private:
  double at(double x, double y) const;  // integral up to (x, y)
  int w_, h_;
  std::vector<double> s_;  // (w_+1) x (h_+1)
};

// The part of the frame that carries the picture: black or flat bars along
// the edges (letterbox, pillarbox, padding) are cut off. Returns the whole
// frame when no bars are found.
Rect find_content(const uint8_t* grey, int width, int height);

struct FrameHash {
  Hash256 hash;
  uint64_t coarse = 0;  // the same from the 8x8 lowest frequencies: 64 bits,
                        // coarser but more tolerant of shifts and crops
  float quality = 0;  // contrast: standard deviation of the 64x64 picture (0..128)
};

// Hash of `region` of the picture; `mirror` hashes the left-right mirror image.
FrameHash hash_region(const IntegralImage& image, const Rect& region, bool mirror = false);

// Below this quality a hash says too little to count as evidence.
constexpr float kMinQuality = 6.0f;

}  // namespace quellary
