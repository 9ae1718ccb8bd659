// The episode walk: turns a parsed episode document into a flat list of media
// items without duplicates, each carrying the rights of the rundown entry it
// hangs under.
//
// Pure computations on an already parsed value: no I/O, no shared state, no
// failure. Callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "yarrowdesk/records.h"

namespace tessavane {

// The rights passed down the walk: the photo or source credit and the rights
// holder of the nearest enclosing entry that has a "fields" object.
struct RightsContext {
  std::string fotobron;
  std::string rechthebbende;
};

// The media items of an episode document (any JSON value), in walk order,
// the first occurrence of each uid only.
// REQUIRES: the document nests at most as deep as read_json allows (the walk
// recurses once per level).
std::vector<MediaItem> flatten_media(const nlohmann::json& document);

// Walks one value: appends the media items found under it to *out and their
// uids to *seen. Arrays are walked element by element; of an object, first the
// elements of its "items" array (media items are collected and not entered,
// other elements are walked), then every other member by ascending key. An
// object with a "fields" object replaces the inherited context for itself and
// everything beneath it.
void collect(const nlohmann::json& node, std::vector<MediaItem>* out,
             std::unordered_set<std::string>* seen, const RightsContext& context);

// The plain text of one field value; `value` is null when the member is
// missing. A non-blank "plain" string wins (trimmed); else "value" with markup
// removed, the entities &amp; &lt; &gt; &nbsp; decoded (in that order) and the
// result trimmed; else the empty string.
std::string field_text(const nlohmann::json* value);

// The extension of an address's last path segment: what follows its last "."
// when that is 1 to 5 bytes long. The query ("?...") is cut first; a fragment
// is not. Nothing when the address has no "/" after the scheme's "://" or the
// segment has no ".".
std::optional<std::string> url_extension(std::string_view url);

// Removes leading and trailing Unicode white space (the White_Space property).
// REQUIRES: text is valid UTF-8.
std::string trim_unicode(std::string_view text);

// Full Unicode lower-case mapping. REQUIRES: text is valid UTF-8.
std::string unicode_lower(std::string_view text);

}  // namespace tessavane
