/*
 * Checks how media items are pulled out of nested JSON, using tables of input and expected output.
 * WalkTest parses a document, runs flatten_media on it and flattens the result with brief, so one
 * vector comparison covers the number of items, their order and seven fields of each. The two
 * tests after it call field_text and url_extension directly, which pins down their edge cases
 * without a surrounding document.
 */
#include "yarrowdesk/extract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessavane {
namespace {

using nlohmann::json;

// Compact form of a result: one "uid|title|type|proxy|ext|holder|credit"
// string per item, which keeps the table readable.
std::vector<std::string> brief(const std::vector<MediaItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    out.push_back(i.uid + "|" + i.title + "|" + to_text(i.mediatype) + "|" + i.proxy_url + "|" +
                  i.extension + "|" + i.rechthebbende + "|" + i.fotobron);
  }
  return out;
}

// One document and the items it must yield, in the order they are found. An empty list means that
// nothing may be collected.
struct WalkCase {
  const char* name;
  const char* document;
  std::vector<std::string> expected;
};

// An element is collected when it has a non-empty uid, a type and an address, and its own content
// is then not searched; one that falls short is walked into. Among the type rules, "cap" is absent
// because "Image" is not "image", "str" and "one" because the flags must be real booleans, and
// "both" shows audio winning over video. Keys sort by byte value, so "B" comes before "a" and "b".
// In the rights row, "bare" loses the credit too, since a fields object replaces both inherited
// values, even when its own are unusable.
const WalkCase kWalkCases[] = {
    {"scalar document", R"(42)", {}},
    {"no items array anywhere", R"({"a": {"b": [1, "x", null]}})", {}},
    {"items without qualifying element",
     R"({"items": [1, "s", {"uid": "a"}, {"uid": "b", "isvideo": true}]})", {}},
    {"items that is not an array is ignored",
     R"({"items": {"uid": "a", "isvideo": true, "url": "http://h/a.mp4"}})", {}},
    {"media item with all members",
     R"({"items": [{"uid": "a", "title": " T ", "isvideo": true, "url": "http://h/x/a.MOV"}]})",
     {"a| T |video|http://h/x/a.MOV|mov||"}},
    {"title that is not a string is empty",
     R"({"items": [{"uid": "a", "title": 5, "isimage": true, "url": "http://h/a.jpg"}]})",
     {"a||photo|http://h/a.jpg|jpg||"}},
    {"element without uid or with empty uid is walked into",
     R"({"items": [
        {"uid": "", "isvideo": true, "url": "http://h/e.mp4",
         "items": [{"uid": "in1", "isvideo": true, "url": "http://h/1.mp4"}]},
        {"isvideo": true, "url": "http://h/f.mp4",
         "items": [{"uid": "in2", "isaudio": true, "url": "http://h/2.wav"}]}]})",
     {"in1||video|http://h/1.mp4|mp4||", "in2||audio|http://h/2.wav|wav||"}},
    {"media item nested inside a media item is not found",
     R"({"items": [{"uid": "outer", "isvideo": true, "url": "http://h/o.mp4",
        "items": [{"uid": "inner", "isvideo": true, "url": "http://h/i.mp4"}]}]})",
     {"outer||video|http://h/o.mp4|mp4||"}},
    {"qualifying object outside an items array is walked, not collected",
     R"({"uid": "doc", "isvideo": true, "url": "http://h/d.mp4",
        "other": {"uid": "member", "isvideo": true, "url": "http://h/m.mp4",
                  "items": [{"uid": "deep", "isvideo": true, "url": "http://h/deep.mp4"}]}})",
     {"deep||video|http://h/deep.mp4|mp4||"}},
    {"first of two equal uids wins and the second is not walked",
     R"({"items": [
        {"uid": "a", "title": "first", "isvideo": true, "url": "http://h/1.mp4"},
        {"uid": "a", "title": "second", "isaudio": true, "url": "http://h/2.wav",
         "items": [{"uid": "hidden", "isvideo": true, "url": "http://h/h.mp4"}]}]})",
     {"a|first|video|http://h/1.mp4|mp4||"}},
    {"type flag but no address: walked into",
     R"({"items": [{"uid": "a", "isvideo": true, "url": "", "instances": {"proxy": ""},
        "items": [{"uid": "b", "isvideo": true, "url": "http://h/b.mp4"}]}]})",
     {"b||video|http://h/b.mp4|mp4||"}},
    {"type rules",
     R"({"items": [
        {"uid": "both", "isaudio": true, "isvideo": true, "url": "http://h/1"},
        {"uid": "cap", "mediatype": "Image", "url": "http://h/2"},
        {"uid": "img", "mediatype": "image", "url": "http://h/3"},
        {"uid": "str", "isvideo": "true", "url": "http://h/4"},
        {"uid": "one", "isvideo": 1, "url": "http://h/5"},
        {"uid": "vid", "isvideo": false, "mediatype": "video", "url": "http://h/6"},
        {"uid": "aud", "mediatype": "audio", "url": "http://h/7"}]})",
     {"both||audio|http://h/1|||", "img||photo|http://h/3|||", "vid||video|http://h/6|||",
      "aud||audio|http://h/7|||"}},
    {"proxy under instances wins over url; instances not an object is absent",
     R"({"items": [
        {"uid": "p", "isvideo": true, "url": "http://h/u.avi", "instances": {"proxy": "http://h/p.mp4"}},
        {"uid": "q", "isvideo": true, "url": "http://h/u.avi", "instances": ["http://h/p.mp4"]},
        {"uid": "r", "isvideo": true, "url": "http://h/u.avi", "instances": {"proxy": 7}}]})",
     {"p||video|http://h/p.mp4|mp4||", "q||video|http://h/u.avi|avi||",
      "r||video|http://h/u.avi|avi||"}},
    {"extensions and their fallbacks",
     R"({"items": [
        {"uid": "q", "isvideo": true, "url": "http://h/clip.MP4?sig=1"},
        {"uid": "long", "isvideo": true, "url": "http://h/archive.backup", "extension": "BAK"},
        {"uid": "nohost", "isvideo": true, "url": "http://host.mp4", "extension": "x"},
        {"uid": "slash", "isvideo": true, "url": "http://h/dir.d/", "extension": "y"},
        {"uid": "frag", "isvideo": true, "url": "http://h/clip.mp4#t=10", "extension": "z"},
        {"uid": "nodot", "isvideo": true, "url": "http://h/clip", "extension": "JPG"},
        {"uid": "noext", "isvideo": true, "url": "http://h/clip", "extension": 5},
        {"uid": "upper", "isvideo": true, "url": "http://h/CLIP.ÄVI"}]})",
     {"q||video|http://h/clip.MP4?sig=1|mp4||", "long||video|http://h/archive.backup|bak||",
      "nohost||video|http://host.mp4|x||", "slash||video|http://h/dir.d/|y||",
      "frag||video|http://h/clip.mp4#t=10|z||", "nodot||video|http://h/clip|jpg||",
      "noext||video|http://h/clip|||", "upper||video|http://h/CLIP.ÄVI|ävi||"}},
    {"rights pass down, a fields object without them resets, an array keeps",
     R"({"fields": {"rechthebbende": {"plain": "Holder"}, "fotobron": {"value": "<b>Credit</b>"}},
        "items": [
          {"uid": "top", "isvideo": true, "url": "http://h/1"},
          {"nested": {"items": [{"uid": "deeper", "isvideo": true, "url": "http://h/2"}]}},
          {"fields": {"other": {"plain": "x"}},
           "items": [{"uid": "reset", "isvideo": true, "url": "http://h/3"}]},
          {"fields": [{"rechthebbende": {"plain": "ignored"}}],
           "items": [{"uid": "kept", "isvideo": true, "url": "http://h/4"}]},
          {"fields": {"rechthebbende": "bare string"},
           "items": [{"uid": "bare", "isvideo": true, "url": "http://h/5"}]}]})",
     {"top||video|http://h/1||Holder|Credit", "deeper||video|http://h/2||Holder|Credit",
      "reset||video|http://h/3|||", "kept||video|http://h/4||Holder|Credit",
      "bare||video|http://h/5|||"}},
    {"items come first, then other members by ascending key",
     R"({"b": {"items": [{"uid": "under-b", "isvideo": true, "url": "http://h/b"}]},
        "a": {"items": [{"uid": "under-a", "isvideo": true, "url": "http://h/a"}]},
        "items": [{"x": {"items": [{"uid": "in-items", "isvideo": true, "url": "http://h/x"}]}},
                  {"uid": "own", "isvideo": true, "url": "http://h/o"}],
        "B": [{"items": [{"uid": "under-B", "isvideo": true, "url": "http://h/B"}]}]})",
     {"in-items||video|http://h/x|||", "own||video|http://h/o|||", "under-B||video|http://h/B|||",
      "under-a||video|http://h/a|||", "under-b||video|http://h/b|||"}},
    {"the fields member is walked like any other",
     R"({"fields": {"f": {"items": [{"uid": "in-fields", "isaudio": true, "url": "http://h/f"}]}}})",
     {"in-fields||audio|http://h/f|||"}},
};

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, FindsTheExpectedItems) {
  const WalkCase& c = GetParam();
  EXPECT_EQ(brief(flatten_media(json::parse(c.document))), c.expected) << c.name;
}

