// Finds pictures shown inside the frame (picture-in-picture, a clip or photo
// in a graphic): rectangles framed by long straight edges on all four
// sides. Pure function; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "video/frame_hash.h"

namespace quellary {

// At most `max_count` rectangles, largest first, each the picture area inside
// its frame line (bars of a picture fitted into the rectangle removed).
// Rectangles covering less than 3 % or more than 70 % of the frame, or with
// an aspect ratio outside 1:1 to 2.6:1, are not reported.
std::vector<Rect> find_insets(const uint8_t* grey, int width, int height, int max_count = 2);

}  // namespace quellary
