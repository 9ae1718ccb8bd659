/*
 * Turns the manifest's JSON text into a Manifest, stopping at the first thing wrong.
 * read_manifest() checks the size, loads the whole file and hands it to parse_manifest(), which
 * checks the document from the outside in and takes each text member through string_member().
 * Failures come back as Result errors, so a caller gets a complete Manifest or none.
 */
#include "scan/manifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace quellary {

using tessavane::make_error;
using tessavane::Result;

const char* media_type_name(MediaType type) {
  switch (type) {
    case MediaType::kVideo: return "video";
    case MediaType::kPhoto: return "photo";
    case MediaType::kAudio: return "audio";
  }
  return "video";
}

namespace {

// `where` opens the message, as in: asset 3 of the manifest has no text member "id". A missing key
// and a value of another type read the same; an empty string passes.
Result<std::string> string_member(const nlohmann::json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) {
    return make_error(where + " has no text member \"" + key + "\"");
  }
  return it->get<std::string>();
}

}  // namespace

Result<Manifest> parse_manifest(const std::string& text) {
  // With exceptions off, bad syntax gives a discarded value instead of a throw, so that is tested
  // before doc is used.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return make_error("the manifest is not valid JSON");
  if (!doc.is_object()) return make_error("the manifest is not a JSON object");
  Manifest m;
  auto broadcast = string_member(doc, "broadcast", "the manifest");
  if (!broadcast) return make_error(broadcast.error());
  m.broadcast = *broadcast;
  auto assets = doc.find("assets");
  if (assets == doc.end() || !assets->is_array()) {
    return make_error("the manifest has no list \"assets\"");
  }
  for (size_t i = 0; i < assets->size(); ++i) {
    const auto& a = (*assets)[i];
    std::string where = "asset " + std::to_string(i + 1) + " of the manifest";
    if (!a.is_object()) return make_error(where + " is not an object");
    ManifestAsset asset;
    auto name = string_member(a, "displayName", where);
    if (!name) return make_error(name.error());
    auto id = string_member(a, "id", where);
    if (!id) return make_error(id.error());
    auto type = string_member(a, "mediatype", where);
    if (!type) return make_error(type.error());
    auto path = string_member(a, "path", where);
    if (!path) return make_error(path.error());
    if (*type == "video") {
      asset.type = MediaType::kVideo;
    } else if (*type == "photo") {
      asset.type = MediaType::kPhoto;
    } else if (*type == "audio") {
      asset.type = MediaType::kAudio;
    } else {
      return make_error(where + " has an unknown mediatype \"" + *type + "\"");
    }
    asset.display_name = *name;
    asset.id = *id;
    asset.path = *path;
    // One bad asset fails the whole parse, so positions here equal those in the JSON list, which
    // AssetJob::asset counts on.
    m.assets.push_back(std::move(asset));
  }
  return m;
}

Result<Manifest> read_manifest(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // When the size cannot be told, opening the file decides; exactly 33,554,432 bytes still pass.
  if (!ec && size > kMaxManifestBytes) {
    return make_error("the manifest " + path + " is too large: " + std::to_string(size) + " bytes, at most " +
                      std::to_string(kMaxManifestBytes));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read the manifest " + path);
  std::ostringstream buf;
  // An empty file leaves the text empty, which parse_manifest() rejects as invalid JSON.
  buf << in.rdbuf();
  if (in.bad()) return make_error("cannot read the manifest " + path);
  return parse_manifest(buf.str());
}

}  // namespace quellary
