// The broadcast's frames for the photo matcher, in one order.
//
// The decoder gives the photo matcher two streams from one pass: the small
// frames (every sampled frame, the clip matcher's) and the large frames
// (every `step`-th: the looks, those whose index is a multiple of step), on
// separate pipes, in no fixed order between them. LookOrder passes on one
// frame per index, in index order: the large frame at a look index, the
// small frame between looks (the small frame of a look index is not
// needed). A frame arriving ahead of its turn is copied and held; when more
// than `max_held` frames are held (or at flush()), the look that is waited
// for is skipped (its large frame never came).
//
// Thread: small() and large() from one thread at a time (the decoder's;
// handing over between threads is the caller's), and flush() after the last
// push; `next` is called from the pushing thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/media.h"

namespace quellary::photo {

class LookOrder {
 public:
  // `next` must outlive this object. REQUIRES: step >= 1.
  LookOrder(VideoSink& next, int step, size_t max_held = 64);

  VideoSink& small() { return small_; }
  VideoSink& large() { return large_; }
  // Passes on what is still held, in index order.
  void flush();

 private:
  struct Held {
    VideoFrame frame;
    std::vector<uint8_t> grey;
  };
  class Input : public VideoSink {
   public:
    Input(LookOrder& order, bool looks) : order_(order), looks_(looks) {}
    void push(const VideoFrame& frame) override { order_.take(frame, looks_); }

   private:
    LookOrder& order_;
    bool looks_;
  };

  bool is_look(int64_t index) const { return index % step_ == 0; }
  void take(const VideoFrame& frame, bool look);
  void deliver(const VideoFrame& frame);
  // Passes on the held frames whose turn has come.
  void pass(bool all);

  VideoSink& next_;
  const int step_;
  const size_t max_held_;
  Input small_{*this, false}, large_{*this, true};
  int64_t turn_ = -1;  // the index passed on next; -1 before the first frame
  std::map<int64_t, Held> held_;
};

}  // namespace quellary::photo
