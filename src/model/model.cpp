/*
 * Converts the session records to and from JSON values and text. Output builds an ordered_json
 * tree, whose insertion order is the order in the file, and dumps it. For input, parse_project
 * tries the fast reader first; otherwise the text becomes an ordered tree that the decode
 * overloads walk, with a field table for each record. A shared Ctx carries the current path and
 * the failure, and on failure the text is parsed again to turn that path into a line and column.
 * Values that arrive already parsed go through the same decoders, but their errors have no
 * position.
 */
#include "model/model.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <limits>

#include "model/fast_reader.h"
#include "model/json_reader.h"
#include "model/record_fields.h"

namespace tessavane {

// ---- enumerations ----

namespace {
// In these tables the position is the enumerator's numeric value: to_text indexes with it and
// enum_from casts the index back. A reordered or new enumerator needs the same change here.
constexpr std::array<const char*, 3> kMediaTypeTexts = {"video", "photo", "audio"};
constexpr std::array<const char*, 2> kAssetSourceTexts = {"local", "yarrowdesk"};
constexpr std::array<const char*, 4> kAssetStatusTexts = {"pending", "downloading", "ready",
                                                          "error"};
constexpr std::array<const char*, 3> kSessionStatusTexts = {"idle", "done", "error"};

// Exact, case-sensitive match: "photo" gives index 1 of the media types, "Photo" gives nothing.
template <class E, std::size_t N>
std::optional<E> enum_from(const std::array<const char*, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == texts[i]) return static_cast<E>(i);
  }
  return std::nullopt;
}
}  // namespace

const char* to_text(MediaType v) { return kMediaTypeTexts[static_cast<std::size_t>(v)]; }
const char* to_text(AssetSource v) { return kAssetSourceTexts[static_cast<std::size_t>(v)]; }
const char* to_text(AssetStatus v) { return kAssetStatusTexts[static_cast<std::size_t>(v)]; }
const char* to_text(SessionStatus v) { return kSessionStatusTexts[static_cast<std::size_t>(v)]; }

std::optional<MediaType> media_type_from_text(std::string_view text) {
  return enum_from<MediaType>(kMediaTypeTexts, text);
}
std::optional<AssetSource> asset_source_from_text(std::string_view text) {
  return enum_from<AssetSource>(kAssetSourceTexts, text);
}
std::optional<AssetStatus> asset_status_from_text(std::string_view text) {
  return enum_from<AssetStatus>(kAssetStatusTexts, text);
}
std::optional<SessionStatus> session_status_from_text(std::string_view text) {
  return enum_from<SessionStatus>(kSessionStatusTexts, text);
}

std::string default_start_timecode() { return kDefaultStartTimecode; }

// ---- output ----

namespace {
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  return to_json(*v);
}

template <class T>
nlohmann::ordered_json array_json(const std::vector<T>& items) {
  // Starts as an explicit array because a default-made value is null, and an empty list must come
  // out as `[]`.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  // Reaches the underlying vector, so that its space can be reserved up front.
  auto& out = arr.get_ref<nlohmann::ordered_json::array_t&>();
  out.reserve(items.size());
  for (const T& item : items) out.push_back(to_json(item));
  return arr;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}
}  // namespace

// The to_json overloads assign keys in file order, and ordered_json keeps that order.
// json_writer.cpp writes the same layout by hand, so a key added, moved or left out here must
// change there too.
nlohmann::ordered_json to_json(const Broadcast& v) {
  nlohmann::ordered_json j;
  j["path"] = v.path;
  j["displayName"] = v.display_name;
  return j;
}

nlohmann::ordered_json to_json(const YdRef& v) {
  nlohmann::ordered_json j;
  j["episodeUid"] = v.episode_uid;
  j["itemUid"] = v.item_uid;
  return j;
}

nlohmann::ordered_json to_json(const Asset& v) {
  nlohmann::ordered_json j;
  j["id"] = v.id;
  j["displayName"] = v.display_name;
  j["mediatype"] = to_text(v.mediatype);
  j["source"] = to_text(v.source);
  // An absent text keeps its key with the value null, unlike the optional numbers of Block, whose
  // keys are left out.
  j["localPath"] = optional_text(v.local_path);
  j["remoteUrl"] = optional_text(v.remote_url);
  j["status"] = to_text(v.status);
  j["yarrowdesk"] = optional_json(v.yarrowdesk);
  j["rechthebbende"] = v.rechthebbende;
  j["fotobron"] = v.fotobron;
  return j;
}

