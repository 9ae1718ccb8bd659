/*
 * Checks how a project becomes manifest text and how that text reaches the disk. build_manifest
 * gives JSON or an error, manifest_text turns the JSON into a string, and write_manifest stores it
 * at the path manifest_path derives from a session directory. Texts are compared whole, so key
 * order, spacing and escapes all count.
 */
#include "manifest/manifest.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/pipeline_fixture.h"

namespace tessavane {
namespace {

// The display name is built from the id and always ends in `.mov`, whatever the type or path, so
// it can be told apart from the path in the manifest.
Asset asset(const std::string& id, AssetStatus status, std::optional<std::string> path,
            MediaType type = MediaType::Video, AssetSource source = AssetSource::Local) {
  Asset a;
  a.id = id;
  a.display_name = id + ".mov";
  a.mediatype = type;
  a.source = source;
  a.local_path = std::move(path);
  a.status = status;
  return a;
}

// Records a failure and returns an empty text when the build fails, so value() is not called on an
// error.
std::string text_of(const Project& p) {
  Result<nlohmann::ordered_json> m = build_manifest(p);
  EXPECT_TRUE(m.ok());
  return m.ok() ? manifest_text(m.value()) : "";
}

TEST(BuildManifest, WithoutBroadcastFails) {
  Project p;
  // A ready asset alone is not enough; without a broadcast the build gives an error.
  p.assets.push_back(asset("a", AssetStatus::Ready, "/m/a.mov"));
  Result<nlohmann::ordered_json> m = build_manifest(p);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), "no broadcast file selected");
}

TEST(BuildManifest, ListsOnlyReadyAssetsWithALocalPathInSessionOrder) {
  Project p;
  p.broadcast = Broadcast{"/b/show.mp4", "show.mp4"};
  p.start_timecode = "10:00:00:00";
  // An asset needs both the ready status and a path. `downloading` and `error` have a path but the
  // wrong status, `nopath` has the status but no path, and `pending` has neither.
  p.assets = {
      asset("pending", AssetStatus::Pending, std::nullopt),
      asset("r1", AssetStatus::Ready, "/m/r1.mov"),
      asset("downloading", AssetStatus::Downloading, "/s/proxies/partial.mp4", MediaType::Video,
            AssetSource::Yarrowdesk),
      asset("error", AssetStatus::Error, "/m/error.mov"),
      asset("nopath", AssetStatus::Ready, std::nullopt),
      asset("proxy", AssetStatus::Ready, "/s/proxies/p.mp3", MediaType::Audio, AssetSource::Yarrowdesk),
  };
  // Index 5 is `proxy`. Its remote address and holder are filled in, as is the start timecode
  // above, to show that none of them enters the manifest.
  p.assets[5].remote_url = "https://rundown.example/p.mp3";
  p.assets[5].rechthebbende = "Holder";
  EXPECT_EQ(text_of(p),
            R"({"assets":[)"
            R"({"displayName":"r1.mov","id":"r1","mediatype":"video","path":"/m/r1.mov"},)"
            R"({"displayName":"proxy.mov","id":"proxy","mediatype":"audio","path":"/s/proxies/p.mp3"}],)"
            R"("broadcast":"/b/show.mp4"})");
}

TEST(BuildManifest, NoUsableAssetGivesAnEmptyList) {
  Project p;
  p.broadcast = Broadcast{"/b/show.mp4", "show.mp4"};
  // The `assets` key stays, with an empty array, when nothing qualifies.
  EXPECT_EQ(text_of(p), R"({"assets":[],"broadcast":"/b/show.mp4"})");
}

TEST(BuildManifest, EscapesOnlyWhatJsonRequires) {
  Project p;
  p.broadcast = Broadcast{"C:\\tv\\\"late\" show.mp4", "x"};
  Asset a = asset("é", AssetStatus::Ready, "/m/Zoë \"quoted\"\\file\n.jpg", MediaType::Photo);
  // Quotes, backslashes and control characters must be escaped, while accented and Japanese
  // letters stay as UTF-8.
  a.display_name = "Café \"Noir\" \\ 東京\t";
  p.assets.push_back(a);
  const std::string text = text_of(p);
  EXPECT_EQ(text, "{\"assets\":[{\"displayName\":\"Café \\\"Noir\\\" \\\\ 東京\\t\",\"id\":\"é\","
                  "\"mediatype\":\"photo\",\"path\":\"/m/Zoë \\\"quoted\\\"\\\\file\\n.jpg\"}],"
                  "\"broadcast\":\"C:\\\\tv\\\\\\\"late\\\" show.mp4\"}");
  // The line break inside the path is written as a backslash and an `n`, so the whole manifest is
  // one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(WriteManifest, ReplacesTheFileInPlace) {
  const std::filesystem::path dir = testing::make_temp_dir();
  const std::filesystem::path path = manifest_path(dir);
  EXPECT_EQ(path, dir / "manifest.json");

  Project p;
  // The first manifest is longer than the second, so any old bytes left after the rewrite would
  // show up in the final comparison.
  p.broadcast = Broadcast{"/b/first-and-longer-name.mp4", "x"};
  p.assets.push_back(asset("a", AssetStatus::Ready, "/m/a.mov"));
  ASSERT_TRUE(write_manifest(path, build_manifest(p).value()).ok());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  p.broadcast->path = "/b/2.mp4";
  p.assets.clear();
  ASSERT_TRUE(write_manifest(path, build_manifest(p).value()).ok());
  EXPECT_EQ(testing::read_text(path), R"({"assets":[],"broadcast":"/b/2.mp4"})");
  // Written in place: the same file, not a new one renamed over it.
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  std::filesystem::remove_all(dir);
}

TEST(WriteManifest, DoesNotCreateTheSessionDirectory) {
  const std::filesystem::path dir = testing::make_temp_dir();
  Project p;
  p.broadcast = Broadcast{"/b.mp4", "b.mp4"};
  // Building succeeds here, and only the write fails, with the system's text for a missing path.
  // The caller has to create the directory first.
  Status s = write_manifest(manifest_path(dir / "gone"), build_manifest(p).value());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessavane
