#include "video/frame_hash.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quellary {

namespace {

constexpr int kSize = 64;
constexpr int kFreq = 16;

// Rows 1..16 of the 64-point DCT-II matrix (row 0, the mean, is left out).
struct DctMatrix {
  float m[kFreq][kSize];
  DctMatrix() {
    for (int i = 0; i < kFreq; ++i) {
      for (int j = 0; j < kSize; ++j) {
        m[i][j] = static_cast<float>(std::cos(M_PI / kSize * (i + 1) * (j + 0.5)));
      }
    }
  }
};

const DctMatrix& dct() {
  static const DctMatrix d;
  return d;
}

}  // namespace

IntegralImage::IntegralImage(const uint8_t* grey, int width, int height)
    : w_(width), h_(height), s_(static_cast<size_t>(width + 1) * (height + 1), 0.0) {
  const int stride = w_ + 1;
  for (int y = 0; y < h_; ++y) {
    double row = 0;
    const uint8_t* src = grey + static_cast<size_t>(y) * w_;
    double* prev = &s_[static_cast<size_t>(y) * stride];
    double* cur = &s_[static_cast<size_t>(y + 1) * stride];
    for (int x = 0; x < w_; ++x) {
      row += src[x];
      cur[x + 1] = prev[x + 1] + row;
    }
  }
}

double IntegralImage::at(double x, double y) const {
  x = std::clamp(x, 0.0, static_cast<double>(w_));
  y = std::clamp(y, 0.0, static_cast<double>(h_));
  int ix = std::min(static_cast<int>(x), w_ - 1);
  int iy = std::min(static_cast<int>(y), h_ - 1);
  double fx = x - ix, fy = y - iy;
  const int stride = w_ + 1;
  const double* r0 = &s_[static_cast<size_t>(iy) * stride];
  const double* r1 = r0 + stride;
  double a = r0[ix] + (r0[ix + 1] - r0[ix]) * fx;
  double b = r1[ix] + (r1[ix + 1] - r1[ix]) * fx;
  return a + (b - a) * fy;
}

double IntegralImage::box_sum(double x0, double y0, double x1, double y1) const {
  return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
}

Rect find_content(const uint8_t* grey, int width, int height) {
  // A bar line is dark: nearly all of its pixels are below a low level.
  // Only the middle of each line is looked at, because station and agency
  // logos sit in the corners, often on the bars.
  const int mx0 = width * 3 / 20, mx1 = width - width * 3 / 20;
  const int my0 = height * 3 / 20, my1 = height - height * 3 / 20;
  auto dark_row = [&](int y) {
    const uint8_t* r = grey + static_cast<size_t>(y) * width;
    int bright = 0;
    for (int x = mx0; x < mx1; ++x) bright += r[x] > 32;
    return bright * 100 <= (mx1 - mx0) * 3;
  };
  auto dark_col = [&](int x) {
    int bright = 0;
    for (int y = my0; y < my1; ++y) bright += grey[static_cast<size_t>(y) * width + x] > 32;
    return bright * 100 <= (my1 - my0) * 3;
  };
  int top = 0, bottom = height;
  while (top < height / 2 - 1 && dark_row(top)) ++top;
  while (bottom > top + height / 4 && dark_row(bottom - 1)) --bottom;
  int left = 0, right = width;
  while (left < width / 2 - 1 && dark_col(left)) ++left;
  while (right > left + width / 4 && dark_col(right - 1)) --right;
  // Bars come in pairs (a picture fitted into the frame is centred): keep
  // the narrower of two opposite bars, so that a dark part of the picture
  // next to one bar is not taken for more bar.
  int tb = std::min(top, height - bottom), lr = std::min(left, width - right);
  top = tb;
  bottom = height - tb;
  left = lr;
  right = width - lr;
  // Ignore slivers: edges of a picture are often dark for a row or two.
  if (top < height / 40) top = 0;
  if (height - bottom < height / 40) bottom = height;
  if (left < width / 40) left = 0;
  if (width - right < width / 40) right = width;
  // A frame that is dark almost everywhere has no bars; it is just dark.
  if (bottom - top < height / 4 || right - left < width / 4) return Rect{0, 0, double(width), double(height)};
  return Rect{double(left), double(top), double(right), double(bottom)};
}