nlohmann::ordered_json to_json(const Block& v) {
  nlohmann::ordered_json j;
  j["asset"] = v.asset;
  j["type"] = v.type;
  j["start"] = v.start;
  j["duration"] = v.duration;
  if (v.asset_start) j["assetStart"] = *v.asset_start;
  if (v.score) j["score"] = *v.score;
  return j;
}

nlohmann::ordered_json to_json(const ResultRow& v) {
  nlohmann::ordered_json j;
  j["id"] = v.id;
  j["start"] = v.start;
  j["end"] = v.end;
  j["reference"] = v.reference;
  j["description"] = v.description;
  j["type"] = v.type;
  j["rightholder"] = v.rightholder;
  if (v.asset_start) j["assetStart"] = *v.asset_start;
  // Written only when true; a false flag leaves no key.
  if (v.checked) j["checked"] = true;
  return j;
}

nlohmann::ordered_json to_json(const SkippedAsset& v) {
  nlohmann::ordered_json j;
  j["id"] = v.id;
  j["asset"] = v.asset;
  j["reason"] = v.reason;
  return j;
}

nlohmann::ordered_json to_json(const SessionRef& v) {
  nlohmann::ordered_json j;
  j["id"] = v.id;
  j["name"] = v.name;
  return j;
}

nlohmann::ordered_json to_json(const SessionIndex& v) {
  nlohmann::ordered_json j;
  j["version"] = v.version;
  j["sessions"] = array_json(v.sessions);
  return j;
}

nlohmann::ordered_json to_json(const Project& v) {
  nlohmann::ordered_json j;
  j["version"] = v.version;
  j["projectId"] = v.project_id;
  j["name"] = v.name;
  j["status"] = to_text(v.status);
  j["broadcast"] = optional_json(v.broadcast);
  j["assets"] = array_json(v.assets);
  // null says there is no list, which is distinct from an empty one.
  j["lastResult"] = v.last_result ? array_json(*v.last_result) : nullptr;
  j["resultRows"] = v.result_rows ? array_json(*v.result_rows) : nullptr;
  j["startTimecode"] = v.start_timecode;
  // Here absence drops the key instead of writing null.
  if (v.skipped) j["skipped"] = array_json(*v.skipped);
  return j;
}

