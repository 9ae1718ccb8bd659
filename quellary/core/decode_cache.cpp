/*
 * Stores decoded frames, sound and probe results as files in one directory and reads them back. An
 * entry's file name hashes the path and settings, while the key inside it also holds the asset's
 * size and modification time, so a changed asset finds its old entry and rejects it by key. A
 * decode entry is laid out as magic, key length, key, width, height, frames, samples, trailer:
 * writer() writes the head, push() the frames and commit() the rest. open_entry() checks head and
 * trailer before replay() reads the payload between them.
 */
#include "core/decode_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/cache_file.h"
#include "core/checksum.h"

namespace quellary {

namespace {

constexpr char kMagic[8] = {'Q', 'D', 'E', 'C', 'O', 'D', 'E', '1'};
constexpr char kEnd[8] = {'Q', 'D', 'E', 'C', 'E', 'N', 'D', '1'};
// Longer keys make writer() fail the entry, and open_entry() refuses them.
constexpr uint32_t kMaxKey = 1 << 16;

// After the frames and the sound.
struct Trailer {
  uint64_t frames = 0;
  uint64_t samples = 0;
  uint32_t sample_rate = 0;
  // Fills the gap before the 8-byte checksum, so that no indeterminate padding bytes reach the
  // file.
  uint32_t reserved = 0;
  // Runs over the frames in order, then the samples; the head and the counts are not covered.
  uint64_t checksum = 0;
  char end[8] = {};
};
// 8 + 8 + 4 + 4 + 8 + 8 = 40: the struct is written as raw memory and found by seeking to 40 bytes
// before the file's end.
static_assert(sizeof(Trailer) == 40);

// 64-bit FNV-1a; the product wraps by design. A collision costs only a miss, because the full key
// is compared after the file is opened.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

struct Identity {
  std::string name;  // the entry's file name: from the path and the settings
  std::string key;   // what the entry must say about the file as it is now
};

// `what`: what the entry holds of the file.
std::optional<Identity> identify_as(const std::string& path, const std::string& what, const char* suffix) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // 16 hex digits, the longer suffix ".decoded" (8) and the terminator take 25 of the 32 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(fnv1a(path + '\n' + what)), suffix);
  Identity id;
  id.name = name;
  // The nanoseconds are not zero-padded (5 s and 70 ns give "5.70"), which is enough for a text
  // that is only compared for equality.
  id.key = "quellary decoded asset\n" + path + "\n" + what + "\nsize " + std::to_string(st.st_size) +
           "\nmodified " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return id;
}

std::optional<Identity> identify(const std::string& path, const DecodeOptions& o, bool video, bool audio) {
  // Settings of an unwanted stream are left out, so a sound-only decode has the same entry
  // whatever the picture size. The thread count is left out too. An option that changes the
  // decoded output has to appear here, or decodes that differ would share an entry.
  std::string settings = (video ? "video " + std::to_string(o.video_fps) + " " + std::to_string(o.width) + "x" +
                                      std::to_string(o.height) + (o.fast ? " fast" : "")
                                : std::string("no video")) +
                         (audio ? " audio " + std::to_string(o.sample_rate) : std::string(" no audio")) + " from " +
                         std::to_string(o.start_seconds) + " for " + std::to_string(o.max_seconds);
  return identify_as(path, settings, ".decoded");
}

// What a probe entry says besides its key: one line.
constexpr char kProbe[] = "probe 1";
constexpr size_t kMaxProbeEntry = kMaxKey + 256;

// 17 significant digits bring a double back exactly. Example: "duration 12.5 video 1 audio 0 still
// 0 size 720x480 aspect 1.5".
std::string probe_line(const MediaInfo& i) {
  char line[256];
  std::snprintf(line, sizeof line, "duration %.17g video %d audio %d still %d size %dx%d aspect %.17g\n", i.duration,
                int(i.has_video), int(i.has_audio), int(i.still_image), i.width, i.height, i.aspect);
  return line;
}

std::optional<MediaInfo> parse_probe_line(const std::string& line) {
  MediaInfo i;
  // sscanf does not count %n among its 7 conversions and stores it only if the text before it
  // matched, so `used` stays -1 after an early stop.
  int video = 0, audio = 0, still = 0, used = -1;
  // Whole: up to its line's end (a number cut short still reads as one).
  if (std::sscanf(line.c_str(), "duration %lf video %d audio %d still %d size %dx%d aspect %lf%n", &i.duration,
                  &video, &audio, &still, &i.width, &i.height, &i.aspect, &used) != 7 ||
      used < 0 || line.compare(static_cast<size_t>(used), std::string::npos, "\n") != 0) {
    return std::nullopt;
  }
  i.has_video = video != 0;
  i.has_audio = audio != 0;
  i.still_image = still != 0;
  return i;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Zero bytes succeed without touching `data`, which may be null for an empty vector.
bool read_exact(std::FILE* f, void* data, size_t n) { return n == 0 || std::fread(data, 1, n, f) == n; }

template <class T>
bool read_value(std::FILE* f, T* v) {
  return read_exact(f, v, sizeof *v);
}

}  // namespace

std::string default_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative or empty value is passed over for HOME; if that is not absolute either, the empty
  // result turns the cache off.
  if (xdg && *xdg == '/') return std::string(xdg) + "/quellary";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.cache/quellary";
  return "";
}

