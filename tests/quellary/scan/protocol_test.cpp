/*
 * Pins the text the scanner writes and the manifest text it accepts. Blocks go through
 * result_line, which writes their start as format_time does and adds optional fields and the
 * skipped list only when there is something to put there. In the other direction parse_manifest
 * yields either a manifest or an error that says what was wrong. All calls work on values in
 * memory, so no test depends on a file, a process or another test.
 */
#include "scan/protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scan/manifest.h"

namespace quellary {
namespace {

// Hours have no leading zero, while minutes and seconds take two digits: 3600 + 23 * 60 + 5 gives
// "1:23:05". A negative time is clamped to zero instead of being written with a sign.
TEST(Protocol, TimesAreHoursMinutesSeconds) {
  EXPECT_EQ(format_time(0), "0:00:00");
  EXPECT_EQ(format_time(59), "0:00:59");
  EXPECT_EQ(format_time(61), "0:01:01");
  EXPECT_EQ(format_time(3600 + 23 * 60 + 5), "1:23:05");
  EXPECT_EQ(format_time(-4), "0:00:00");
}

TEST(Protocol, LinesAreOneJsonObjectEach) {
  auto r = nlohmann::json::parse(result_line({{"Clip \"1\"", "video", 75, 4}}));
  EXPECT_EQ(r["type"], "result");
  EXPECT_EQ(r["data"][0]["asset"], "Clip \"1\"");
  EXPECT_EQ(r["data"][0]["type"], "video");
  EXPECT_EQ(r["data"][0]["start"], "0:01:15");
  EXPECT_EQ(r["data"][0]["duration"], 4);
  // With no blocks "data" is an empty array, not null or absent, so a reader can loop over it
  // without a special case.
  EXPECT_EQ(nlohmann::json::parse(result_line({}))["data"], nlohmann::json::array());
  auto p = nlohmann::json::parse(progress_line(42, "scanning", "broadcast"));
  EXPECT_EQ(p["type"], "progress");
  EXPECT_EQ(p["percent"], 42);
  EXPECT_EQ(p["status"], "scanning");
  // The break has to come back after parsing, yet must not stand raw in the line: the reading side
  // splits at line feeds and would get half an object.
  auto e = nlohmann::json::parse(error_line("line\nbreak"));
  EXPECT_EQ(e["message"], "line\nbreak");
  // The returned text carries no terminator of its own, so whoever writes it out has to add one.
  EXPECT_EQ(error_line("x").find('\n'), std::string::npos);
}

TEST(Protocol, WhereAUseBeginsInTheAssetAndTheScoreAreWrittenOnlyWhenKnown) {
  Block plain{"A", "video", 75, 4};
  Block placed = plain;
  // Written as 12.346, since the place in the asset keeps three decimals. The score below keeps
  // two, so 0.8765 becomes 0.88.
  placed.asset_start = 12.34567;
  placed.score = 0.8765;
  Block photo{"P", "photo", 3, 2};
  photo.score = 1;
  Block beyond = plain;
  // Values outside the range are clamped, not left out: -0.2 is written as 0.0, and the score of
  // 1.7 as 1.0.
  beyond.asset_start = -0.2;
  beyond.score = 1.7;
  struct Case {
    const char* name;
    Block block;
    const char* want;
  } cases[] = {
      {"neither: as before", plain, R"({"type":"result","data":[{"asset":"A","type":"video","start":"0:01:15","duration":4}]})"},
      {"both, rounded, after the duration", placed,
       R"({"type":"result","data":[{"asset":"A","type":"video","start":"0:01:15","duration":4,"assetStart":12.346,"score":0.88}]})"},
      {"a photo's score alone", photo,
       R"({"type":"result","data":[{"asset":"P","type":"photo","start":"0:00:03","duration":2,"score":1.0}]})"},
      {"kept in range", beyond,
       R"({"type":"result","data":[{"asset":"A","type":"video","start":"0:01:15","duration":4,"assetStart":0.0,"score":1.0}]})"},
  };
  // Whole strings are compared here, not parsed JSON, so the order of the keys and the number of
  // decimals are part of what is checked.
  for (const Case& c : cases) EXPECT_EQ(result_line({c.block}), c.want) << c.name;
}

TEST(Protocol, ResultNamesSkippedAssetsOnlyWhenThereAreAny) {
  const std::vector<Block> blocks = {{"a.mp4", "video", 3, 2}};
  const std::string plain = result_line(blocks);
  EXPECT_FALSE(nlohmann::json::parse(plain).contains("skipped"));
  // An explicitly empty list gives the same text as leaving the argument out.
  EXPECT_EQ(result_line(blocks, {}), plain);

  auto r = nlohmann::json::parse(
      result_line(blocks, {{"gone.mp4", "id-1", "No such file or directory"}, {"Still \"2\"", "id-2", "no picture"}}));
  // Skipped assets are reported beside the blocks and must not change them.
  EXPECT_EQ(r["data"], nlohmann::json::parse(plain)["data"]);
  ASSERT_EQ(r["skipped"].size(), 2u);
  EXPECT_EQ(r["skipped"][0], nlohmann::json({{"asset", "gone.mp4"}, {"id", "id-1"}, {"reason", "No such file or directory"}}));
  EXPECT_EQ(r["skipped"][1]["asset"], "Still \"2\"");
  EXPECT_EQ(r["skipped"][1]["reason"], "no picture");
  // A reason may hold a line break of its own. It too has to be escaped, or it would cut the
  // result line in two.
  EXPECT_EQ(result_line({}, {{"x", "i", "a\nb"}}).find('\n'), std::string::npos);
}

TEST(Manifest, Table) {
  struct Case {
    const char* text;
    bool ok;
    // Looked for only when parsing fails. It is a fragment, so the rest of the message can be
    // reworded without touching the table.
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"assets":[{"displayName":"Ä \"x\"","id":"1","mediatype":"photo","path":"/p.jpg","extra":1}],"broadcast":"/b.mp4"})",
       true, ""},
      {R"({"assets":[],"broadcast":"/b.mp4"})", true, ""},
      {"not json", false, "not valid JSON"},
      {"[]", false, "not a JSON object"},
      {R"({"assets":[]})", false, "\"broadcast\""},
      {R"({"broadcast":"/b"})", false, "\"assets\""},
      {R"({"assets":[{"displayName":"x","id":"1","mediatype":"photo"}],"broadcast":"/b"})", false, "\"path\""},
      {R"({"assets":[{"displayName":"x","id":"1","mediatype":"film","path":"/f"}],"broadcast":"/b"})", false,
       "mediatype"},
      {R"({"assets":[7],"broadcast":"/b"})", false, "not an object"},
  };
  for (const Case& c : cases) {
    auto m = parse_manifest(c.text);
    EXPECT_EQ(m.ok(), c.ok) << c.text;
    if (!m.ok()) {
      EXPECT_NE(m.error().find(c.error_part), std::string::npos) << m.error();
    }
  }
  // The first row is used again to check the values read, so it has to stay first. Its unknown key
  // "extra" is ignored and does not cause an error.
  auto m = parse_manifest(cases[0].text);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->assets.size(), 1u);
  EXPECT_EQ(m->assets[0].display_name, "Ä \"x\"");
  EXPECT_EQ(m->assets[0].type, MediaType::kPhoto);
  EXPECT_EQ(m->broadcast, "/b.mp4");
}

}  // namespace
}  // namespace quellary
