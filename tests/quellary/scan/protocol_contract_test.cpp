// The two halves of the scanner's protocol, each side's own code: the
// application writes the manifest the scanner reads, and reads the result
// line the scanner writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manifest/manifest.h"
#include "../media_fixture.h"
#include "model/model.h"
#include "scan/manifest.h"
#include "scan/protocol.h"

namespace {

// Builds an asset fit for the manifest: Ready and with a local path. The first test changes the
// status of one such asset to show that a path alone does not get it listed.
tessavane::Asset ready(const std::string& id, const std::string& name, tessavane::MediaType type,
                       const std::string& path) {
  tessavane::Asset a;
  a.id = id;
  a.display_name = name;
  a.mediatype = type;
  a.local_path = path;
  a.status = tessavane::AssetStatus::Ready;
  return a;
}

TEST(ProtocolContract, TheScannerReadsTheManifestTheApplicationWrites) {
  tessavane::Project p;
  // The quotes here, and the backslash, tab, accents and emoji in the names below, have to survive
  // being escaped by one side's JSON code and unescaped by the other's.
  p.broadcast = tessavane::Broadcast{"/media/Avond \"journaal\" 1.mp4", "Avond journaal"};
  p.assets = {
      ready("5d2f0c1e-0000-4000-8000-000000000001", "Clip \"één\" \\ 1/2", tessavane::MediaType::Video,
            "/media/clips/één.mov"),
      ready("item-7", "Foto\tmet tab", tessavane::MediaType::Photo, "/media/foto's/7.jpg"),
      ready("item-8", "Geluid 🎵", tessavane::MediaType::Audio, "/media/audio/8.wav"),
  };
  tessavane::Asset pending = ready("item-9", "Nog niet", tessavane::MediaType::Video, "/media/9.mov");
  // Only the status sets this asset apart from the three above. It goes in last, so index i of the
  // manifest still matches index i of p.assets in the loop below.
  pending.status = tessavane::AssetStatus::Pending;
  p.assets.push_back(pending);

  auto built = tessavane::build_manifest(p);
  ASSERT_TRUE(built.ok()) << built.error();
  const std::string path = quellary_test::temp_dir() + "/contract-manifest.json";
  ASSERT_TRUE(tessavane::write_manifest(path, built.value()).ok());

  auto read = quellary::read_manifest(path);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->broadcast, p.broadcast->path);
  ASSERT_EQ(read->assets.size(), 3u);  // the ready ones, in session order
  // Each side has its own MediaType enum, so the expected values are spelled out in the scanner's
  // enum, in the order of p.assets.
  const quellary::MediaType types[] = {quellary::MediaType::kVideo, quellary::MediaType::kPhoto,
                                       quellary::MediaType::kAudio};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read->assets[i].id, p.assets[i].id);
    EXPECT_EQ(read->assets[i].display_name, p.assets[i].display_name);
    EXPECT_EQ(read->assets[i].path, *p.assets[i].local_path);
    EXPECT_EQ(read->assets[i].type, types[i]);
  }
}

TEST(ProtocolContract, TheApplicationReadsTheScannersResultLine) {
  // 3725 s is 3600 + 2 * 60 + 5, so the start crosses as "1:02:05", with hours, minutes and
  // seconds all in play.
  quellary::Block plain{"Clip \"één\"", "video", 3725, 12};
  quellary::Block placed = plain;
  // The loop below compares asset, type, start and duration. These two values are set to show that
  // a line carrying the optional fields is still accepted.
  placed.asset_start = 61.25;
  placed.score = 0.875;
  quellary::Block photo{"Foto", "photo", 0, 1};
  photo.score = 1;
  struct Case {
    const char* name;
    std::vector<quellary::Block> blocks;
  } cases[] = {
      {"none", {}},
      {"without the optional fields", {plain}},
      {"with them", {placed, photo}},
      {"both kinds", {plain, placed, photo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json line = nlohmann::json::parse(quellary::result_line(c.blocks));
    ASSERT_EQ(line["type"], "result");
    // The application's reader gets the array under "data", not the whole line, so the type has to
    // be checked first, as above.
    auto blocks = tessavane::blocks_from_json(line["data"]);
    ASSERT_TRUE(blocks.ok()) << blocks.error();
    ASSERT_EQ(blocks->size(), c.blocks.size());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ((*blocks)[i].asset, c.blocks[i].asset);
      EXPECT_EQ((*blocks)[i].type, c.blocks[i].type);
      // The start is a number of seconds on the scanner's side and text on the application's,
      // hence the conversion before comparing.
      EXPECT_EQ((*blocks)[i].start, quellary::format_time(c.blocks[i].start));
      EXPECT_EQ((*blocks)[i].duration, static_cast<uint32_t>(c.blocks[i].duration));
    }
  }
}

}  // namespace
