// The scan manifest: which broadcast to search and which asset files to look
// for in it. A JSON object {"assets":[{"displayName","id","mediatype","path"}],
// "broadcast": path}; unknown keys are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace quellary {

enum class MediaType { kVideo, kPhoto, kAudio };

const char* media_type_name(MediaType type);  // "video", "photo", "audio"

struct ManifestAsset {
  std::string display_name;
  std::string id;
  MediaType type = MediaType::kVideo;
  std::string path;
};

struct Manifest {
  std::vector<ManifestAsset> assets;
  std::string broadcast;
};

// Parses the manifest text. Errors: the JSON reader's message, or a text
// naming the missing or mistyped member.
tessavane::Result<Manifest> parse_manifest(const std::string& text);

// The largest manifest read: its text and the records parsed from it take
// a few times its size in memory. 32 MiB holds over 100,000 assets.
inline constexpr uintmax_t kMaxManifestBytes = uintmax_t(32) << 20;

// Reads and parses the file at `path`. Errors: "cannot read the manifest "
// and the path; "the manifest PATH is too large: N bytes, at most M" when
// it holds more than kMaxManifestBytes; parse_manifest's.
tessavane::Result<Manifest> read_manifest(const std::string& path);

}  // namespace quellary