std::string dump_file(const nlohmann::ordered_json& v) {
  // Two-space indent, with non-ASCII text left as it is. The `replace` handler puts U+FFFD in
  // place of invalid UTF-8, where the library's default would throw.
  return v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::ordered_json& v) {
  // An indent of -1 selects the single-line form without spaces.
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- input ----

namespace {

// The path is a copy taken at the moment of failure, so later changes to Ctx cannot disturb it.
// The spot says which end of that place the error should point at.
struct DecodeFailure {
  std::string message;
  JsonPath path;
  JsonSpot spot = JsonSpot::kValueEnd;
};

// Where decoding is in the document, and the first failure.
struct Ctx {
  // Decoders push a step before going down and pop it after success. On failure they return at
  // once without popping, since fail() has already copied the path and the Ctx is not used
  // further.
  JsonPath path;
  std::optional<DecodeFailure> failure;

  // Always returns false, so a decoder can write `return c.fail(...)`.
  bool fail(std::string message, JsonSpot spot = JsonSpot::kValueEnd) {
    failure = DecodeFailure{std::move(message), path, spot};
    return false;
  }
};

// Text of a number for error messages. Whole values below 1e15 keep one decimal, so 3.0 shows as
// 3.0 and cannot be taken for an integer; the rest use the library's shortest form.
std::string format_float(double d) {
  // The range check comes first: converting a double out of long long's
  // range is undefined.
  if (std::isfinite(d) && std::abs(d) < 1e15 &&
      d == static_cast<double>(static_cast<long long>(d))) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  return nlohmann::json(d).dump();
}

// Names a value for "invalid type" messages: scalars with their content, arrays and objects by
// kind alone. Both nlohmann types share one value_t, so the same cases serve ordered_json.
template <class Json>
std::string describe(const Json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (j.template get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(j.template get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(j.template get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_float(j.template get<double>()) + "`";
    case nlohmann::json::value_t::string:
      // dump() adds the quotes and escapes, and `replace` keeps invalid UTF-8 from throwing while
      // an error is being reported.
      return "string " + j.dump(-1, ' ', false, Json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

template <class Json>
bool invalid_type(const Json& j, std::string_view expected, Ctx& c) {
  return c.fail("invalid type: " + describe(j) + ", expected " + std::string(expected));
}

// The decode overloads return true when `out` is filled, or false with the failure recorded in
// Ctx. Types are strict: the text "1" is not a number and 1 is not a boolean. After a failure
// `out` may be partly filled and must be dropped.
template <class Json>
bool decode(const Json& j, std::string& out, Ctx& c) {
  if (!j.is_string()) return invalid_type(j, "a string", c);
  out = j.template get_ref<const std::string&>();
  return true;
}

template <class Json>
bool decode(const Json& j, bool& out, Ctx& c) {
  if (!j.is_boolean()) return invalid_type(j, "a boolean", c);
  out = j.template get<bool>();
  return true;
}

template <class Json>
bool decode(const Json& j, uint32_t& out, Ctx& c) {
  // The parser stores integers without a minus sign as unsigned. 4294967295 passes, 4294967296
  // fails the range check, and 1.0 is a float and so an invalid type.
  if (j.is_number_unsigned()) {
    auto v = j.template get<std::uint64_t>();
    if (v > std::numeric_limits<uint32_t>::max()) {
      return c.fail("invalid value: integer `" + std::to_string(v) + "`, expected u32");
    }
    out = static_cast<uint32_t>(v);
    return true;
  }
  // Unsigned values have returned above, so this is the signed kind, which the parser uses for
  // texts with a minus sign, -0 included.
  if (j.is_number_integer()) {
    return c.fail("invalid value: integer `" + std::to_string(j.template get<std::int64_t>()) +
                  "`, expected u32");
  }
  return invalid_type(j, "u32", c);
}

// Any JSON number; the reader has already refused texts that overflow.
template <class Json>
bool decode(const Json& j, double& out, Ctx& c) {
  if (!j.is_number()) return invalid_type(j, "f64", c);
  // Integers are accepted as well and converted, so 5 reads as 5.0.
  out = j.template get<double>();
  if (!std::isfinite(out)) return c.fail("invalid value: " + describe(j) + ", expected a finite f64");
  return true;
}

// Lists the accepted texts for an error message, such as `idle`, `done`, `error` in backquotes. E
// cannot be deduced from the arguments, so the caller names it.
template <class E, std::size_t N>
std::string one_of(const std::array<const char*, N>& texts) {
  std::string s;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) s += ", ";
    s += "`";
    s += texts[i];
    s += "`";
  }
  return s;
}

// Tells two failures apart: a value that is not a string is an invalid type, while a string
// outside the table is an unknown variant and is answered with the list of accepted texts.
template <class Json, class E, std::size_t N>
bool decode_enum(const Json& j, E& out, const std::array<const char*, N>& texts,
                 std::string_view name, Ctx& c) {
  if (!j.is_string()) return invalid_type(j, "enum " + std::string(name), c);
  const auto& s = j.template get_ref<const std::string&>();
  auto v = enum_from<E>(texts, s);
  if (!v) {
    return c.fail("unknown variant `" + s + "`, expected one of " + one_of<E>(texts));
  }
  out = *v;
  return true;
}

template <class Json>
bool decode(const Json& j, MediaType& out, Ctx& c) {
  return decode_enum(j, out, kMediaTypeTexts, "MediaType", c);
}
template <class Json>
bool decode(const Json& j, AssetSource& out, Ctx& c) {
  return decode_enum(j, out, kAssetSourceTexts, "AssetSource", c);
}
template <class Json>
bool decode(const Json& j, AssetStatus& out, Ctx& c) {
  return decode_enum(j, out, kAssetStatusTexts, "AssetStatus", c);
}
template <class Json>
bool decode(const Json& j, SessionStatus& out, Ctx& c) {
  return decode_enum(j, out, kSessionStatusTexts, "SessionStatus", c);
}

// Declared ahead because records and containers nest in each other: a Project holds a list of
// Assets, and an Asset an optional YdRef.
template <class Json, class T>
bool decode(const Json& j, std::optional<T>& out, Ctx& c);
template <class Json, class T>
bool decode(const Json& j, std::vector<T>& out, Ctx& c);
template <class Json, class T>
bool decode(const Json& j, SharedList<T>& out, Ctx& c);
template <class Json>
bool decode(const Json& j, Broadcast& out, Ctx& c);
template <class Json>
bool decode(const Json& j, YdRef& out, Ctx& c);
template <class Json>
bool decode(const Json& j, Asset& out, Ctx& c);
template <class Json>
bool decode(const Json& j, Block& out, Ctx& c);
template <class Json>
bool decode(const Json& j, ResultRow& out, Ctx& c);
template <class Json>
bool decode(const Json& j, SkippedAsset& out, Ctx& c);
template <class Json>
bool decode(const Json& j, SessionRef& out, Ctx& c);

template <class Json, class T>
bool decode(const Json& j, std::optional<T>& out, Ctx& c) {
  if (j.is_null()) {
    out.reset();
    return true;
  }
  // The value is made first and then decoded in place. No path step is added, because an optional
  // is not a nesting level in the document.
  out.emplace();
  return decode(j, *out, c);
}

template <class Json, class T>
bool decode(const Json& j, std::vector<T>& out, Ctx& c) {
  if (!j.is_array()) return invalid_type(j, "a sequence", c);
  out.clear();
  out.reserve(j.size());
  std::size_t i = 0;
  c.path.push_back(0);
  for (const auto& el : j) {
    // The step is the element's index, so a failure in the third element records 2 at this level.
    c.path.back() = i++;
    out.emplace_back();
    // The path is left as it stands; the failure already holds its copy.
    if (!decode(el, out.back(), c)) return false;
  }
  c.path.pop_back();
  return true;
}

template <class Json, class T>
bool decode(const Json& j, SharedList<T>& out, Ctx& c) {
  if (j.is_null()) {
    out.reset();
    return true;
  }
  // Decoded into a plain vector first, so `out` is assigned only once the whole list has been
  // read.
  std::vector<T> items;
  if (!decode(j, items, c)) return false;
  out = std::move(items);
  return true;
}

// One known key of a record: its text, whether it must be present, and how
// its value is read into the record.
template <class Json, class R>
struct Field {
  std::string_view key;
  bool required;
  // A plain function pointer, so that entries for members of different types fit in one table.
  bool (*read)(const Json&, R&, Ctx&);
};

// Reads an object into `out` field by field, in document order. Unknown keys
// are skipped; a known key twice fails at the second key; missing required
// fields fail at the end of the object, in declaration order.
template <class Json, class R, std::size_t N>
bool decode_record(const Json& j, R& out, const std::array<Field<Json, R>, N>& fields,
                   std::string_view name, Ctx& c) {
  if (!j.is_object()) return invalid_type(j, "struct " + std::string(name), c);
  // One bit per table entry, used for both the repeat check and the missing-field check.
  std::bitset<N> seen;
  std::size_t ordinal = 0;
  // The ordinal advances for unknown keys too, because locate_in_json counts each key of the
  // object. In `{"x":1,"name":2}` the member "name" has ordinal 1 even if "x" is unknown.
  for (auto it = j.begin(); it != j.end(); ++it, ++ordinal) {
    const std::string& key = it.key();
    std::size_t f = 0;
    while (f < N && fields[f].key != key) ++f;
    // Unknown keys are passed over before the repeat check, so they may occur more than once.
    if (f == N) continue;
    c.path.push_back(ordinal);
    // Can fire for ordered_json, which keeps repeats; a plain json object holds each key once. The
    // path ends in the second occurrence, and kKeyEnd puts the error just after that key.
    if (seen[f]) return c.fail("duplicate field `" + key + "`", JsonSpot::kKeyEnd);
    seen[f] = true;
    if (!fields[f].read(it.value(), out, c)) return false;
    c.path.pop_back();
  }
  for (std::size_t f = 0; f < N; ++f) {
    if (fields[f].required && !seen[f]) {
      // The member steps are popped by now, so the path names the object itself and the error
      // points just after its closing brace.
      return c.fail("missing field `" + std::string(fields[f].key) + "`", JsonSpot::kObjectEnd);
    }
  }
  return true;
}

// One entry of a record's field table (see record_fields.h).
#define TV_FIELD(R, key, required, member)                                       \
  Field<Json, R>{key, required,                                                  \
                 +[](const Json& v, R& r, Ctx& c) { return decode(v, r.member, c); }},

// Defines decode for one record. The field table is static, so it is built on first use, once per
// Json type, and the record's name in messages is the macro argument turned into text.
#define TV_DECODE_RECORD(R, FIELDS)                                              \
  template <class Json>                                                          \
  bool decode(const Json& j, R& out, Ctx& c) {                                   \
    static const auto fields = std::to_array<Field<Json, R>>({FIELDS(TV_FIELD)}); \
    return decode_record(j, out, fields, #R, c);                                 \
  }

TV_DECODE_RECORD(Broadcast, TV_BROADCAST_FIELDS)
TV_DECODE_RECORD(YdRef, TV_YDREF_FIELDS)
TV_DECODE_RECORD(Asset, TV_ASSET_FIELDS)
TV_DECODE_RECORD(Block, TV_BLOCK_FIELDS)
TV_DECODE_RECORD(ResultRow, TV_RESULT_ROW_FIELDS)
TV_DECODE_RECORD(SkippedAsset, TV_SKIPPED_ASSET_FIELDS)
TV_DECODE_RECORD(SessionRef, TV_SESSION_REF_FIELDS)
TV_DECODE_RECORD(SessionIndex, TV_SESSION_INDEX_FIELDS)
TV_DECODE_RECORD(Project, TV_PROJECT_FIELDS)

#undef TV_DECODE_RECORD
#undef TV_FIELD

// Reads a whole document as record T; failures carry line and column.
template <class T>
Result<T> parse_document(std::string_view text) {
  auto tree = read_json_in_order(text);
  // Syntax, depth and encoding errors already carry a line and column.
  if (!tree.ok()) return make_error(tree.error());
  T out;
  Ctx c;
  if (!decode(*tree, out, c)) {
    // A tree keeps no offsets, so the text is parsed a second time, and only after a failure. For
    // `{"a":"x"}` a failure at path {0} with kValueEnd is located at offset 8, which becomes
    // column 8.
    std::size_t off = locate_in_json(text, c.failure->path, c.failure->spot);
    return make_error(c.failure->message + at_line_column(text, off));
  }
  return out;
}

// Reads an already parsed value as record T; failures carry no position.
template <class T>
Result<T> from_value(const nlohmann::json& j) {
  // With no text to search, the recorded path and spot go unused. A plain json object is sorted by
  // key, so its ordinals would not match a document's order anyway.
  T out;
  Ctx c;
  if (!decode(j, out, c)) return make_error(c.failure->message);
  return out;
}

}  // namespace

Result<Project> parse_project(std::string_view text) {
  // An empty result means the fast reader deferred, not that the text is wrong; the reference
  // reader then decides and words any error.
  if (std::optional<Project> fast = read_project_fast(text)) return std::move(*fast);
  return parse_document<Project>(text);
}

// Gives the reference reader's answer even for texts that the fast reader would accept. Changes to
// the decoders above must be matched in the fast reader, or the two could disagree.
Result<Project> parse_project_reference(std::string_view text) {
  return parse_document<Project>(text);
}

Result<SessionIndex> parse_session_index(std::string_view text) {
  // The fast reader handles Project alone, so the index goes straight to the reference path.
  return parse_document<SessionIndex>(text);
}

Result<Project> project_from_json(const nlohmann::json& v) { return from_value<Project>(v); }

// The value must be an array: null or an object fails with "expected a sequence". If one element
// is wrong the whole call fails, and the message does not say which element it was.
Result<std::vector<ResultRow>> result_rows_from_json(const nlohmann::json& v) {
  return from_value<std::vector<ResultRow>>(v);
}

Result<std::vector<Block>> blocks_from_json(const nlohmann::json& v) {
  return from_value<std::vector<Block>>(v);
}

Result<std::vector<SkippedAsset>> skipped_from_json(const nlohmann::json& v) {
  return from_value<std::vector<SkippedAsset>>(v);
}

Result<Asset> asset_from_json(const nlohmann::json& v) { return from_value<Asset>(v); }

Result<std::string> string_from_json(const nlohmann::json& v) {
  return from_value<std::string>(v);
}

Result<std::vector<std::string>> strings_from_json(const nlohmann::json& v) {
  return from_value<std::vector<std::string>>(v);
}

}  // namespace tessavane
