/*
 * Checks the JSON reader's error texts, its nesting limit and its handling of repeated keys, along
 * with the helpers that turn a place in a text into a line and column. Positions count bytes:
 * locate_in_json gives the offset just past the spot asked for, and at_line_column turns an offset
 * into the wording that ends an error message.
 */
#include "model/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace tessavane {
namespace {

struct ReadCase {
  std::string text;
  std::string error;  // empty: must read
};

// Columns start at 1 and name the offending byte: in `{"a": [1, 2}` the brace is byte 12. When the
// input ends early the column is the number of bytes on the line, so empty text gives 0. A
// repeated key is reported at its closing quote, hence column 8 after two spaces and six bytes.
TEST(ReadJson, MessagesNameWhatAndWhere) {
  const ReadCase cases[] = {
      {"{}", ""},
      {"  [1, \"x\", null, true, {\"a\": {}}]  \n", ""},
      {"\"\\u00e9\xc3\xa9\"", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\": 1}\n x", "trailing characters at line 2 column 2"},
      {"{\n  \"name\": 1,\n  \"name\": 2\n}", "duplicate field `name` at line 3 column 8"},
      {"{\"a\": [1, 2}", "expected `,` or `]` at line 1 column 12"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, ", "EOF while parsing a value at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = read_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(ReadJson, NestingLimitIs127) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_json(ok).ok());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = read_json(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // One `{"a":` is 5 bytes, so the 128th brace, the first one too deep, is byte 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  r = read_json(objects);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 636");
}

TEST(ReadJson, DuplicatesCanBeListedInsteadOfRejected) {
  std::vector<JsonDuplicate> dups;
  JsonReadOptions opts;
  opts.reject_duplicate_keys = false;
  // The reader fills the list through this pointer, so dups has to live until the call returns.
  opts.duplicates = &dups;
  auto r = read_json("{\"a\": 1, \"b\": {\"c\": 1, \"c\": 2}, \"a\": 3}", opts);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["a"], 3);
  EXPECT_EQ((*r)["b"]["c"], 2);
  ASSERT_EQ(dups.size(), 2u);
  // Repeats are listed as they are met: the inner c is complete before the second a is reached.
  // Column 26 is the closing quote of the second "c".
  EXPECT_EQ(dups[0].key, "c");
  EXPECT_EQ(dups[0].column, 26u);
  EXPECT_EQ(dups[1].key, "a");
}

TEST(ReadJson, InOrderKeepsDocumentOrderAndRepeats) {
  auto r = read_json_in_order("{\"b\": 1, \"a\": 2, \"b\": 3}");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(LocateInJson, FindsValueKeyAndObjectEnds) {
  // A path holds child positions from the root down, counting an object's members in text order:
  // {0, 1} is the second element of a. The empty path is the root.
  std::string text = "{\"a\": [10, {\"k\": true}], \"b\": 7}";
  EXPECT_EQ(locate_in_json(text, {0, 0}, JsonSpot::kValueEnd), 9u);    // after 10
  EXPECT_EQ(locate_in_json(text, {0, 1}, JsonSpot::kObjectEnd), 22u);  // after }
  EXPECT_EQ(locate_in_json(text, {1}, JsonSpot::kKeyEnd), 28u);        // after "b"
  EXPECT_EQ(locate_in_json(text, {1}, JsonSpot::kValueEnd), 31u);      // after 7
  EXPECT_EQ(locate_in_json(text, {}, JsonSpot::kObjectEnd), text.size());
}

TEST(PositionAt, CountsLinesAndBytesOnTheLine) {
  EXPECT_EQ(at_line_column("ab\ncd", 0), " at line 1 column 0");
  EXPECT_EQ(at_line_column("ab\ncd", 3), " at line 2 column 0");
  EXPECT_EQ(at_line_column("ab\ncd", 5), " at line 2 column 2");
}

}  // namespace
}  // namespace tessavane