namespace {

// An entry whose key, sizes and trailer agree with the file and settings,
// positioned at its payload; its payload not yet checked.
struct OpenEntry {
  File file;
  long payload_at = 0;
  uint32_t width = 0, height = 0;
  Trailer trailer;
};

// Reads only the head and the trailer, so the cost does not grow with the payload. Any mismatch
// returns nothing, and the File member closes the entry.
std::optional<OpenEntry> open_entry(const std::string& dir, const std::string& path, const DecodeOptions& o,
                                    bool want_video, bool want_audio) {
  if (dir.empty()) return std::nullopt;
  auto id = identify(path, o, want_video, want_audio);
  if (!id) return std::nullopt;
  OpenEntry e;
  e.file.reset(std::fopen((dir + "/" + id->name).c_str(), "rb"));
  std::FILE* f = e.file.get();
  if (!f) return std::nullopt;
  char magic[8];
  uint32_t key_len = 0;
  if (!read_exact(f, magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return std::nullopt;
  // The length must equal the expected key's before it sizes a buffer, so a corrupt length cannot
  // cause a huge allocation.
  if (!read_value(f, &key_len) || key_len != id->key.size() || key_len > kMaxKey) return std::nullopt;
  std::string key(key_len, '\0');
  if (!read_exact(f, key.data(), key_len) || key != id->key) return std::nullopt;
  if (!read_value(f, &e.width) || !read_value(f, &e.height)) return std::nullopt;
  e.payload_at = std::ftell(f);
  struct stat st;
  // Asks the open descriptor, not the path: another scan may rename a new entry into place
  // meanwhile, and the size must belong to the file being read.
  if (e.payload_at < 0 || ::fstat(::fileno(f), &st) != 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  Trailer& t = e.trailer;
  // The size test comes first, since the unsigned subtractions here and below would wrap on a
  // shorter file.
  if (size < static_cast<uint64_t>(e.payload_at) + sizeof t ||
      std::fseek(f, static_cast<long>(size - sizeof t), SEEK_SET) != 0 || !read_value(f, &t) ||
      std::memcmp(t.end, kEnd, 8) != 0) {
    return std::nullopt;
  }
  const uint64_t frame_bytes = uint64_t(e.width) * e.height;
  const uint64_t payload = size - e.payload_at - sizeof t;
  if ((want_video && (e.width != uint32_t(o.width) || e.height != uint32_t(o.height))) ||
      (want_audio && t.sample_rate != uint32_t(o.sample_rate))) {
    return std::nullopt;
  }
  // Bounding the frames by division keeps the product in the next test from overflowing.
  if (frame_bytes == 0 ? t.frames != 0 : t.frames > payload / frame_bytes) return std::nullopt;
  // The counts must account for the payload exactly: 10 frames of 64x36 (2304 bytes each) and 8000
  // samples need 23040 + 32000 = 55040 bytes.
  if (t.samples > payload / sizeof(float) || t.frames * frame_bytes + t.samples * sizeof(float) != payload) {
    return std::nullopt;
  }
  if (std::fseek(f, e.payload_at, SEEK_SET) != 0) return std::nullopt;
  mark_used(f);
  return e;
}

}  // namespace

std::optional<DecodeCache::KeptSound> DecodeCache::kept_sound(const std::string& path,
                                                              const DecodeOptions& o) const {
  auto e = open_entry(dir_, path, o, false, true);
  // Without frames the stored checksum started at 0 and ran over the samples alone, which is what
  // KeptSound promises.
  if (!e || e->trailer.frames != 0) return std::nullopt;
  return KeptSound{e->trailer.samples, e->trailer.checksum};
}

// Goes through the frames twice, first to verify the checksum and then to push them, so memory
// holds one frame and the sound however long the asset is.
bool DecodeCache::replay(const std::string& path, const DecodeOptions& o, bool want_video, bool want_audio,
                         VideoSink* video, std::vector<float>* samples) const {
  auto e = open_entry(dir_, path, o, want_video, want_audio);
  if (!e) return false;
  std::FILE* f = e->file.get();
  const Trailer& t = e->trailer;
  const uint32_t width = e->width, height = e->height;
  const uint64_t frame_bytes = uint64_t(width) * height;
  const long payload_at = e->payload_at;

  // Whole and intact before anything is passed on.
  std::vector<uint8_t> grey(frame_bytes);
  // open_entry() has bounded this count by the file's size.
  std::vector<float> sound(t.samples);
  uint64_t h = 0;
  for (uint64_t k = 0; k < t.frames; ++k) {
    if (!read_exact(f, grey.data(), grey.size())) return false;
    h = checksum(h, grey.data(), grey.size());
  }
  if (!read_exact(f, sound.data(), sound.size() * sizeof(float))) return false;
  // Called even with no samples, as in commit(), so that both sides make the same sequence of
  // checksum calls.
  h = checksum(h, sound.data(), sound.size() * sizeof(float));
  if (h != t.checksum) return false;

  if (video && t.frames > 0) {
    if (std::fseek(f, payload_at, SEEK_SET) != 0) return false;
    for (uint64_t k = 0; k < t.frames; ++k) {
      // Read and checked a moment ago; a file that fails now is one that
      // changed under us, and what was passed on stays passed on.
      if (!read_exact(f, grey.data(), grey.size())) break;
      VideoFrame frame;
      // The buffer is reused for the next frame, so the sink may use the pixels only during
      // push().
      frame.grey = grey.data();
      frame.width = static_cast<int>(width);
      frame.height = static_cast<int>(height);
      frame.index = static_cast<int64_t>(k);
      // Counted from the start of the decode, not of the asset, as decode_media does: frame 5 at 2
      // frames per second is at 2.5 s.
      frame.time = static_cast<double>(k) / o.video_fps;
      video->push(frame);
    }
  }
  // Reached only on success; a false return leaves `*samples` as it was.
  if (samples) *samples = std::move(sound);
  return true;
}

std::unique_ptr<DecodeCache::Writer> DecodeCache::writer(const std::string& path, const DecodeOptions& o,
                                                         bool want_video, bool want_audio, VideoSink* next) const {
  // The constructor is private and open to DecodeCache as a friend, which std::make_unique is not.
  std::unique_ptr<Writer> w(new Writer(next));
  if (dir_.empty()) return w;
  auto id = identify(path, o, want_video, want_audio);
  if (!id) return w;
  std::error_code ec;
  // An error is ignored here: fopen below then fails, and the writer only passes frames on.
  std::filesystem::create_directories(dir_, ec);
  w->final_ = dir_ + "/" + id->name;
  w->tmp_ = temporary_name(w->final_);
  w->path_ = path;
  w->options_ = o;
  w->key_ = id->key;
  // Zero marks an unwanted stream; commit() derives its want flags from these to rebuild the same
  // key.
  w->width_ = want_video ? o.width : 0;
  w->height_ = want_video ? o.height : 0;
  w->sample_rate_ = want_audio ? o.sample_rate : 0;
  w->file_ = std::fopen(w->tmp_.c_str(), "wb");
  if (!w->file_) return w;
  const uint32_t key_len = static_cast<uint32_t>(id->key.size());
  const uint32_t width = static_cast<uint32_t>(w->width_), height = static_cast<uint32_t>(w->height_);
  // Same order as open_entry() reads. The chain stops at the first failure, and the destructor
  // then removes the partial file.
  w->failed_ = key_len > kMaxKey || std::fwrite(kMagic, 1, 8, w->file_) != 8 ||
               std::fwrite(&key_len, sizeof key_len, 1, w->file_) != 1 ||
               std::fwrite(id->key.data(), 1, key_len, w->file_) != key_len ||
               std::fwrite(&width, sizeof width, 1, w->file_) != 1 ||
               std::fwrite(&height, sizeof height, 1, w->file_) != 1;
  return w;
}

DecodeCache::Writer::~Writer() {
  // commit() clears `file_`, so only an entry still open is closed and deleted.
  if (file_) {
    std::fclose(file_);
    ::unlink(tmp_.c_str());
  }
}

void DecodeCache::Writer::push(const VideoFrame& frame) {
  if (file_ && !failed_) {
    const size_t n = static_cast<size_t>(frame.width) * frame.height;
    // The entry stores no index or size per frame, and replay() numbers frames by position, so a
    // gap or another size fails the whole entry. Frames still go on to `next_`.
    if (frame.width != width_ || frame.height != height_ || frame.index != static_cast<int64_t>(frames_) ||
        std::fwrite(frame.grey, 1, n, file_) != n) {
      failed_ = true;
    } else {
      checksum_ = checksum(checksum_, frame.grey, n);
      ++frames_;
    }
  }
  if (next_) next_->push(frame);
}

void DecodeCache::Writer::commit(const std::vector<float>& samples) {
  if (!file_ || failed_) return;
  Trailer t;
  t.frames = frames_;
  t.samples = samples.size();
  t.sample_rate = static_cast<uint32_t>(sample_rate_);
  t.checksum = checksum(checksum_, samples.data(), samples.size() * sizeof(float));
  std::memcpy(t.end, kEnd, 8);
  // A picture-only asset has no samples (and fwrite must not see a null buffer).
  bool ok = samples.empty() ||
            std::fwrite(samples.data(), sizeof(float), samples.size(), file_) == samples.size();
  ok = ok && std::fwrite(&t, sizeof t, 1, file_) == 1;
  // fclose stands first so that it runs even after a failed write; its own result counts because
  // buffered data may be written only now.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  // The file must still be what was decoded.
  const auto now = identify(path_, options_, width_ > 0, sample_rate_ > 0);
  // `key_` was taken by writer() before decoding, so a new size or modification time since then
  // drops the entry.
  ok = ok && now && now->key == key_;
  // The rename replaces an older entry in one step; a reader that has the old one open keeps
  // reading it.
  if (!ok || std::rename(tmp_.c_str(), final_.c_str()) != 0) ::unlink(tmp_.c_str());
}

DecodeCache::Probe DecodeCache::probe(const std::string& path) const {
  Probe p;
  if (dir_.empty()) return p;
  auto id = identify_as(path, kProbe, ".probe");
  if (!id) return p;
  // Set before the lookup, so that a miss still hands keep() the state of the file before probing.
  p.key = id->key;
  File f(std::fopen((dir_ + "/" + id->name).c_str(), "rb"));
  if (!f) return p;
  std::string entry(kMaxProbeEntry, '\0');
  entry.resize(std::fread(entry.data(), 1, entry.size(), f.get()));
  const std::string head = id->key + "\n";
  // A full buffer means the entry may go on past what was read, so it counts as a miss.
  if (entry.size() < kMaxProbeEntry && entry.compare(0, head.size(), head) == 0) {
    p.info = parse_probe_line(entry.substr(head.size()));
    if (p.info) mark_used(f.get());
  }
  return p;
}

void DecodeCache::keep(const std::string& path, const Probe& before, const MediaInfo& info) const {
  // An empty key means probe() could not identify the file, so there is no earlier state to
  // compare with.
  if (dir_.empty() || before.key.empty()) return;
  auto id = identify_as(path, kProbe, ".probe");
  if (!id || id->key != before.key) return;  // changed while it was probed
  const std::string entry = id->key + "\n" + probe_line(info);
  put_in_place(dir_, id->name, {{entry.data(), entry.size()}});
}

}  // namespace quellary
