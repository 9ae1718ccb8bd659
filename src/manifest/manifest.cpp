/*
 * Turns a session into the scanner's JSON and writes it to disk. build_manifest selects the
 * assets, manifest_text serialises the result and write_manifest stores that text. Ordered JSON
 * keeps insertion order, so the order of the assignments is the key order in the file.
 */
#include "manifest/manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessavane {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

Result<nlohmann::ordered_json> build_manifest(const Project& project) {
  if (!project.broadcast) return make_error("no broadcast file selected");
  nlohmann::ordered_json assets = nlohmann::ordered_json::array();
  for (const Asset& a : project.assets) {
    // The path test also guards the dereference below.
    if (a.status != AssetStatus::Ready || !a.local_path) continue;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["displayName"] = a.display_name;
    entry["id"] = a.id;
    entry["mediatype"] = to_text(a.mediatype);
    entry["path"] = *a.local_path;
    assets.push_back(std::move(entry));
  }
  nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
  manifest["assets"] = std::move(assets);
  manifest["broadcast"] = project.broadcast->path;
  return manifest;
}

std::string manifest_text(const nlohmann::ordered_json& manifest) {
  // Texts come from the session records, which hold valid UTF-8; replace
  // rather than throw should one ever not.
  return manifest.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::filesystem::path manifest_path(const std::filesystem::path& session_dir) {
  return session_dir / "manifest.json";
}

Status write_manifest(const std::filesystem::path& path, const nlohmann::ordered_json& manifest) {
  const std::string text = manifest_text(manifest);
  // Opening with "wb" empties an existing file at once, so a later write error leaves it
  // incomplete.
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) return make_error(std::strerror(errno));
  if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size()) {
    return make_error(std::strerror(errno));
  }
  // Buffered data may reach the disk only on closing, so its result counts. release() keeps the
  // deleter from closing the file twice.
  if (std::fclose(f.release()) != 0) return make_error(std::strerror(errno));
  return {};
}

}  // namespace tessavane
