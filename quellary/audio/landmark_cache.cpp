/*
 * Stores the landmarks of one sound per file: a header, the length and text of the analysis
 * settings, then packed landmarks. The lookup path reads these pieces in the same order the write
 * path hands them over, and gives up with nothing at the first one that does not match. The
 * combined analysis computes the checksum once, tries the lookup, and on a miss analyses the
 * samples and writes the result for the next scan. With an empty directory name no file is
 * touched.
 */
#include "audio/landmark_cache.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/cache_file.h"
#include "core/checksum.h"

namespace quellary::audio {
namespace {

constexpr char kMagic[8] = {'Q', 'L', 'M', 'A', 'R', 'K', 'S', '1'};
constexpr uint32_t kMaxSettings = 1 << 12;

// One landmark as stored, with no padding.
struct Stored {
  // The struct is checksummed and written as raw bytes, so padding with undefined contents would
  // make equal landmarks give different checksums.
  uint32_t hash;
  int32_t frame;
  int32_t span;
};
static_assert(sizeof(Stored) == 12);

// Before the landmarks: what they are of.
struct Header {
  char magic[8];
  uint64_t samples;  // how many
  uint64_t content;  // checksum of the samples
  uint64_t count;    // landmarks
  uint64_t checksum;  // of the stored landmarks
};
static_assert(sizeof(Header) == 40);

// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The checksum DecodeCache keeps of a decode of sound alone, so that its
// entries name their landmarks without the samples being read.
uint64_t content_of(const float* samples, size_t count) { return checksum(0, samples, count * sizeof(float)); }

// The checksum is padded to 16 hex digits and the count is at most 20 decimal ones, so the longest
// name has 47 characters and fits the buffer.
std::string name_of(uint64_t content, size_t count) {
  char name[64];
  std::snprintf(name, sizeof name, "%016llx-%llu.landmarks", static_cast<unsigned long long>(content),
                static_cast<unsigned long long>(count));
  return name;
}

// The entry in `dir` for `count` samples whose checksum is `content`.
std::optional<std::vector<Landmark>> find_entry(const std::string& dir, uint64_t content, size_t count) {
  File f(std::fopen((dir + "/" + name_of(content, count)).c_str(), "rb"));
  if (!f) return std::nullopt;
  Header h;
  if (std::fread(&h, sizeof h, 1, f.get()) != 1 || std::memcmp(h.magic, kMagic, 8) != 0 || h.samples != count ||
      h.content != content) {
    return std::nullopt;
  }
  // The settings are compared as text with those of the running program, so landmarks made with
  // other printed parameters count as a miss.
  const std::string settings = landmark_settings();
  uint32_t settings_len = 0;
  if (std::fread(&settings_len, sizeof settings_len, 1, f.get()) != 1 || settings_len != settings.size() ||
      settings_len > kMaxSettings) {
    return std::nullopt;
  }
  std::string stored_settings(settings_len, '\0');
  if (std::fread(stored_settings.data(), 1, settings_len, f.get()) != settings_len || stored_settings != settings) {
    return std::nullopt;
  }
  // No more landmarks than the file has bytes for.
  const long at = std::ftell(f.get());
  if (at < 0 || std::fseek(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long end = std::ftell(f.get());
  // A negative length becomes 1, which is no multiple of 12 and so fails the next test.
  const uint64_t bytes = end < at ? 1 : uint64_t(end - at);
  if (bytes % sizeof(Stored) != 0 || h.count != bytes / sizeof(Stored) || std::fseek(f.get(), at, SEEK_SET) != 0) {
    return std::nullopt;
  }
  // The count was checked against the file's length first, so a damaged header cannot ask for a
  // huge allocation. A sound without landmarks has a count of 0 and is returned as an empty
  // vector, which is a hit and spares analysing it again.
  std::vector<Stored> stored(h.count);
  if (std::fread(stored.data(), sizeof(Stored), stored.size(), f.get()) != stored.size() ||
      checksum(0, stored.data(), stored.size() * sizeof(Stored)) != h.checksum) {
    return std::nullopt;
  }
  // Reached only once every check has passed, so a rejected entry is not marked.
  mark_used(f.get());
  std::vector<Landmark> out(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) out[i] = Landmark{stored[i].hash, stored[i].frame, stored[i].span};
  return out;
}

// The order of the pieces given to put_in_place is the file format: find_entry must read them in
// the same order, and a change of layout has to be made in both.
void keep_entry(const std::string& dir, uint64_t content, size_t count, const std::vector<Landmark>& landmarks) {
  std::vector<Stored> stored(landmarks.size());
  for (size_t i = 0; i < landmarks.size(); ++i) stored[i] = Stored{landmarks[i].hash, landmarks[i].frame, landmarks[i].span};
  Header h;
  std::memcpy(h.magic, kMagic, 8);
  h.samples = count;
  h.content = content;
  h.count = stored.size();
  h.checksum = checksum(0, stored.data(), stored.size() * sizeof(Stored));
  const std::string settings = landmark_settings();
  const uint32_t settings_len = uint32_t(settings.size());
  put_in_place(dir, name_of(content, count),
               {{&h, sizeof h},
                {&settings_len, sizeof settings_len},
                {settings.data(), settings.size()},
                {stored.data(), stored.size() * sizeof(Stored)}});
}

}  // namespace

std::optional<std::vector<Landmark>> LandmarkCache::find(const float* samples, size_t count) const {
  if (dir_.empty()) return std::nullopt;
  return find_entry(dir_, content_of(samples, count), count);
}

std::optional<std::vector<Landmark>> LandmarkCache::find(uint64_t content, size_t count) const {
  if (dir_.empty()) return std::nullopt;
  return find_entry(dir_, content, count);
}

void LandmarkCache::keep(const float* samples, size_t count, const std::vector<Landmark>& landmarks) const {
  if (!dir_.empty()) keep_entry(dir_, content_of(samples, count), count, landmarks);
}

AudioIndex::Sound LandmarkCache::analyse(const float* samples, size_t count) const {
  if (dir_.empty()) return AudioIndex::analyse(samples, count);
  // One pass over the samples for their checksum, hit or miss.
  const uint64_t content = content_of(samples, count);
  if (auto landmarks = find_entry(dir_, content, count)) {
    return AudioIndex::with_landmarks(std::move(*landmarks), samples, count);
  }
  AudioIndex::Sound s = AudioIndex::analyse(samples, count);
  keep_entry(dir_, content, count, s.landmarks);
  return s;
}

}  // namespace quellary::audio