// The generated test names carry the row index, so inserting a row renumbers those after it; that
// is why the test prints the row's name on failure.
INSTANTIATE_TEST_SUITE_P(Documents, WalkTest, ::testing::ValuesIn(kWalkCases));

struct FieldCase {
  const char* field;  // JSON text; "missing" for no value
  const char* expected;
};

TEST(FieldText, PlainValueMarkupAndEntities) {
  // `plain` is trimmed, Unicode spaces included, and `value` takes over when `plain` is blank or
  // not a string. Tags are removed before entities are decoded: "&lt;b&gt;" ends as "<b>", which
  // the opposite order would have deleted. "&amp;lt;" becomes "&lt;" and then "<", so "&amp;" has
  // to be decoded before "&lt;". A lone ">" is dropped, leaving both spaces in "a  b", and an
  // unclosed "<" discards the rest of the text. "&quot;" stays as it is.
  const FieldCase cases[] = {
      {"missing", ""},
      {R"("a bare string")", ""},
      {R"(12)", ""},
      {R"({})", ""},
      {R"({"plain": "  Name \u00a0\u2003"})", "Name"},
      {R"({"plain": " \t\u000b\u0085 ", "value": "fallback"})", "fallback"},
      {R"({"plain": 5, "value": "<i>v</i>"})", "v"},
      {R"({"value": "<p>A &amp; B</p>"})", "A & B"},
      {R"({"value": "a > b"})", "a  b"},
      {R"({"value": "&lt;b&gt;"})", "<b>"},
      {R"({"value": "&amp;lt;"})", "<"},
      {R"({"value": "&quot;x&quot;"})", "&quot;x&quot;"},
      {R"({"value": "x&nbsp;&nbsp;y&nbsp;"})", "x  y"},
      {R"({"value": "kept <never closed"})", "kept"},
      {R"({"value": 3})", ""},
  };
  for (const auto& c : cases) {
    // The marker is not valid JSON and json::parse would throw on it, so it is caught first and
    // passed on as a null pointer.
    if (std::string(c.field) == "missing") {
      EXPECT_EQ(field_text(nullptr), c.expected);
      continue;
    }
    json value = json::parse(c.field);
    EXPECT_EQ(field_text(&value), c.expected) << c.field;
  }
}

TEST(UrlExtension, CutsQueryNotFragment) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://h/clip.MP4?sig=1", "MP4"},
      {"http://h/a/b/c.x", "x"},
      {"http://h/a.tar.gz", "gz"},
      {"http://h/archive.backup", std::nullopt},
      {"http://h/clip.mp4#t=10", std::nullopt},
      {"http://h/clip.mp4#t", "mp4#t"},
      {"http://host.mp4", std::nullopt},
      {"http://h/dir.d/", std::nullopt},
      {"http://h/dot.", std::nullopt},
      {"http://h/noext", std::nullopt},
      {"http://h/?q=/x.mp4", std::nullopt},
      {"relative/path.png", "png"},
      {"no-slash.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_extension(url), expected) << url;
}

}  // namespace
}  // namespace tessavane
