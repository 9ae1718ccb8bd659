// The scan manifest: which broadcast to search and which asset files to look
// for in it. A JSON object {"assets":[{"displayName","id","mediatype","path"}],
// "broadcast": path}; unknown keys are ignored.
#pragma once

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

// Reads and parses the file at `path`.
tessavane::Result<Manifest> read_manifest(const std::string& path);

}  // namespace quellary
