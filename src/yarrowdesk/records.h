// The rundown service's records: an episode of a feed and an importable media
// item, with their JSON forms.
//
// Plain value records. JSON output keeps the declared key order. JSON input
// ignores unknown keys; the value must come from read_json (json_reader.h) so
// that duplicate keys have already been rejected.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/model.h"
#include "util/result.h"

namespace tessavane {

// One episode of a feed.
struct Episode {
  std::string uid;    // may be empty
  std::string title;
  std::string url;    // never empty: the address of the episode document
};

// One importable media item of an episode document, with the rights of the
// rundown entry it hangs under.
struct MediaItem {
  std::string uid;  // never empty when produced by flatten_media
  std::string title;
  MediaType mediatype = MediaType::Video;
  std::string proxy_url;  // "proxyUrl"
  std::string extension;  // lower case, possibly empty
  std::string rechthebbende;
  std::string fotobron;
};

bool operator==(const Episode& a, const Episode& b);
bool operator==(const MediaItem& a, const MediaItem& b);

// Keys: uid, title, url.
nlohmann::ordered_json to_json(const Episode& v);
// Keys: uid, title, mediatype, proxyUrl, extension, rechthebbende, fotobron.
nlohmann::ordered_json to_json(const MediaItem& v);
nlohmann::ordered_json to_json(const std::vector<Episode>& v);
nlohmann::ordered_json to_json(const std::vector<MediaItem>& v);

// All three keys required, each a string.
Result<Episode> episode_from_json(const nlohmann::json& v);

// uid, title, mediatype, proxyUrl and extension are required; rechthebbende
// and fotobron may be absent (then empty). Errors name the offending key, e.g.
// "missing field `proxyUrl`" or "unknown variant `image`, expected one of
// `video`, `photo`, `audio`".
Result<MediaItem> media_item_from_json(const nlohmann::json& v);
// An array of items; the error of the first bad element.
Result<std::vector<MediaItem>> media_items_from_json(const nlohmann::json& v);

}  // namespace tessavane
