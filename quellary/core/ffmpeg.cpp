#include "core/ffmpeg.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "core/processors.h"
#include "core/subprocess.h"

namespace quellary {

using tessavane::make_error;
using tessavane::Result;
using tessavane::Status;

namespace {

bool is_executable_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Keeps the last lines of a child's standard error.
class StderrTail {
 public:
  explicit StderrTail(size_t max_lines = 200) : max_lines_(max_lines) {}
  void feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = data[i];
      if (c == '\n' || c == '\r') {
        flush();
      } else if (partial_.size() < 4096) {
        partial_.push_back(c);
      }
    }
  }
  void flush() {
    if (!partial_.empty()) {
      lines_.push_back(partial_);
      if (lines_.size() > max_lines_) lines_.pop_front();
      partial_.clear();
    }
  }
  const std::deque<std::string>& lines() const { return lines_; }
  std::string last() const {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->find_first_not_of(" \t") != std::string::npos) return *it;
    }
    return "";
  }

 private:
  size_t max_lines_;
  std::string partial_;
  std::deque<std::string> lines_;
};

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

double parse_hms(const std::string& s) {
  int h = 0, m = 0;
  double sec = 0;
  if (std::sscanf(s.c_str(), "%d:%d:%lf", &h, &m, &sec) != 3) return -1;
  return h * 3600.0 + m * 60.0 + sec;
}

std::string format_number(double v) {
  std::ostringstream o;
  o.precision(10);
  o << v;
  return o.str();
}

void parse_picture_size(const std::string& line, MediaInfo& info) {
  // "... yuv420p(...), 1920x1080 [SAR 1:1 DAR 16:9], ..."
  for (size_t i = line.find(": Video:"); i < line.size(); ++i) {
    int w = 0, h = 0, used = 0;
    if ((i == 0 || line[i - 1] == ' ') && std::sscanf(line.c_str() + i, "%dx%d%n", &w, &h, &used) == 2 && w > 0 &&
        h > 0 && used >= 5) {
      info.width = w;
      info.height = h;
      info.aspect = static_cast<double>(w) / h;
      size_t dar = line.find("DAR ", i);
      int a = 0, b = 0;
      if (dar != std::string::npos && std::sscanf(line.c_str() + dar + 4, "%d:%d", &a, &b) == 2 && a > 0 && b > 0) {
        info.aspect = static_cast<double>(a) / b;
      }
      return;
    }
  }
}

}  // namespace

Result<std::string> locate_ffmpeg(const std::optional<std::string>& explicit_path, const std::string& scanner_dir) {
  if (explicit_path) {
    if (is_executable_file(*explicit_path)) return *explicit_path;
    return make_error("FFmpeg not found: " + *explicit_path + " is not an executable file");
  }
  if (!scanner_dir.empty()) {
    std::string beside = scanner_dir + "/ffmpeg";
    if (is_executable_file(beside)) return beside;
  }
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "";
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(pos, end - pos);
    if (!dir.empty()) {
      std::string cand = dir + "/ffmpeg";
      if (is_executable_file(cand)) return cand;
    }
    pos = end + 1;
  }
  return make_error("FFmpeg not found: no ffmpeg beside the scanner nor on the PATH");
}

namespace {

// Files opened by one probing FFmpeg: each open input keeps its demuxer's
// buffers until FFmpeg exits.
constexpr size_t kProbeBatch = 16;

// Runs FFmpeg with `paths[first, last)` as inputs and no output: it prints
// each input's stream list on standard error as it opens it, and stops at the
// first input it cannot open. Returns the inputs it opened, in order; when it
// stopped early, `failure` is its last message.
Result<std::vector<MediaInfo>> probe_inputs(const std::string& ffmpeg, const std::vector<std::string>& paths,
                                            size_t first, size_t last, std::string* failure) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner"};
  for (size_t i = first; i < last; ++i) args.insert(args.end(), {"-i", "file:" + paths[i]});
  auto child = Child::start(ffmpeg, args, false);
  if (!child) return make_error(child.error());
  StderrTail tail(1 << 20);
  child->out().reset();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(child->err().get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tail.feed(buf, static_cast<size_t>(n));
  }
  tail.flush();
  child->wait();
  std::vector<MediaInfo> opened;
  for (const std::string& line : tail.lines()) {
    std::string t = trim(line);
    if (t.rfind("Input #", 0) == 0) {
      opened.emplace_back();
      if (t.find("image2") != std::string::npos || t.find("_pipe") != std::string::npos) {
        opened.back().still_image = true;
      }
      continue;
    }
    if (opened.empty()) continue;
    MediaInfo& info = opened.back();
    if (t.rfind("Duration:", 0) == 0) {
      info.duration = parse_hms(trim(t.substr(9)));
    } else if (t.rfind("Stream #", 0) == 0) {
      if (t.find(": Video:") != std::string::npos && !info.has_video) {
        info.has_video = true;
        parse_picture_size(t, info);
      }
      if (t.find(": Audio:") != std::string::npos) info.has_audio = true;
    }
  }
  if (opened.size() > last - first) opened.resize(last - first);
  if (opened.size() < last - first) *failure = tail.last();
  return opened;
}

