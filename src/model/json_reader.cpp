/*
 * Turns JSON text into nlohmann value trees, and finds byte offsets in text that was already
 * accepted. Both jobs feed the library's SAX parser through an iterator that publishes its read
 * position in a local pointer; the event handler holds that pointer's address and so knows the
 * offset at each event. TreeBuilder grows the tree and stops at the first error, whose message
 * gets its line and column from position_at. Locator builds nothing: it counts its way to a path
 * and stops there. The depth limit, the byte-order mark check and the treatment of repeated keys
 * are enforced here, not by the library.
 */
#include "model/json_reader.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <type_traits>

namespace tessavane {
namespace {

// A character iterator that publishes how far the parser has read, so that
// the SAX handler knows the byte offset of every event.
class TrackedChars {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share `published`, so it does not matter which copy the library advances. The pointer
  // must outlive them all.
  TrackedChars(const char* p, const char** published) : p_(p), published_(published) {}
  reference operator*() const { return *p_; }
  TrackedChars& operator++() {
    // Published after the step, so the offset counts the bytes consumed: after the first byte is
    // read it is 1.
    ++p_;
    *published_ = p_;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedChars& o) const { return p_ == o.p_; }
  bool operator!=(const TrackedChars& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char** published_;
};

// The library skips a byte-order mark silently, so it has to be caught before parsing. The casts
// matter where char is signed, because 0xEF would then compare as a negative number.
bool has_bom(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Turns one of the library's parse errors into a reader message without the
// position.
std::string syntax_message(std::string_view what) {
  // The order of the tests matters, because one library message can hold several of these phrases.
  if (contains(what, "number overflow")) return "number out of range";
  // Comes before the token errors, so that `{} "a` counts as trailing characters and not as an
  // open string.
  if (contains(what, "; expected end of input")) return "trailing characters";
  if (contains(what, "missing closing quote")) return "EOF while parsing a string";
  // Must precede the object and array tests below: a text cut off after `{"a"` also mentions the
  // object separator, but is reported as an EOF.
  if (contains(what, "unexpected end of input")) {
    if (contains(what, "while parsing object")) return "EOF while parsing an object";
    if (contains(what, "while parsing array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (contains(what, "control character")) {
    return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  if (contains(what, "ill-formed UTF-8")) return "invalid unicode code point";
  if (contains(what, "surrogate")) return "lone leading surrogate in hex escape";
  if (contains(what, "after backslash") || contains(what, "must be followed by 4 hex digits")) {
    return "invalid escape";
  }
  if (contains(what, "invalid number")) return "invalid number";
  if (contains(what, "while parsing object key")) return "key must be a string";
  if (contains(what, "while parsing object separator")) return "expected `:`";
  // The dash keeps this from matching "object key" and "object separator", which have their own
  // messages.
  if (contains(what, "while parsing object -")) return "expected `,` or `}`";
  if (contains(what, "while parsing array -")) return "expected `,` or `]`";
  return "expected value";
}

// What to do when an object names a key again. kKeepAll takes effect for ordered_json alone, whose
// object is a vector of pairs; a map-based object cannot hold a key twice.
enum class Duplicates { kReject, kLastWins, kKeepAll };

// Builds the value tree from the parser's events, checking depth and
// repeated keys. Mirrors the library's own DOM builder.
template <class Json>
class TreeBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  TreeBuilder(std::string_view text, const char** read_to, Duplicates dups, std::size_t max_depth,
              std::vector<JsonDuplicate>* dup_list)
      : text_(text), read_to_(read_to), dups_(dups), max_depth_(max_depth), dup_list_(dup_list) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  // JSON text has no binary values; the SAX interface requires the method.
  bool binary(binary_t&) { return fail("expected value", offset()); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }

  // Runs once the closing quote is read and before the colon, so offset() is just after the key.
  // It leaves member_ pointing at the slot that the next value fills.
  bool key(string_t& k) {
    auto& obj = stack_.back()->template get_ref<typename Json::object_t&>();
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
      if (dups_ == Duplicates::kKeepAll) {
        // The vector's own emplace_back does not look for an equal key, so repeats survive as
        // separate members.
        obj.emplace_back(std::move(k), nullptr);
        member_ = &obj.back().second;
        return true;
      }
    }
    if (obj.find(k) != obj.end()) {
      if (dups_ == Duplicates::kReject) {
        return fail("duplicate field `" + k + "`", offset());
      }
      if (dup_list_) {
        TextPosition p = position_at(text_, offset());
        dup_list_->push_back(JsonDuplicate{k, p.line, p.column});
      }
    }
    // On a repeat this is the existing slot, and place() then overwrites the earlier value. k is
    // moved from here, so the message and the list entry above must be made first.
    member_ = &obj[std::move(k)];
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
    return fail(syntax_message(ex.what()), position);
  }

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }
  Json& root() { return root_; }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(*read_to_ - text_.data()); }

  bool fail(std::string message, std::size_t offset) {
    // The first error is kept. Returning false makes the parser stop.
    if (!error_) error_ = message + at_line_column(text_, offset);
    return false;
  }

  // Stores a value where the document has reached: the root, the end of the open array, or the
  // slot chosen by key(). Returns its address so that open() can push it.
  template <class V>
  Json* place(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& arr = top->template get_ref<typename Json::array_t&>();
      arr.emplace_back(std::forward<V>(v));
      return &arr.back();
    }
    *member_ = Json(std::forward<V>(v));
    return member_;
  }

  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  bool open(typename Json::value_t t) {
    // Checked before the container is stored. With a limit of 127, a line of 128 `[` fails at the
    // last one, at column 128.
    if (stack_.size() + 1 > max_depth_) return fail("recursion limit exceeded", offset());
    stack_.push_back(place(t));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const char** read_to_;
  Duplicates dups_;
  std::size_t max_depth_;
  std::vector<JsonDuplicate>* dup_list_;
  Json root_;
  // The open containers, outermost first. Each pointer leads into its parent's storage and stays
  // valid because a parent gets no new element while a child is open.
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  std::optional<std::string> error_;
};

template <class Json>
Result<Json> read_tree(std::string_view text, Duplicates dups, std::size_t max_depth,
                       std::vector<JsonDuplicate>* dup_list) {
  // Offset 1 yields column 1, as if the first byte had been read and refused.
  if (has_bom(text)) return make_error("expected value" + at_line_column(text, 1));
  // Shared by both iterators and the builder, so it must live until sax_parse returns.
  const char* read_to = text.data();
  TreeBuilder<Json> builder(text, &read_to, dups, max_depth, dup_list);
  TrackedChars first(text.data(), &read_to);
  TrackedChars last(text.data() + text.size(), &read_to);
  bool ok = Json::sax_parse(first, last, &builder);
  if (!ok || builder.failed()) {
    if (builder.failed()) return make_error(builder.error());
    return make_error("expected value" + at_line_column(text, 0));
  }
  return std::move(builder.root());
}

// Finds where a value, key or object of a given path ends.
class Locator {
 public:
  using Json = nlohmann::ordered_json;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Keeps a reference to `path`, which must outlive the Locator.
  Locator(std::string_view text, const char** read_to, const JsonPath& path, JsonSpot spot)
      : text_(text), read_to_(read_to), target_(path), spot_(spot) {}

  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(false); }
  bool number_integer(number_integer_t) { return scalar(true); }
  bool number_unsigned(number_unsigned_t) { return scalar(true); }
  bool number_float(number_float_t, const string_t&) { return scalar(true); }
  bool string(string_t&) { return scalar(false); }
  bool binary(binary_t&) { return scalar(false); }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t&) {
    // Counts every key, repeats included, as JsonPath requires.
    ++path_.back();
    if (spot_ == JsonSpot::kKeyEnd && path_ == target_) return found(offset());
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  std::optional<std::size_t> result() const { return result_; }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(*read_to_ - text_.data()); }

