#include "photo/look_order.h"

#include <algorithm>

namespace quellary::photo {

LookOrder::LookOrder(VideoSink& next, int step, size_t max_held)
    : next_(next), step_(std::max(1, step)), max_held_(max_held) {}

void LookOrder::take(const VideoFrame& frame, bool look) {
  // Only the large frame of a look index, only the small one between.
  if (look != is_look(frame.index)) return;
  if (turn_ < 0) turn_ = frame.index - frame.index % step_;
  if (frame.index < turn_) return;
  if (frame.index == turn_) {
    deliver(frame);
  } else {
    Held& h = held_[frame.index];
    h.grey.assign(frame.grey, frame.grey + static_cast<size_t>(frame.width) * frame.height);
    h.frame = frame;
    h.frame.grey = h.grey.data();
  }
  pass(false);
}

void LookOrder::deliver(const VideoFrame& frame) {
  next_.push(frame);
  turn_ = frame.index + 1;
}

void LookOrder::pass(bool all) {
  while (!held_.empty()) {
    auto first = held_.begin();
    // A frame missing in the middle (a look whose large frame has not come)
    // is waited for until too much is held.
    if (first->first != turn_ && !all && held_.size() <= max_held_) return;
    deliver(first->second.frame);
    held_.erase(first);
  }
}

void LookOrder::flush() { pass(true); }

}  // namespace quellary::photo