Result<MediaInfo> checked(const MediaInfo& info, const std::string& path) {
  if (!info.has_video && !info.has_audio) return make_error(path + ": no video or audio stream");
  return info;
}

}  // namespace

Result<MediaInfo> probe_media(const std::string& ffmpeg, const std::string& path) {
  std::string failure;
  auto opened = probe_inputs(ffmpeg, {path}, 0, 1, &failure);
  if (!opened) return make_error(opened.error());
  if (opened->empty()) return make_error(failure.empty() ? "FFmpeg cannot open " + path : failure);
  return checked(opened->front(), path);
}

namespace {

// probe_many for paths[first, last), with FFmpegs one after the other.
std::vector<Result<MediaInfo>> probe_range(const std::string& ffmpeg, const std::vector<std::string>& paths,
                                           size_t first, size_t last) {
  std::vector<Result<MediaInfo>> out;
  out.reserve(last - first);
  size_t next = first;
  while (next < last) {
    const size_t end = std::min(last, next + kProbeBatch);
    std::string failure;
    auto opened = probe_inputs(ffmpeg, paths, next, end, &failure);
    if (!opened) {  // FFmpeg did not start: it will not for the others either
      while (out.size() < last - first) out.push_back(make_error(opened.error()));
      break;
    }
    for (const MediaInfo& info : *opened) out.push_back(checked(info, paths[first + out.size()]));
    next += opened->size();
    // FFmpeg stopped at this input: probe it alone, so that its result is
    // its own whatever made the batch stop.
    if (next < end) out.push_back(probe_media(ffmpeg, paths[next++]));
  }
  return out;
}

}  // namespace

std::vector<Result<MediaInfo>> probe_many(const std::string& ffmpeg, const std::vector<std::string>& paths,
                                          int parallel) {
  // Whole batches, spread over the FFmpegs that run at once.
  const size_t batches = (paths.size() + kProbeBatch - 1) / kProbeBatch;
  std::vector<std::vector<Result<MediaInfo>>> parts(batches);
  side_by_side(batches, parallel, [&](size_t b) {
    parts[b] = probe_range(ffmpeg, paths, b * kProbeBatch, std::min(paths.size(), (b + 1) * kProbeBatch));
  });
  std::vector<Result<MediaInfo>> out;
  out.reserve(paths.size());
  for (auto& part : parts) {
    for (auto& r : part) out.push_back(std::move(r));
  }
  return out;
}

namespace {

std::vector<std::string> quiet_arguments() { return {"-nostdin", "-hide_banner", "-nostats", "-loglevel", "error"}; }

// The options and the "-i" of one input.
void add_input(std::vector<std::string>& a, const std::string& path, const MediaInfo& info, const DecodeOptions& o,
               bool want_video) {
  if (want_video && o.fast && !info.still_image) {
    a.insert(a.end(), {"-skip_loop_filter", "all", "-skip_frame", "bidir"});
  }
  if (o.threads > 0) a.insert(a.end(), {"-threads", std::to_string(o.threads)});
  if (o.start_seconds > 0) a.insert(a.end(), {"-ss", format_number(o.start_seconds)});
  // Before the input: it limits every output (the sound, the second size),
  // not only the first.
  if (o.max_seconds > 0) a.insert(a.end(), {"-t", format_number(o.max_seconds)});
  a.insert(a.end(), {"-i", "file:" + path});
}

std::string scaled_grey(int w, int h) {
  return "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area,format=gray";
}

// Output to descriptor `fd`, written a whole buffer (32 KB) at a time. By
// default FFmpeg flushes a pipe after every packet: for sound at 8 kHz a
// write of a few hundred bytes per frame of AAC, and as many wake-ups of the
// reader and of the threads after it.
void add_pipe(std::vector<std::string>& a, int fd) {
  a.insert(a.end(), {"-flush_packets", "0", "pipe:" + std::to_string(fd)});
}

// out.phase in 0 .. out.every - 1.
int64_t phase_of(const VideoOutput& out) {
  const int64_t e = std::max(1, out.every);
  return (out.phase % e + e) % e;
}

// The first video stream of input `input`, sampled and scaled, on `fd`.
void add_video_output(std::vector<std::string>& a, int input, const DecodeOptions& o, int fd) {
  a.insert(a.end(), {"-map", std::to_string(input) + ":v:0", "-vf",
                     "fps=" + format_number(o.video_fps) + "," + scaled_grey(o.width, o.height), "-f", "rawvideo",
                     "-pix_fmt", "gray"});
  add_pipe(a, fd);
}

// The first audio stream of input `input`, mono float, on `fd`.
void add_audio_output(std::vector<std::string>& a, int input, const DecodeOptions& o, int fd) {
  a.insert(a.end(), {"-map", std::to_string(input) + ":a:0", "-ac", "1", "-ar", std::to_string(o.sample_rate), "-f",
                     "f32le"});
  add_pipe(a, fd);
}

}  // namespace

