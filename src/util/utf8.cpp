#include "util/utf8.h"

namespace tessavane {
namespace {

// Reads the sequence starting at text[i] following the table of well-formed
// byte sequences of the Unicode standard (3.9). Returns the number of bytes
// that fit the table; `complete` tells whether they form a whole character.
// An ill-formed sequence still covers at least one byte (its maximal prefix),
// which is what one replacement character stands for.
std::size_t read_sequence(std::string_view text, std::size_t i, bool& complete) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  complete = true;
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    complete = false;
    return 1;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= text.size()) {
      complete = false;
      return k;
    }
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      complete = false;
      return k;
    }
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  bool complete = true;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    i += read_sequence(text, i, complete);
    if (!complete) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  bool complete = true;
  while (i < text.size()) {
    std::size_t n = read_sequence(text, i, complete);
    if (complete) {
      out.append(text.substr(i, n));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
  return out;
}

}  // namespace tessavane
