#include "model/fast_reader.h"

#include <simdjson.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/json_reader.h"
#include "model/record_fields.h"

namespace tessavane {
namespace {

namespace dom = simdjson::dom;

// simdjson counts an object one level deeper than an array, so at this limit
// it refuses a few documents the reference reader accepts (those defer) and
// never accepts one that the reference reader refuses for depth.
constexpr std::size_t kFastMaxDepth = kMaxJsonDepth;

// Documents larger than this are parsed with a parser of their own, so that
// a thread does not keep the buffers of one huge file for its lifetime.
constexpr std::size_t kKeptParserCapacity = std::size_t{8} << 20;

struct Ctx {
  // simdjson reads "-0" as the integer 0; the reference reader refuses it in
  // an unsigned field. When the text has "-0" anywhere, a 0 defers.
  bool has_minus_zero = false;
};

bool get(dom::element e, std::string& out, const Ctx&) {
  std::string_view s;
  if (e.get_string().get(s) != simdjson::SUCCESS) return false;
  out.assign(s.data(), s.size());
  return true;
}

bool get(dom::element e, bool& out, const Ctx&) {
  return e.get_bool().get(out) == simdjson::SUCCESS;
}

bool get(dom::element e, uint32_t& out, const Ctx& c) {
  // Non-negative integers below 2^63 are INT64; UINT64 ones are too large.
  if (e.type() != dom::element_type::INT64) return false;
  int64_t v = 0;
  if (e.get_int64().get(v) != simdjson::SUCCESS) return false;
  if (v < 0 || v > std::numeric_limits<uint32_t>::max()) return false;
  if (v == 0 && c.has_minus_zero) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool get(dom::element e, double& out, const Ctx&) {
  // get_double also converts integers, as the reference reader does.
  return e.is_number() && e.get_double().get(out) == simdjson::SUCCESS;
}

template <class E>
bool get_enum(dom::element e, E& out, std::optional<E> (*from_text)(std::string_view)) {
  std::string_view s;
  if (e.get_string().get(s) != simdjson::SUCCESS) return false;
  std::optional<E> v = from_text(s);
  if (!v) return false;
  out = *v;
  return true;
}

bool get(dom::element e, MediaType& out, const Ctx&) {
  return get_enum(e, out, media_type_from_text);
}
bool get(dom::element e, AssetSource& out, const Ctx&) {
  return get_enum(e, out, asset_source_from_text);
}
bool get(dom::element e, AssetStatus& out, const Ctx&) {
  return get_enum(e, out, asset_status_from_text);
}
bool get(dom::element e, SessionStatus& out, const Ctx&) {
  return get_enum(e, out, session_status_from_text);
}

bool get(dom::element e, Broadcast& out, const Ctx& c);
bool get(dom::element e, YdRef& out, const Ctx& c);
bool get(dom::element e, Asset& out, const Ctx& c);
bool get(dom::element e, Block& out, const Ctx& c);
bool get(dom::element e, ResultRow& out, const Ctx& c);
bool get(dom::element e, SkippedAsset& out, const Ctx& c);

template <class T>
bool get(dom::element e, std::vector<T>& out, const Ctx& c) {
  dom::array arr;
  if (e.get_array().get(arr) != simdjson::SUCCESS) return false;
  out.clear();
  out.reserve(arr.size());
  for (dom::element item : arr) {
    out.emplace_back();
    if (!get(item, out.back(), c)) return false;
  }
  return true;
}

template <class T>
bool get(dom::element e, std::optional<T>& out, const Ctx& c) {
  if (e.is_null()) {
    out.reset();
    return true;
  }
  out.emplace();
  return get(e, *out, c);
}

template <class T>
bool get(dom::element e, SharedList<T>& out, const Ctx& c) {
  if (e.is_null()) {
    out.reset();
    return true;
  }
  std::vector<T> items;
  if (!get(e, items, c)) return false;
  out = std::move(items);
  return true;
}

template <class R>
struct Field {
  std::string_view key;
  bool required;
  bool (*read)(dom::element, R&, const Ctx&);
};

// The object's members in document order: unknown keys are skipped; a known
// key twice, a missing required one or a value that does not read defers.
template <class R, std::size_t N>
bool get_record(dom::element e, R& out, const std::array<Field<R>, N>& fields, const Ctx& c) {
  dom::object obj;
  if (e.get_object().get(obj) != simdjson::SUCCESS) return false;
  std::bitset<N> seen;
  for (dom::key_value_pair member : obj) {
    std::size_t f = 0;
    while (f < N && fields[f].key != member.key) ++f;
    if (f == N) continue;
    if (seen[f]) return false;
    seen[f] = true;
    if (!fields[f].read(member.value, out, c)) return false;
  }
  for (std::size_t f = 0; f < N; ++f) {
    if (fields[f].required && !seen[f]) return false;
  }
  return true;
}

// One entry of a record's field table (see record_fields.h).
#define TV_FAST_FIELD(R, key, required, member) \
  Field<R>{key, required,                       \
           +[](dom::element v, R& r, const Ctx& c) { return get(v, r.member, c); }},

#define TV_GET_RECORD(R, FIELDS)                                                \
  bool get(dom::element e, R& out, const Ctx& c) {                              \
    static const auto fields = std::to_array<Field<R>>({FIELDS(TV_FAST_FIELD)}); \
    return get_record(e, out, fields, c);                                       \
  }

TV_GET_RECORD(Broadcast, TV_BROADCAST_FIELDS)
TV_GET_RECORD(YdRef, TV_YDREF_FIELDS)
TV_GET_RECORD(Asset, TV_ASSET_FIELDS)
TV_GET_RECORD(Block, TV_BLOCK_FIELDS)
TV_GET_RECORD(ResultRow, TV_RESULT_ROW_FIELDS)
TV_GET_RECORD(SkippedAsset, TV_SKIPPED_ASSET_FIELDS)
TV_GET_RECORD(Project, TV_PROJECT_FIELDS)

#undef TV_GET_RECORD
#undef TV_FAST_FIELD

bool has_bom(std::string_view text) {
  return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

// A parser whose depth limit is kFastMaxDepth.
bool prepare(dom::parser& parser) {
  if (parser.max_depth() == kFastMaxDepth) return true;
  return parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kFastMaxDepth) ==
         simdjson::SUCCESS;
}

std::optional<Project> read_with(dom::parser& parser, std::string_view text) {
  if (!prepare(parser)) return std::nullopt;
  dom::element root;
  // The text is copied into the parser's padded buffer.
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  Ctx c;
  c.has_minus_zero = text.find("-0") != std::string_view::npos;
  Project out;
  if (!get(root, out, c)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Project> read_project_fast(std::string_view text) {
  if (has_bom(text)) return std::nullopt;
  if (text.size() > kKeptParserCapacity) {
    dom::parser parser;
    return read_with(parser, text);
  }
  thread_local dom::parser parser;
  return read_with(parser, text);
}

}  // namespace tessavane
