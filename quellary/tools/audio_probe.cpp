// quellary_audio_probe: runs the audio matcher alone on a broadcast and a manifest,
// decoding with its own FFmpeg processes. A development tool for measuring
// the audio stage; the scanner itself feeds the matcher from its one decode
// pass.
//
//   quellary_audio_probe --broadcast B --manifest M [--ffmpeg PATH] [--video-sound]
//               [--limit-assets N] [--repeat N] [--against K] [--filter-only]
// Prints a result line like the scanner's (audio assets only, or also video
// assets found by their sound with --video-sound) and on stderr the index
// size, the matcher's CPU seconds (its own thread: FFmpeg runs beside it in
// another process) and how many hits it saw and kept. With --against K a
// second index of the first K audio assets is matched too, its runs taking
// turns with the full index's (the same minutes of a busy machine for both),
// and the ratio of the two least CPU times is printed. With --filter-only (and
// --repeat, --against) the broadcast's landmarks are found once, their hits
// in each index gathered once, and only the lookups and the hit filter are
// timed, the way the matcher runs them.
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "audio/audio_matcher.h"
#include "scan/combine.h"
#include "core/thread_cpu.h"

extern char** environ;
using namespace quellary::audio;
using quellary::contest_sound;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Decodes the first audio stream of `path` to mono float at kSampleRate,
// calling sink(chunk, n) as data arrives.
template <class Sink>
bool decode(const std::string& ffmpeg, const std::string& path, Sink sink) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::string in = "file:" + path;
  std::vector<std::string> args = {ffmpeg, "-nostdin", "-v", "error", "-i", in, "-map", "0:a:0", "-ac", "1",
                                   "-ar", std::to_string(kSampleRate), "-f", "f32le", "pipe:1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, ffmpeg.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  std::vector<float> buf(8192);
  size_t have = 0;  // bytes in buf
  for (;;) {
    ssize_t n = read(fds[0], reinterpret_cast<char*>(buf.data()) + have, buf.size() * 4 - have);
    if (n <= 0) break;
    have += size_t(n);
    size_t whole = have / 4;
    sink(buf.data(), whole);
    size_t rest = have - whole * 4;
    std::memmove(buf.data(), reinterpret_cast<char*>(buf.data()) + whole * 4, rest);
    have = rest;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string hms(long s) {
  char b[32];
  std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s % 3600 / 60, s % 60);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string broadcast, manifest, ffmpeg = "ffmpeg";
  bool video_sound = false;
  int limit = -1, repeat = 1, against = 0;
  bool filter_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--broadcast" && i + 1 < argc) broadcast = argv[++i];
    else if (a == "--manifest" && i + 1 < argc) manifest = argv[++i];
    else if (a == "--ffmpeg" && i + 1 < argc) ffmpeg = argv[++i];
    else if (a == "--video-sound") video_sound = true;
    else if (a == "--limit-assets" && i + 1 < argc) limit = std::stoi(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc) repeat = std::stoi(argv[++i]);
    else if (a == "--against" && i + 1 < argc) against = std::stoi(argv[++i]);
    else if (a == "--filter-only") filter_only = true;
  }
  std::ifstream mf(manifest);
  nlohmann::json m = nlohmann::json::parse(mf);
  struct A { std::string name, type; };
  std::vector<A> assets;
  AudioIndex index, small;
  double t0 = now();
  int n_audio = 0;
  for (auto& a : m["assets"]) {
    std::string type = a["mediatype"], name = a["displayName"], path = a["path"];
    if (type == "photo" || (type == "video" && !video_sound)) continue;
    if (type == "audio" && limit >= 0 && n_audio >= limit) continue;
    n_audio += type == "audio";
    std::vector<float> pcm;
    decode(ffmpeg, path, [&](const float* p, size_t n) { pcm.insert(pcm.end(), p, p + n); });
    const int id = int(assets.size());
    assets.push_back({name, type});
    bool ok = index.add(id, pcm.data(), pcm.size());
    if (against > 0 && (type != "audio" || n_audio <= against)) small.add(id, pcm.data(), pcm.size());
    std::cerr << "asset " << name << " " << pcm.size() / double(kSampleRate) << " s" << (ok ? "" : " (no usable sound)")
              << "\n";
  }
  index.build();
  if (against > 0) small.build();
  double t1 = now();
  std::cerr << "index: " << index.postings() << " postings, " << (t1 - t0) << " s\n";
  // With --repeat the broadcast's sound is decoded once into memory and
  // matched N times (in chunks of the size the pipe gives); the least CPU of
  // the runs is reported, the steadiest figure on a busy machine.
  std::vector<float> held;
  if (repeat > 1) decode(ffmpeg, broadcast, [&](const float* p, size_t n) { held.insert(held.end(), p, p + n); });
  double best_cpu = 1e300, best_finish = 0, seconds = 0, best_small = 1e300;
  AudioMatcher::Counts counts;
  quellary::Detections dets;
  // One match of the broadcast against `idx`: the matcher's CPU and that of its finish().
  auto match = [&](const AudioIndex& idx, quellary::Detections* out) {
    AudioMatcher matcher(idx);
    double match_cpu = 0;
    auto push = [&](const float* p, size_t n) {
      const double c = quellary::thread_cpu_seconds();
      matcher.push(p, n);
      match_cpu += quellary::thread_cpu_seconds() - c;
    };
    if (repeat > 1) {
      constexpr size_t kChunk = 8192;
      for (size_t i = 0; i < held.size(); i += kChunk) push(held.data() + i, std::min(kChunk, held.size() - i));
    } else {
      decode(ffmpeg, broadcast, push);
    }
    const double c = quellary::thread_cpu_seconds();
    *out = contest_sound(matcher.finish());
    const double finish_cpu = quellary::thread_cpu_seconds() - c;
    counts = matcher.counts();
    seconds = matcher.seconds();
    return std::make_pair(match_cpu + finish_cpu, finish_cpu);
  };
  if (filter_only) {
    if (held.empty()) decode(ffmpeg, broadcast, [&](const float* p, size_t n) { held.insert(held.end(), p, p + n); });
    // The landmarks in the batches the matcher takes them in.
    std::vector<std::vector<Landmark>> batches;
    LandmarkStream stream(broadcast_params());
    constexpr size_t kChunk = 8192;
    for (size_t i = 0; i < held.size(); i += kChunk) {
      stream.push(held.data() + i, std::min(kChunk, held.size() - i));
      batches.emplace_back();
      stream.take(&batches.back());
    }
    stream.finish();
    batches.emplace_back();
    stream.take(&batches.back());
    const MatchParams params;
    auto hits_of = [&](const AudioIndex& idx, const std::vector<Landmark>& lms, std::vector<Hit>* out) {
      out->clear();
      for (const Landmark& l : lms) {
        for (auto [p, e] = idx.lookup(l.hash); p != e; ++p)
          out->push_back(Hit{p->asset, p->frame - l.frame, l.frame, int16_t(l.span), int16_t(l.hash >> 14)});
      }
    };
    auto time_filter = [&](const AudioIndex& idx, const char* what) {
      std::vector<std::vector<Hit>> hits(batches.size());
      size_t total = 0;
      double best_lookup = 1e300, best_filter = 1e300;
      size_t kept_count = 0;
      for (int run = 0; run < std::max(1, repeat); ++run) {
        double c = quellary::thread_cpu_seconds();
        for (size_t b = 0; b < batches.size(); ++b) hits_of(idx, batches[b], &hits[b]);
        best_lookup = std::min(best_lookup, quellary::thread_cpu_seconds() - c);
        HitFilter filter(idx, int(std::lround(params.dense_seconds / kFrameSeconds)), 2 * params.offset_tolerance,
                         std::max(2, params.min_hits / 2) - 1);
        std::vector<Hit> kept;
        c = quellary::thread_cpu_seconds();
        for (const auto& h : hits) filter.push(h, &kept);
        filter.finish(&kept);
        best_filter = std::min(best_filter, quellary::thread_cpu_seconds() - c);
        kept_count = kept.size();
        total = 0;
        for (const auto& h : hits) total += h.size();
      }
      std::cerr << what << ": hits " << total << ", kept " << kept_count << "; least lookups " << best_lookup
                << " s, least filter " << best_filter << " s\n";
    };
    if (against > 0) time_filter(small, "first audio assets");
    time_filter(index, "all");
    return 0;
  }
  for (int run = 0; run < std::max(1, repeat); ++run) {
    if (against > 0) {
      quellary::Detections ignored;
      const auto [cpu, small_finish] = match(small, &ignored);
      std::cerr << "run " << run + 1 << ", first " << against << " audio assets: matcher " << cpu
                << " s CPU, of which finish() " << small_finish << " s\n";
      best_small = std::min(best_small, cpu);
    }
    const auto [match_cpu, finish_cpu] = match(index, &dets);
    std::cerr << "run " << run + 1 << ": matcher " << match_cpu << " s CPU, of which finish() " << finish_cpu << " s\n";
    if (match_cpu < best_cpu) {
      best_cpu = match_cpu;
      best_finish = finish_cpu;
    }
  }
  if (against > 0) {
    std::cerr << "least CPU: first " << against << " audio assets " << best_small << " s, all " << best_cpu
              << " s, ratio " << best_cpu / best_small << "\n";
  }
  double t2 = now();
  std::cerr << "broadcast " << seconds << " s; matcher " << best_cpu << " s CPU (least of " << std::max(1, repeat)
            << "), of which finish() " << best_finish << " s; total " << (t2 - t1) << " s\n";
  std::cerr << "landmarks " << counts.landmarks << ", hits " << counts.hits << ", kept " << counts.kept << "\n";
  nlohmann::json blocks = nlohmann::json::array();
  for (auto& d : dets) {
    long s = std::lround(d.start), e = std::lround(d.end);
    std::cerr << assets[d.asset].name << " " << d.start << " - " << d.end << " off " << d.offset << " score " << d.score
              << "\n";
    blocks.push_back({{"asset", assets[d.asset].name}, {"type", assets[d.asset].type}, {"start", hms(s)},
                      {"duration", std::max(1L, e - s)}});
  }
  std::cout << nlohmann::json{{"type", "result"}, {"data", blocks}}.dump() << "\n";
  return 0;
}
