/*
 * Converts episodes and media items to and from JSON and compares them. Writing builds ordered
 * objects key by key. Reading first checks the outer type with expect_object, then fetches the
 * members one at a time through read_string, and the first problem found ends the read as an
 * error. describe words the type errors, and the list forms apply the single-record functions to
 * each element.
 */
#include "yarrowdesk/records.h"

#include <optional>

namespace tessavane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// How a value that has the wrong type is named in an error text.
std::string describe(const json& v) {
  // dump() gives the value as JSON text, so a string appears with its quotes and escapes: the
  // number 42 reads "integer `42`", the string abc reads "string "abc"". Arrays and objects are
  // named without their content.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Reads the string member `key` of the object `obj` into *out. A missing
// member is an error when `required`, otherwise leaves *out unchanged.
std::optional<Error> read_string(const json& obj, const char* key, bool required,
                                 std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return make_error(std::string("missing field `") + key + "`");
    return std::nullopt;
  }
  // Being optional covers absence only: a member that is present but null fails with "invalid
  // type: null, expected a string".
  if (!it->is_string()) return make_error("invalid type: " + describe(*it) + ", expected a string");
  *out = it->get<std::string>();
  return std::nullopt;
}

// Run before the members are read, so that an array is reported as "invalid type: sequence,
// expected struct Episode" and not as a missing field.
std::optional<Error> expect_object(const json& v, const char* what) {
  if (v.is_object()) return std::nullopt;
  return make_error("invalid type: " + describe(v) + ", expected " + what);
}

}  // namespace

bool operator==(const Episode& a, const Episode& b) {
  return a.uid == b.uid && a.title == b.title && a.url == b.url;
}

// Compares every field of the record. A field added to MediaItem has to be added here as well as
// to the writer and the reader below.
bool operator==(const MediaItem& a, const MediaItem& b) {
  return a.uid == b.uid && a.title == b.title && a.mediatype == b.mediatype &&
         a.proxy_url == b.proxy_url && a.extension == b.extension &&
         a.rechthebbende == b.rechthebbende && a.fotobron == b.fotobron;
}

ordered_json to_json(const Episode& v) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // output.
  ordered_json j = ordered_json::object();
  j["uid"] = v.uid;
  j["title"] = v.title;
  j["url"] = v.url;
  return j;
}

ordered_json to_json(const MediaItem& v) {
  ordered_json j = ordered_json::object();
  j["uid"] = v.uid;
  j["title"] = v.title;
  // Stored as text; media_item_from_json turns it back with media_type_from_text.
  j["mediatype"] = to_text(v.mediatype);
  j["proxyUrl"] = v.proxy_url;
  j["extension"] = v.extension;
  j["rechthebbende"] = v.rechthebbende;
  j["fotobron"] = v.fotobron;
  return j;
}

ordered_json to_json(const std::vector<Episode>& v) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  ordered_json j = ordered_json::array();
  for (const auto& e : v) j.push_back(to_json(e));
  return j;
}

ordered_json to_json(const std::vector<MediaItem>& v) {
  ordered_json j = ordered_json::array();
  for (const auto& e : v) j.push_back(to_json(e));
  return j;
}

Result<Episode> episode_from_json(const json& v) {
  // The order of the checks decides which error is reported when several members are bad: uid,
  // then title, then url.
  if (auto e = expect_object(v, "struct Episode")) return *e;
  Episode out;
  if (auto e = read_string(v, "uid", true, &out.uid)) return *e;
  if (auto e = read_string(v, "title", true, &out.title)) return *e;
  if (auto e = read_string(v, "url", true, &out.url)) return *e;
  return out;
}

Result<MediaItem> media_item_from_json(const json& v) {
  if (auto e = expect_object(v, "struct MediaItem")) return *e;
  MediaItem out;
  std::string mediatype;
  if (auto e = read_string(v, "uid", true, &out.uid)) return *e;
  if (auto e = read_string(v, "title", true, &out.title)) return *e;
  if (auto e = read_string(v, "mediatype", true, &mediatype)) return *e;
  if (auto e = read_string(v, "proxyUrl", true, &out.proxy_url)) return *e;
  if (auto e = read_string(v, "extension", true, &out.extension)) return *e;
  if (auto e = read_string(v, "rechthebbende", false, &out.rechthebbende)) return *e;
  if (auto e = read_string(v, "fotobron", false, &out.fotobron)) return *e;
  // Looked up after all members are read, so a missing "proxyUrl" is reported ahead of an unknown
  // media type.
  auto type = media_type_from_text(mediatype);
  if (!type) {
    return make_error("unknown variant `" + mediatype +
                      "`, expected one of `video`, `photo`, `audio`");
  }
  out.mediatype = *type;
  return out;
}

Result<std::vector<MediaItem>> media_items_from_json(const json& v) {
  // null is not taken as an empty list: it fails with "invalid type: null, expected a sequence".
  // An empty array gives an empty vector.
  if (!v.is_array()) return make_error("invalid type: " + describe(v) + ", expected a sequence");
  std::vector<MediaItem> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto item = media_item_from_json(element);
    // One bad element fails the whole list; the items read so far are discarded, and the error
    // does not tell the element's position.
    if (!item) return make_error(item.error());
    out.push_back(std::move(item.value()));
  }
  return out;
}

}  // namespace tessavane
