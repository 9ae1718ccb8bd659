/*
 * Drives the feed and episode fetchers against a loopback HTTP server and checks the exact values
 * or error texts they give back. Tests built on the fixture share one server, and the path they
 * request picks its behaviour, such as a canned file, a forced status or an endless body. The last
 * tests skip the network and hand parsed JSON straight to the converters. Errors are compared as
 * whole strings, so a change of wording in the fetch code shows up here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/yarrowdesk_commands.h"
#include "support/loopback_server.h"

namespace tessavane {
namespace {

using nlohmann::json;
using testing::LoopbackServer;

class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string url(const std::string& path) { return server_->url(path); }
  // The first limit is for connecting, the second for the whole transfer, so a request that never
  // answers holds its test for about 1.5 s.
  static HttpOptions quick() {
    return HttpOptions{std::chrono::milliseconds(2000), std::chrono::milliseconds(1500)};
  }
  static LoopbackServer* server_;
};
LoopbackServer* FetchTest::server_ = nullptr;

// Gives a fixed word for a success, so a call that should have failed shows up as a plain text
// mismatch and error() is not asked of a good result.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "(success)" : r.error();
}

// The repeated `e1` and the empty uid both stay in the list, and the blanks around ` e7 ` and its
// address are not trimmed. `&amp;` and `<b>` stay in the title as text.
const std::vector<Episode> kEdgeCaseEpisodes = {
    {"e1", "First", "http://h/e1"},
    {"", "Empty uid passes", "http://h/e2"},
    {"e1", "First", "http://h/e1"},
    {" e7 ", "Caf\u00e9 &amp; <b>", " http://h/e7 "},
};

TEST_F(FetchTest, FeedListsQualifyingFoldersInOrder) {
  auto episodes = yd_fetch_feed(url("/files/feed_edge_cases.json"));
  ASSERT_TRUE(episodes.ok()) << episodes.error();
  EXPECT_EQ(*episodes, kEdgeCaseEpisodes);
}

TEST_F(FetchTest, StatusIsNotExamined) {
  auto episodes = yd_fetch_feed(url("/status/500/feed_edge_cases.json"));
  ASSERT_TRUE(episodes.ok()) << episodes.error();
  // A 500 with a good feed body gives the same episodes as a 200. The 404 page below fails only
  // because its HTML is not JSON, at its first character.
  EXPECT_EQ(*episodes, kEdgeCaseEpisodes);
  EXPECT_EQ(error_of(yd_fetch_feed(url("/status/404/not_found.html"))),
            "expected value at line 1 column 1");
}

// The mark is not skipped before parsing, so the error points at the very first column.
TEST_F(FetchTest, ByteOrderMarkIsKeptAndFails) {
  EXPECT_EQ(error_of(yd_fetch_feed(url("/files/feed_with_bom.json"))),
            "expected value at line 1 column 1");
}

TEST_F(FetchTest, InvalidUtf8BecomesReplacementCharacters) {
  auto items = yd_fetch_episode(url("/files/episode_invalid_utf8.json"));
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].uid, "bad\uFFFD");
  EXPECT_EQ((*items)[0].title, "caf\uFFFD \uFFFD end");  // a cut sequence is one U+FFFD
}

TEST_F(FetchTest, NestingLimitIs127Levels) {
  auto deep = fetch_json(url("/nested/127"));
  EXPECT_TRUE(deep.ok()) << deep.error();
  // Depth and column agree: level 128 opens at column 128, and that is where parsing stops.
  EXPECT_EQ(error_of(fetch_json(url("/nested/128"))), "recursion limit exceeded at line 1 column 128");
}

TEST_F(FetchTest, EpisodeItemsCarryTheirRights) {
  // An episode without media is a success with an empty list, not an error.
  auto none = yd_fetch_episode(url("/files/episode_no_media.json"));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());

  auto items = yd_fetch_episode(url("/files/episode_with_media.json"));
  ASSERT_TRUE(items.ok()) << items.error();
  // The clip's extension is lower case and free of the query, although its address ends in
  // `.MP4?sig=abc`. The photo's address has no extension, yet its item carries `jpg`. Both items
  // repeat the same two rights texts.
  const std::vector<MediaItem> expected = {
      {"clip-1", "Opening shot", MediaType::Video, "http://h/p/clip-1.MP4?sig=abc", "mp4",
       "Omroep Noord", "ANP & Reuters"},
      {"photo-1", "Portrait", MediaType::Photo, "http://h/p/photo", "jpg", "Omroep Noord",
       "ANP & Reuters"},
  };
  EXPECT_EQ(*items, expected);
  // Comparing the dumped text also fixes the key names and their order, which a comparison of JSON
  // objects would not necessarily do.
  EXPECT_EQ(to_json(*items).dump(),
            R"([{"uid":"clip-1","title":"Opening shot","mediatype":"video",)"
            R"("proxyUrl":"http://h/p/clip-1.MP4?sig=abc","extension":"mp4",)"
            R"("rechthebbende":"Omroep Noord","fotobron":"ANP & Reuters"},)"
            R"({"uid":"photo-1","title":"Portrait","mediatype":"photo",)"
            R"("proxyUrl":"http://h/p/photo","extension":"jpg",)"
            R"("rechthebbende":"Omroep Noord","fotobron":"ANP & Reuters"}])");
}

TEST_F(FetchTest, TransportFailuresKeepTheirTexts) {
  // An empty address leaves nothing to name, so this text has no url, while the redirect and
  // sending errors quote the address that was requested.
  EXPECT_EQ(error_of(yd_fetch_feed("")), "builder error");
  EXPECT_EQ(error_of(yd_fetch_feed(url("/loop"))),
            "error following redirect for url (" + url("/loop") + ")");
  EXPECT_EQ(error_of(yd_fetch_episode(url("/hang"), quick())),
            "error sending request for url (" + url("/hang") + ")");
  // Here the failure comes while the body is being read, which has its own text without the
  // address.
  EXPECT_EQ(error_of(yd_fetch_episode(url("/broken/5000"), quick())),
            "request or response body error");
}

// A document over the bound fails with its own text as soon as the bound is
// passed (declared length or bytes received), not after reading it all.
TEST_F(FetchTest, DocumentsOverTheBoundFailWithoutBeingRead) {
  // 64 shifted left by 20 is 67,108,864 bytes. One byte more is the smallest size that must be
  // refused, and the exact bound must still be read.
  const std::size_t bound = 64u << 20;
  const std::string text = "response body larger than 64 MiB";
  EXPECT_EQ(error_of(yd_fetch_feed(url("/bytes/" + std::to_string(bound + 1)))), text);
  // No declared length: the transfer stops once the bound is passed.
  EXPECT_EQ(error_of(yd_fetch_episode(url("/endless"))), text);
  // At the bound the document is read (and here fails as JSON: it starts
  // with a NUL byte).
  EXPECT_EQ(error_of(fetch_json(url("/bytes/" + std::to_string(bound)))),
            "EOF while parsing a value at line 1 column 1");
}

TEST(EpisodesFromFeed, OnlyAnObjectWithAFoldersArrayHasEpisodes) {
  // Each text is valid JSON that misses the shape in one way: an array around the object, another
  // key, `folders` as an object or a string, an empty array, or no object at all. The result is an
  // empty list, not an error.
  const char* empty_cases[] = {
      R"([{"folders": [{"uid": "a", "title": "t", "url": "u"}]}])",
      R"({"items": []})",
      R"({"folders": {"0": {"uid": "a", "title": "t", "url": "u"}}})",
      R"({"folders": "u"})",
      R"({"folders": []})",
      R"("folders")",
      R"(null)",
  };
  for (const char* text : empty_cases) {
    EXPECT_TRUE(episodes_from_feed(json::parse(text)).empty()) << text;
  }
}

TEST(MediaItemJson, ReadsImportArguments) {
  // The unknown key `x` is ignored, an empty title is accepted, and the two absent rights fields
  // come back as empty strings.
  auto item = media_item_from_json(json::parse(
      R"({"uid":"u","title":"","mediatype":"audio","proxyUrl":"http://h/a","extension":"wav","x":1})"));
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(*item, (MediaItem{"u", "", MediaType::Audio, "http://h/a", "wav", "", ""}));

  // Unlike the feed reader, this one reports what is wrong. `fotobron` may be left out, but when
  // present it must be a string, so the number 1 is refused.
  const std::pair<const char*, const char*> rejected[] = {
      {R"({"title":"","mediatype":"audio","proxyUrl":"p","extension":""})", "missing field `uid`"},
      {R"({"uid":"u","title":"","mediatype":"audio","extension":""})", "missing field `proxyUrl`"},
      {R"({"uid":"u","title":"","mediatype":"image","proxyUrl":"p","extension":""})",
       "unknown variant `image`, expected one of `video`, `photo`, `audio`"},
      {R"({"uid":"u","title":"","mediatype":"audio","proxyUrl":"p","extension":"","fotobron":1})",
       "invalid type: integer `1`, expected a string"},
      {R"(["u"])", "invalid type: sequence, expected struct MediaItem"},
  };
  for (const auto& [text, expected] : rejected) {
    auto r = media_item_from_json(json::parse(text));
    EXPECT_EQ(error_of(r), expected) << text;
  }
}

}  // namespace
}  // namespace tessavane
