// Reading JSON text into nlohmann/json values with the checks the library
// does not make by itself, and reader messages that name a line and column.
//
// Messages look like "expected value at line 1 column 1",
// "duplicate field `name` at line 3 column 11",
// "recursion limit exceeded at line 1 column 128". Lines count from 1;
// columns count the bytes read on the line, so an error found after reading
// the first byte of a line is at column 1 and "{}" ends at column 2.
//
// Thread: all functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tessavane {

// Deepest nesting of arrays and objects that a document may have.
inline constexpr std::size_t kMaxJsonDepth = 127;

struct JsonDuplicate {
  std::string key;
  std::size_t line = 0;
  std::size_t column = 0;  // just after the second occurrence of the key
};

struct JsonReadOptions {
  // An object naming the same key twice fails the read with
  // "duplicate field `key` at line L column C". When false the last
  // occurrence wins and, if `duplicates` is set, each repeat is listed there.
  bool reject_duplicate_keys = true;
  std::vector<JsonDuplicate>* duplicates = nullptr;
  // Deeper nesting fails with "recursion limit exceeded at ...".
  std::size_t max_depth = kMaxJsonDepth;
};

// Reads one complete JSON document (any value). The text must be UTF-8; a
// byte-order mark is not accepted ("expected value at line 1 column 1").
// Trailing whitespace is allowed, anything else after the value is not.
Result<nlohmann::json> read_json(std::string_view text, const JsonReadOptions& options = {});

// Like read_json, but objects keep their members in document order and keep
// repeated keys (each occurrence is its own member). Used by the record
// readers, for which a known key twice is an error and an unknown one is not.
Result<nlohmann::ordered_json> read_json_in_order(std::string_view text,
                                                  std::size_t max_depth = kMaxJsonDepth);

// ---- positions ----

struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column of the byte offset `offset` (clamped to the text).
TextPosition position_at(std::string_view text, std::size_t offset);
// " at line L column C" for the byte offset.
std::string at_line_column(std::string_view text, std::size_t offset);

// A place in a document: one step per nesting level, the index of the array
// element or the ordinal of the object member (document order, counting
// repeated keys separately).
using JsonPath = std::vector<std::size_t>;

enum class JsonSpot {
  kValueEnd,   // just after the value at the path
  kObjectEnd,  // just after the closing brace of the object at the path
  kKeyEnd,     // just after the key of the member at the path
};

// Byte offset of `spot` for `path` in `text`, which must be a document that
// read_json_in_order accepted. Returns the end of the text when not found.
std::size_t locate_in_json(std::string_view text, const JsonPath& path, JsonSpot spot);

}  // namespace tessavane