  void enter_value() {
    // Array elements have no key event, so they are counted here. A member's value keeps the
    // ordinal that key() has already set.
    if (!is_array_.empty() && is_array_.back()) ++path_.back();
  }

  bool scalar(bool number) {
    enter_value();
    if (spot_ == JsonSpot::kValueEnd && path_ == target_) {
      // In `{"a":[10,20]}` with path {0,1}, the lexer has read the `]` and stands at 12; that byte
      // is not part of a number, so the result is 11. A number that ends the text has no byte
      // after it and keeps its offset.
      std::size_t off = offset();
      // The lexer reads one byte past a number before it knows it has ended.
      if (number && off > 0 && off <= text_.size()) {
        char c = text_[off - 1];
        bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' ||
                    c == '-';
        if (!part) --off;
      }
      return found(off);
    }
    return true;
  }

  bool open(bool array) {
    enter_value();
    is_array_.push_back(array);
    // One before the first child: the unsigned value wraps to 0 at the first increment.
    path_.push_back(static_cast<std::size_t>(-1));
    return true;
  }

  bool close() {
    is_array_.pop_back();
    // After the pop, path_ names the container that has just closed, so it can be compared with
    // the target.
    path_.pop_back();
    if (spot_ != JsonSpot::kKeyEnd && path_ == target_) return found(offset());
    return true;
  }

  // Returns false to stop the parse, since the rest of the text is of no interest.
  bool found(std::size_t off) {
    result_ = off;
    return false;
  }

  std::string_view text_;
  const char** read_to_;
  const JsonPath& target_;
  JsonSpot spot_;
  JsonPath path_;
  std::vector<bool> is_array_;
  std::optional<std::size_t> result_;
};

}  // namespace

TextPosition position_at(std::string_view text, std::size_t offset) {
  // An error at the end of input can carry an offset past the text, because the library also
  // counts the attempt to read beyond it.
  offset = std::min(offset, text.size());
  TextPosition p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

std::string at_line_column(std::string_view text, std::size_t offset) {
  TextPosition p = position_at(text, offset);
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

Result<nlohmann::json> read_json(std::string_view text, const JsonReadOptions& options) {
  // `duplicates` is filled only when repeats are allowed, because rejecting them ends the read
  // first.
  return read_tree<nlohmann::json>(
      text, options.reject_duplicate_keys ? Duplicates::kReject : Duplicates::kLastWins,
      options.max_depth, options.duplicates);
}

Result<nlohmann::ordered_json> read_json_in_order(std::string_view text, std::size_t max_depth) {
  return read_tree<nlohmann::ordered_json>(text, Duplicates::kKeepAll, max_depth, nullptr);
}

std::size_t locate_in_json(std::string_view text, const JsonPath& path, JsonSpot spot) {
  const char* read_to = text.data();
  Locator locator(text, &read_to, path, spot);
  TrackedChars first(text.data(), &read_to);
  TrackedChars last(text.data() + text.size(), &read_to);
  (void)nlohmann::ordered_json::sax_parse(first, last, &locator);
  // Without a match the handler leaves no result, and the end of the text stands in.
  return locator.result().value_or(text.size());
}

}  // namespace tessavane