FrameHash hash_region(const IntegralImage& image, const Rect& region, bool mirror) {
  // Box averages from the summed-area table sampled once on the 65x65 grid
  // of box corners (bilinear between its integer points, which is exact for
  // a picture that is constant on each pixel).
  const double sx = region.width() / kSize, sy = region.height() / kSize;
  const double inv_area = 1.0 / (sx * sy);
  const int w = image.width(), h = image.height();
  int ix[kSize + 1], iy[kSize + 1];
  double fx[kSize + 1], fy[kSize + 1];
  for (int k = 0; k <= kSize; ++k) {
    double x = std::clamp(region.x0 + k * sx, 0.0, double(w));
    double y = std::clamp(region.y0 + k * sy, 0.0, double(h));
    ix[k] = std::min(static_cast<int>(x), w - 1);
    iy[k] = std::min(static_cast<int>(y), h - 1);
    fx[k] = x - ix[k];
    fy[k] = y - iy[k];
  }
  double grid[kSize + 1][kSize + 1];
  for (int i = 0; i <= kSize; ++i) {
    const double* r0 = image.row(iy[i]);
    const double* r1 = image.row(iy[i] + 1);
    for (int j = 0; j <= kSize; ++j) {
      double a = r0[ix[j]] + (r0[ix[j] + 1] - r0[ix[j]]) * fx[j];
      double b = r1[ix[j]] + (r1[ix[j] + 1] - r1[ix[j]]) * fx[j];
      grid[i][j] = a + (b - a) * fy[i];
    }
  }
  float px[kSize][kSize];
  for (int i = 0; i < kSize; ++i) {
    for (int j = 0; j < kSize; ++j) {
      int col = mirror ? kSize - 1 - j : j;
      px[i][col] = static_cast<float>((grid[i + 1][j + 1] - grid[i + 1][j] - grid[i][j + 1] + grid[i][j]) * inv_area);
    }
  }
  // Quality: the picture's contrast (standard deviation of the 64x64
  // picture). Black, single-colour and nearly faded-out frames have none.
  double sum = 0, sum2 = 0;
  for (int i = 0; i < kSize; ++i) {
    for (int j = 0; j < kSize; ++j) {
      sum += px[i][j];
      sum2 += double(px[i][j]) * px[i][j];
    }
  }
  const double n = kSize * kSize;
  FrameHash out;
  out.quality = static_cast<float>(std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))));

  // D * X * D^T with D the 16x64 DCT rows.
  const DctMatrix& d = dct();
  float tmp[kFreq][kSize];  // D * X
  for (int i = 0; i < kFreq; ++i) {
    for (int j = 0; j < kSize; ++j) tmp[i][j] = 0;
    for (int k = 0; k < kSize; ++k) {
      float dik = d.m[i][k];
      for (int j = 0; j < kSize; ++j) tmp[i][j] += dik * px[k][j];
    }
  }
  float coef[kFreq * kFreq];
  for (int i = 0; i < kFreq; ++i) {
    for (int j = 0; j < kFreq; ++j) {
      float s = 0;
      for (int k = 0; k < kSize; ++k) s += tmp[i][k] * d.m[j][k];
      coef[i * kFreq + j] = s;
    }
  }
  float sorted[kFreq * kFreq];
  std::copy(coef, coef + kFreq * kFreq, sorted);
  std::nth_element(sorted, sorted + 128, sorted + 256);
  float median = sorted[128];
  for (int b = 0; b < 256; ++b) {
    if (coef[b] > median) out.hash.w[b >> 6] |= uint64_t{1} << (b & 63);
  }
  float low[64];
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) low[i * 8 + j] = coef[i * kFreq + j];
  }
  float low_sorted[64];
  std::copy(low, low + 64, low_sorted);
  std::nth_element(low_sorted, low_sorted + 32, low_sorted + 64);
  for (int b = 0; b < 64; ++b) {
    if (low[b] > low_sorted[32]) out.coarse |= uint64_t{1} << b;
  }
  return out;
}

}  // namespace quellary
