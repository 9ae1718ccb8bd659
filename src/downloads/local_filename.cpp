/*
 * Filters uid and extension separately, so dots inside either are dropped and only the joining one
 * remains: uid "a.b/1" with extension ".mp4" gives "ab1.mp4".
 */
#include "downloads/local_filename.h"

namespace tessavane {
namespace {

std::string keep_safe(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    if (safe) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string local_filename(const MediaItem& item) {
  std::string name = keep_safe(item.uid);
  std::string extension = keep_safe(item.extension);
  if (!extension.empty()) name += "." + extension;
  return name;
}

}  // namespace tessavane