std::vector<std::string> decode_arguments(const std::string& path, const MediaInfo& info,
                                          const DecodeOptions& o, bool want_video, bool want_audio,
                                          const VideoOutput& also) {
  std::vector<std::string> a = quiet_arguments();
  add_input(a, path, info, o, want_video);
  const bool want_second = also.on() && want_video;
  int next_fd = 1;
  if (want_second) {
    // Both sizes from the one decoded picture; the second, when only every
    // n-th frame needs it, is scaled for those alone. Both count their
    // frames from the output's start: when the first sampled frame comes
    // later (after a seek), the first size's output (at a fixed rate) would
    // repeat a frame in front and the second's (as selected) would not, so
    // the sampling pads the start itself, for both. After a seek that pad
    // may be the frame before instead of a repeat: it lies in the second a
    // chunk drops (core/chunked_decode.h).
    std::string fps = "fps=" + format_number(o.video_fps);
    std::string some;
    if (also.every > 1) {
      fps += ":start_time=0";
      some = "select='not(mod(n+" + std::to_string(phase_of(also)) + "\\," + std::to_string(also.every) + "))',";
    }
    a.insert(a.end(), {"-filter_complex", "[0:v:0]" + fps + ",split=2[a][b];[a]" +
                                              scaled_grey(o.width, o.height) + "[first];[b]" + some +
                                              scaled_grey(also.width, also.height) + "[second]"});
    a.insert(a.end(), {"-map", "[first]", "-f", "rawvideo", "-pix_fmt", "gray"});
    add_pipe(a, next_fd);
    next_fd = 3;
  } else if (want_video) {
    add_video_output(a, 0, o, next_fd);
    next_fd = 3;
  }
  if (want_audio) add_audio_output(a, 0, o, next_fd++);
  if (want_second) {
    a.insert(a.end(), {"-map", "[second]"});
    // As selected: the default would repeat frames to fill the rate.
    if (also.every > 1) a.insert(a.end(), {"-fps_mode", "passthrough"});
    a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", "gray"});
    add_pipe(a, next_fd);
  }
  return a;
}

namespace {

// Reads what pipe `fd` holds into `at` (at most `room` bytes) and returns
// how much; 0 when interrupted, or at the pipe's end or on an error, which
// also clear `open`.
size_t read_some(int fd, void* at, size_t room, bool& open) {
  const ssize_t got = ::read(fd, at, room);
  if (got > 0) return static_cast<size_t>(got);
  if (got == 0 || errno != EINTR) open = false;
  return 0;
}

// Cuts a stream of raw grey frames from one pipe into VideoFrames for
// `sink`, and tells `on_time` (may be null or empty) the time reached.
class FrameReader {
 public:
  // The frames read are numbered first, first + stride, ...
  FrameReader(int fd, int width, int height, double fps, VideoSink* sink,
              const std::function<void(double)>* on_time, int64_t first = 0, int64_t stride = 1)
      : fd_(fd), width_(width), height_(height), fps_(fps), sink_(sink), on_time_(on_time),
        frame_(static_cast<size_t>(width) * height), index_(first), stride_(stride) {}
  int fd() const { return open_ ? fd_ : -1; }
  int64_t frames() const { return read_; }
  // Reads what the pipe holds; closes the reader at its end (or on an
  // error).
  void read() {
    const size_t got = read_some(fd_, frame_.data() + fill_, frame_.size() - fill_, open_);
    if (got == 0) return;
    fill_ += got;
    if (fill_ == frame_.size()) {
      VideoFrame f;
      f.grey = frame_.data();
      f.width = width_;
      f.height = height_;
      f.index = index_;
      f.time = index_ / fps_;
      sink_->push(f);
      index_ += stride_;
      ++read_;
      fill_ = 0;
      if (on_time_ && *on_time_) (*on_time_)(f.time);
    }
  }

