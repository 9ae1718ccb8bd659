// Diagnostic: distances between broadcast frames of a known occurrence and
// a given cut-out of the aligned asset frames (fine 256-bit and coarse 64-bit).
// shift_probe BROADCAST ASSET START END SOURCE_IN x0,y0,x1,y1...
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ffmpeg.h"
#include "video/frame_hash.h"

using namespace quellary;

struct Frames : VideoSink {
  std::vector<std::vector<uint8_t>> f;
  int w = 0, h = 0;
  void push(const VideoFrame& fr) override {
    f.emplace_back(fr.grey, fr.grey + fr.width * fr.height);
    w = fr.width;
    h = fr.height;
  }
};

int main(int argc, char** argv) {
  std::string ff = "/usr/bin/ffmpeg";
  std::string b = argv[1], a = argv[2];
  double start = atof(argv[3]), end = atof(argv[4]), src_in = atof(argv[5]);
  auto ai = probe_media(ff, a);
  auto bi = probe_media(ff, b);
  Frames af, bf;
  DecodeOptions o;
  (void)decode_media(ff, a, *ai, o, &af, nullptr, {});
  DecodeOptions ob;
  ob.start_seconds = start;
  ob.max_seconds = end - start;
  (void)decode_media(ff, b, *bi, ob, &bf, nullptr, {});
  // The frames are decoded once, so several cut-outs can be compared in one run.
  for (int v = 6; v < argc; ++v) {
    double x0, y0, x1, y1;
    sscanf(argv[v], "%lf,%lf,%lf,%lf", &x0, &y0, &x1, &y1);
    double s256 = 0, s64 = 0;
    int n = 0;
    for (size_t k = 0; k < bf.f.size(); ++k) {
      // Broadcast sample k maps to the nearest asset sample: k = 7 with SOURCE_IN 2 gives 3.4 s
      // and j = 17.
      int j = (int)((k / 5.0 + src_in) * 5 + 0.5);
      // j never falls as k grows, so the first frame past the asset's end finishes the loop; n
      // then counts just the pairs compared.
      if (j >= (int)af.f.size()) break;
      IntegralImage bi(bf.f[k].data(), bf.w, bf.h);
      Rect c = find_content(bf.f[k].data(), bf.w, bf.h);
      FrameHash hb = hash_region(bi, c);
      IntegralImage ai(af.f[j].data(), af.w, af.h);
      // The fractions are of the full decoded frame here, not of its content area as in
      // ClipIndex::prepare(), so any black bars in the asset count towards them.
      FrameHash ha = hash_region(ai, Rect{x0 * af.w, y0 * af.h, x1 * af.w, y1 * af.h});
      s256 += hamming(hb.hash, ha.hash);
      s64 += std::popcount(hb.coarse ^ ha.coarse);
      ++n;
    }
    printf("%s: fine %.1f/256 coarse %.1f/64 (n=%d)\n", argv[v], s256 / n, s64 / n, n);
  }
}
