/*
 * Compares the names local_filename builds from pairs of uid and extension.
 */
#include "downloads/local_filename.h"

#include <gtest/gtest.h>

namespace tessavane {
namespace {

// The joining dot depends on the cleaned extension: `é` cleans to nothing and gives `caf`, while
// an emptied uid with `wav` still gives `.wav`.
TEST(LocalFilename, KeepsOnlyPlainCharacters) {
  const struct {
    const char* uid;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"A1-b_2", "mp4", "A1-b_2.mp4"},
      {"x/y:z", "jpg", "xyz.jpg"},
      {"../../etc/passwd", "", "etcpasswd"},
      {"clip", "m/p.4", "clip.mp4"},
      {"caf\u00e9", "\u00e9", "caf"},
      {"///", "wav", ".wav"},
      {"..", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    MediaItem item;
    item.uid = c.uid;
    item.extension = c.extension;
    EXPECT_EQ(local_filename(item), c.expected) << c.uid << " " << c.extension;
  }
}

}  // namespace
}  // namespace tessavane