 private:
  int fd_, width_, height_;
  double fps_;
  VideoSink* sink_;
  const std::function<void(double)>* on_time_;
  std::vector<uint8_t> frame_;
  size_t fill_ = 0;
  int64_t index_, stride_;
  int64_t read_ = 0;
  bool open_ = true;
};

// Cuts a stream of mono float samples from one pipe into AudioChunks for
// `sink`, and tells `on_time` (may be null or empty) the time reached.
class SoundReader {
 public:
  SoundReader(int fd, int sample_rate, AudioSink* sink, const std::function<void(double)>* on_time)
      : fd_(fd), sample_rate_(sample_rate), sink_(sink), on_time_(on_time), buffer_(1 << 16) {}
  int fd() const { return open_ ? fd_ : -1; }
  int64_t samples() const { return position_; }
  // Reads what the pipe holds; closes the reader at its end (or on an
  // error).
  void read() {
    const size_t got = read_some(fd_, buffer_.data() + fill_, buffer_.size() - fill_, open_);
    if (got == 0) return;
    fill_ += got;
    const size_t whole = fill_ / sizeof(float);
    samples_.resize(whole);
    std::memcpy(samples_.data(), buffer_.data(), whole * sizeof(float));
    const size_t rest = fill_ - whole * sizeof(float);
    std::memmove(buffer_.data(), buffer_.data() + whole * sizeof(float), rest);
    fill_ = rest;
    if (whole == 0) return;
    AudioChunk c;
    c.samples = samples_.data();
    c.count = whole;
    c.sample_rate = sample_rate_;
    c.first_sample = position_;
    sink_->push(c);
    position_ += static_cast<int64_t>(whole);
    if (on_time_ && *on_time_) (*on_time_)(static_cast<double>(position_) / sample_rate_);
  }

 private:
  int fd_, sample_rate_;
  AudioSink* sink_;
  const std::function<void(double)>* on_time_;
  std::vector<char> buffer_;
  std::vector<float> samples_;
  size_t fill_ = 0;
  int64_t position_ = 0;
  bool open_ = true;
};

// Reads the pipes of `pictures` and `sounds`, and `err_fd` into `tail`, as
// data comes, until every one is closed: FFmpeg writes its outputs in turn
// and stops when one of them is full, so that all are drained together.
// Error: poll's own.
Status drain(std::vector<FrameReader>& pictures, std::vector<SoundReader>& sounds, int err_fd, StderrTail& tail) {
  std::vector<char> scratch(1 << 16);
  bool err_open = true;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    for (const FrameReader& r : pictures) fds.push_back({r.fd(), POLLIN, 0});
    for (const SoundReader& r : sounds) fds.push_back({r.fd(), POLLIN, 0});  // poll skips fd -1
    fds.push_back({err_open ? err_fd : -1, POLLIN, 0});
    if (std::all_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.fd < 0; })) break;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string("poll: ") + std::strerror(errno));
    }
    size_t k = 0;
    for (FrameReader& r : pictures) {
      if (fds[k++].revents) r.read();
    }
    for (SoundReader& r : sounds) {
      if (fds[k++].revents) r.read();
    }
    if (fds[k].revents) tail.feed(scratch.data(), read_some(err_fd, scratch.data(), scratch.size(), err_open));
  }
  tail.flush();
  return {};
}

// The read end of the child's output pipe number `k` (0: standard output,
// then descriptors 3, 4, ...).
int output_pipe(Child& child, int k) { return k == 0 ? child.out().get() : child.extra(k - 1).get(); }

// The error for a child that exited with `rc` after `tail`.
Status exit_status(int rc, const StderrTail& tail, const std::string& what) {
  if (rc == 0) return {};
  std::string msg = tail.last();
  return make_error(msg.empty() ? "FFmpeg failed on " + what + " (exit code " + std::to_string(rc) + ")" : msg);
}

}  // namespace

