// Diagnostic: how well the broadcast frames of one known occurrence match
// the aligned frames of the asset.
// clip_probe BROADCAST ASSET START END SOURCE_IN [ffmpeg]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ffmpeg.h"
#include "video/clip_index.h"
#include "video/inset.h"

using namespace quellary;

// Copies each decoded grey picture into its own vector, so that main can look pictures up by
// sample number once the decode has ended.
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
  if (argc < 6) return 2;
  std::string b = argv[1], a = argv[2];
  double start = atof(argv[3]), end = atof(argv[4]), src_in = atof(argv[5]);
  std::string ff = argc > 6 ? argv[6] : "/usr/bin/ffmpeg";
  auto ai = probe_media(ff, a);
  auto bi = probe_media(ff, b);
  if (!ai || !bi) return 1;
  ClipIndex index(5);
  struct Idx : VideoSink {
    ClipIndex& i;
    double asp;
    Idx(ClipIndex& i, double asp) : i(i), asp(asp) {}
    std::vector<Variant> exact;
    void push(const VideoFrame& f) override { i.add_frame(0, f, asp, exact.empty() ? nullptr : &exact); }
  } idx(index, ai->aspect);
  // EXACT gives one cut-out as fractions x0,y0,x1,y1; when it is set, each asset frame is hashed
  // with that cut-out in place of the clip_variants() set.
  if (getenv("EXACT")) { Variant v; sscanf(getenv("EXACT"), "%lf,%lf,%lf,%lf", &v.x0, &v.y0, &v.x1, &v.y1); idx.exact.push_back(v); }
  DecodeOptions o;
  (void)decode_media(ff, a, *ai, o, &idx, nullptr, {});
  Frames fr;
  DecodeOptions ob;
  ob.start_seconds = start;
  ob.max_seconds = end - start;
  (void)decode_media(ff, b, *bi, ob, &fr, nullptr, {});
  int hist[9] = {0};
  for (size_t k = 0; k < fr.f.size(); ++k) {
    double t = start + k / 5.0;
    double at = t - start + src_in;
    // The asset frame expected here, rounded to the nearest sample: with START 100 and SOURCE_IN
    // 12, k = 3 gives t = 100.6, at = 12.6 and j = 63.
    int j = (int)(at * 5 + 0.5);
    IntegralImage img(fr.f[k].data(), fr.w, fr.h);
    Rect c = find_content(fr.f[k].data(), fr.w, fr.h);
    FrameHash p = hash_region(img, c, false), m = hash_region(img, c, true);
    int best = 256, bestany = 256, bestj = -1;
    // One sample of slack on either side; frames past either end of the asset give 256, so j needs
    // no range check.
    for (int dj = -1; dj <= 1; ++dj) best = std::min({best, index.distance_to(0, j + dj, p.hash), index.distance_to(0, j + dj, m.hash)});
    // Searches the whole asset regardless of alignment: a bestany well below best, at a bestj far
    // from j, suggests that the given times are off rather than the match poor. Insets lower only
    // best.
    for (int jj = 0; jj < index.frames_of(0); ++jj) {
      int d = std::min(index.distance_to(0, jj, p.hash), index.distance_to(0, jj, m.hash));
      if (d < bestany) { bestany = d; bestj = jj; }
    }
    std::string ins;
    for (const Rect& r : find_insets(fr.f[k].data(), fr.w, fr.h)) {
      FrameHash h = hash_region(img, r), hm = hash_region(img, r, true);
      int bi = 256;
      for (int dj = -1; dj <= 1; ++dj) bi = std::min({bi, index.distance_to(0, j + dj, h.hash), index.distance_to(0, j + dj, hm.hash)});
      best = std::min(best, bi);
      char b[128];
      snprintf(b, sizeof b, " inset %.0f,%.0f-%.0f,%.0f d=%d", r.x0, r.y0, r.x1, r.y1, bi);
      ins += b;
    }
    std::printf("%s\n", ins.c_str());
    // Buckets are 16 bits wide: a distance of 40 falls in bucket 2, and 128 or more share bucket
    // 8.
    hist[std::min(8, best / 16)]++;
    std::printf("t %7.2f q %5.1f content %3.0f,%3.0f-%3.0f,%3.0f aligned %3d best %3d at %d (want %d)\n", t, p.quality, c.x0, c.y0, c.x1, c.y1, best, bestany, bestj, j);
  }
  std::printf("hist/16:");
  for (int i = 0; i < 9; ++i) std::printf(" %d", hist[i]);
  std::printf("\n");
}