Status decode_media(const std::string& ffmpeg, const std::string& path, const MediaInfo& info,
                    const DecodeOptions& o, VideoSink* video, AudioSink* audio,
                    const std::function<void(double)>& on_time, const VideoOutput& also) {
  const bool want_video = video && o.video_fps > 0 && info.has_video;
  const bool want_audio = audio && o.sample_rate > 0 && info.has_audio;
  const VideoOutput second = want_video && also.on() ? also : VideoOutput{};
  if (!want_video && !want_audio) return make_error(path + ": nothing to decode");
  const int outputs = (want_video ? 1 : 0) + (want_audio ? 1 : 0) + (second.on() ? 1 : 0);
  auto child = Child::start(ffmpeg, decode_arguments(path, info, o, want_video, want_audio, second), outputs - 1);
  if (!child) return make_error(child.error());

  // Pipes in the order of decode_arguments' outputs.
  int next_pipe = 0;
  std::vector<FrameReader> pictures;
  std::vector<SoundReader> sounds;
  // Only the first size reports the time reached (the sound when alone).
  if (want_video) {
    pictures.emplace_back(output_pipe(*child, next_pipe++), o.width, o.height, o.video_fps, video, &on_time);
  }
  if (want_audio) {
    sounds.emplace_back(output_pipe(*child, next_pipe++), o.sample_rate, audio, want_video ? nullptr : &on_time);
  }
  if (second.on()) {
    const int64_t every = std::max(1, second.every);
    pictures.emplace_back(output_pipe(*child, next_pipe++), second.width, second.height, o.video_fps, second.sink,
                          nullptr, (every - phase_of(second)) % every, every);
  }
  StderrTail tail;
  Status drained = drain(pictures, sounds, child->err().get(), tail);
  if (!drained) return drained;
  if (Status st = exit_status(child->wait(), tail, path); !st) return st;
  if (want_video && pictures.front().frames() == 0) return make_error(path + ": no picture could be decoded");
  if (!want_video && sounds.front().samples() == 0) return make_error(path + ": no sound could be decoded");
  return {};
}

std::vector<std::string> decode_many_arguments(const std::vector<DecodeItem>& items, const DecodeOptions& o) {
  std::vector<std::string> a = quiet_arguments();
  for (const DecodeItem& item : items) add_input(a, item.path, item.info, o, item.video != nullptr);
  int next_fd = 1;
  // Standard output first, then descriptors 3, 4, ...
  auto take_fd = [&next_fd] {
    const int fd = next_fd;
    next_fd = fd == 1 ? 3 : fd + 1;
    return fd;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].video) add_video_output(a, static_cast<int>(i), o, take_fd());
    if (items[i].audio) add_audio_output(a, static_cast<int>(i), o, take_fd());
  }
  return a;
}

Status decode_many(const std::string& ffmpeg, const std::vector<DecodeItem>& items, const DecodeOptions& o) {
  int outputs = 0;
  for (const DecodeItem& item : items) {
    if ((item.video && !(o.video_fps > 0 && item.info.has_video)) ||
        (item.audio && !(o.sample_rate > 0 && item.info.has_audio)) || (!item.video && !item.audio)) {
      return make_error(item.path + ": nothing to decode");
    }
    outputs += (item.video ? 1 : 0) + (item.audio ? 1 : 0);
  }
  if (outputs == 0) return {};
  auto child = Child::start(ffmpeg, decode_many_arguments(items, o), outputs - 1);
  if (!child) return make_error(child.error());
  std::vector<FrameReader> pictures;
  std::vector<SoundReader> sounds;
  int next_pipe = 0;
  for (const DecodeItem& item : items) {
    if (item.video) {
      pictures.emplace_back(output_pipe(*child, next_pipe++), o.width, o.height, o.video_fps, item.video, nullptr);
    }
    if (item.audio) sounds.emplace_back(output_pipe(*child, next_pipe++), o.sample_rate, item.audio, nullptr);
  }
  StderrTail tail;
  Status drained = drain(pictures, sounds, child->err().get(), tail);
  if (!drained) return drained;
  if (Status st = exit_status(child->wait(), tail, items.front().path + " and others"); !st) return st;
  size_t p = 0, s = 0;
  for (const DecodeItem& item : items) {
    if (item.video && pictures[p++].frames() == 0) return make_error(item.path + ": no picture could be decoded");
    if (item.audio && sounds[s++].samples() == 0) return make_error(item.path + ": no sound could be decoded");
  }
  return {};
}

}  // namespace quellary
