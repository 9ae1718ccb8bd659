/*
 * Calls the session commands directly and compares what they return with the list held in AppState
 * and with the files under a temporary root. The fixture gives each test its own directory and
 * state. States the commands do not produce by themselves, such as two assets with one id or an
 * active scan, are written into AppState by hand before the call. Write failures are provoked by
 * placing a directory where a temporary file has to go. The cases without the fixture check small
 * lookup, path and media type helpers.
 */
#include "commands/sessions.h"

#include <gtest/gtest.h>

#include <regex>

#include "commands/session_ops.h"
#include "state/store.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

class SessionsTest : public ::testing::Test {
 protected:
  SessionsTest() : state(AppState::create(dir.path() / "sessions", {})) {}

  Project create(const std::string& name) {
    auto p = create_session(state, name);
    EXPECT_TRUE(p.ok()) << p.error();
    return *p;
  }
  // Loads the session's file afresh, so it shows what was written and not what the list in memory
  // holds.
  Result<Project> on_disk(const std::string& id) { return load_project(root() / id); }
  fs::path root() { return dir.path() / "sessions"; }
  // Keeps the order of the index file, which the tests compare with the order of creation.
  std::vector<std::string> index_ids() {
    std::vector<std::string> ids;
    auto index = load_index(root());
    for (const auto& r : index->sessions) ids.push_back(r.id);
    return ids;
  }
  // Marks a session as being scanned without running a drain. The mutex is not taken because the
  // tests in this fixture use a single thread.
  void set_active(std::optional<std::string> id) { state.scan_queue->value.active = std::move(id); }

  // Declared before state because the constructor builds state from dir.path(). It is also
  // destroyed after state, so the directory outlives it.
  TempDir dir;
  AppState state;
};

TEST_F(SessionsTest, CreateWritesProjectThenIndex) {
  Project a = create("");
  Project b = create("");
  // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b. The letters are lower case, which the test of unknown ids relies on.
  EXPECT_TRUE(std::regex_match(a.project_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(a.project_id, b.project_id);
  EXPECT_EQ(a.name, "");
  EXPECT_EQ(index_ids(), (std::vector<std::string>{a.project_id, b.project_id}));
  auto disk = on_disk(a.project_id);
  ASSERT_TRUE(disk.ok());
  // Comparing the compact JSON checks all the stored fields in one go.
  EXPECT_EQ(dump_compact(to_json(*disk)), dump_compact(to_json(a)));
  ASSERT_EQ(list_sessions(state).size(), 2u);
}

// Copies share the result rows; a later change or reset of the session must
// still leave every copy handed out exactly as it was.
TEST_F(SessionsTest, CopiesKeepTheirRowsWhenTheSessionChangesLater) {
  const std::string id = create("A").project_id;
  ResultRow row{"row-1", "00:00:01:00", "00:00:02:00", "ref", "clip", "video", "holder"};
  ASSERT_TRUE(set_result_rows(state, id, {row}).ok());
  std::vector<Project> listed = list_sessions(state);
  Result<Project> got = get_session(state, id);
  ASSERT_TRUE(got.ok());
  // The text of a copy with one row. listed[0] must still give it after the session has two rows,
  // and again after the reset has left it with none.
  const std::string before = dump_compact(*got);

  row.description = "changed";
  Result<Project> changed = set_result_rows(state, id, {row, row});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ((*changed->result_rows)[0].description, "changed");
  EXPECT_EQ(dump_compact(listed[0]), before);
  EXPECT_EQ(dump_compact(*got), before);

  ASSERT_TRUE(reset_session(state, id).ok());
  // The result returned by the earlier change is a copy too: it keeps its two rows although the
  // session has lost them.
  EXPECT_EQ(changed->result_rows->size(), 2u);
  EXPECT_EQ(dump_compact(listed[0]), before);
}

TEST_F(SessionsTest, UnknownSessionForEveryCommandThatNamesOne) {
  Project a = create("A");
  std::string other = a.project_id;
  // The id differs from a stored one only in letter case, which must be enough to make it unknown.
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : other) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::pair<std::string, Result<Project>>> results;
  // delete_session is left out because it accepts an unknown id, and set_asset_rights has its own
  // table of failures further down.
  results.emplace_back("get", get_session(state, other));
  results.emplace_back("rename", rename_session(state, other, "x"));
  results.emplace_back("reset", reset_session(state, other));
  results.emplace_back("broadcast", set_broadcast(state, other, "/b", "b"));
  results.emplace_back("assets", add_local_assets(state, other, {"/a"}));
  results.emplace_back("remove", remove_asset(state, other, "x"));
  results.emplace_back("rows", set_result_rows(state, other, {}));
  results.emplace_back("timecode", set_start_timecode(state, other, "x"));
  for (const auto& [what, r] : results) {
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_EQ(r.error(), "unknown session") << what;
  }
  // None of the refused calls has touched the session that does exist.
  EXPECT_EQ(dump_compact(to_json(*get_session(state, a.project_id))), dump_compact(to_json(a)));
}

TEST_F(SessionsTest, RenameWritesIndexAndSession) {
  Project a = create("A");
  auto r = rename_session(state, a.project_id, "B");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, "B");
  // The name is kept in two places, the index and the session's own file, and a rename has to
  // change both.
  EXPECT_EQ(load_index(root())->sessions[0].name, "B");
  EXPECT_EQ(on_disk(a.project_id)->name, "B");
}

TEST_F(SessionsTest, ChangingCommandsStoreWhatTheyReturn) {
  Project a = create("A");
  const std::string id = a.project_id;
  auto r = set_broadcast(state, id, "/m/show.mxf", "show.mxf");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->broadcast->path, "/m/show.mxf");
  // The timecode is stored as given, without a check of its form.
  r = set_start_timecode(state, id, "not a timecode");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->start_timecode, "not a timecode");
  // An empty list of rows is not the same as no rows: it is returned as a value that is present
  // and is written as an empty array. The reset below takes the value away altogether.
  r = set_result_rows(state, id, {});
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->result_rows);
  EXPECT_TRUE(r->result_rows->empty());
  EXPECT_NE(read_file(root() / id / "project.json").find("\"resultRows\": []"), std::string::npos);
  r = reset_session(state, id);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->result_rows);
  // A reset clears the result rows but keeps what the user entered, here the timecode and the
  // broadcast.
  EXPECT_EQ(r->start_timecode, "not a timecode");
  EXPECT_TRUE(r->broadcast);
  EXPECT_EQ(dump_compact(to_json(*on_disk(id))), dump_compact(to_json(*r)));
}

TEST_F(SessionsTest, AddLocalAssetsNamesAndTypes) {
  Project a = create("A");
  struct Case {
    std::string path, name;
    MediaType type;
  };
  // Extensions match in any letter case, and a name without a known one counts as a photo. In
  // "/media/take.two/clip" the dot belongs to the directory, so it gives no type. A trailing slash
  // is passed over, giving "dir", while "/" and ".." leave no usable name and become "file".
  const Case cases[] = {
      {"/media/clip.MOV", "clip.MOV", MediaType::Video},
      {"/media/still.JPEG", "still.JPEG", MediaType::Photo},
      {"/media/tune.Flac", "tune.Flac", MediaType::Audio},
      {"/media/notes", "notes", MediaType::Photo},
      {"/media/take.two/clip", "clip", MediaType::Photo},
      {"/", "file", MediaType::Photo},
      {"/media/dir/", "dir", MediaType::Photo},
      {"/media/..", "file", MediaType::Photo},
      {"song.opus", "song.opus", MediaType::Audio},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  // The same path again makes a second asset with an id of its own, not a duplicate that is
  // dropped. It lies beyond the cases, so the loop skips it and the id comparison after the loop
  // covers it.
  paths.push_back("/media/clip.MOV");  // added again
  auto r = add_local_assets(state, a.project_id, paths);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->assets.size(), paths.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Asset& as = r->assets[i];
    EXPECT_EQ(as.display_name, cases[i].name) << cases[i].path;
    EXPECT_EQ(as.mediatype, cases[i].type) << cases[i].path;
    EXPECT_EQ(as.source, AssetSource::Local);
    EXPECT_EQ(as.status, AssetStatus::Ready);
    EXPECT_EQ(as.local_path, cases[i].path);
    EXPECT_FALSE(as.remote_url);
    EXPECT_FALSE(as.yarrowdesk);
    // 36 characters is the length of a UUID in text form.
    EXPECT_EQ(as.id.size(), 36u);
  }
  EXPECT_NE(r->assets[0].id, r->assets.back().id);
  // Adding nothing succeeds and leaves the assets as they were.
  auto empty = add_local_assets(state, a.project_id, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->assets.size(), paths.size());
}

TEST_F(SessionsTest, RemoveAssetRemovesEverySharedIdAndToleratesUnknown) {
  Project a = create("A");
  {
    std::lock_guard lock(state.session_list->mutex);
    Asset x;
    x.id = "dup";
    // Two assets share the id "dup" and the third has an empty id. Removing "dup" takes both and
    // leaves one, and removing an id that is not there succeeds without a change.
    state.session_list->value[0].assets = {x, x, Asset{}};
  }
  auto r = remove_asset(state, a.project_id, "dup");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->assets.size(), 1u);
  r = remove_asset(state, a.project_id, "nothing");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->assets.size(), 1u);
}

TEST_F(SessionsTest, ResetAndDeleteRefuseTheActiveSessionOnly) {
  Project a = create("A");
  Project b = create("B");
  // Session a is both waiting and active, so its refusal comes from being active, while b is only
  // waiting. Deleting b must take b alone out of pending and leave a's entry.
  state.scan_queue->value.pending = {b.project_id, a.project_id};
  set_active(a.project_id);
  auto r = reset_session(state, a.project_id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot reset a session while it is scanning");
  Status d = delete_session(state, a.project_id);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "cannot delete a session while it is scanning");
  EXPECT_EQ(list_sessions(state).size(), 2u);
  EXPECT_TRUE(fs::exists(root() / a.project_id));

  // A waiting session can be reset (it stays queued) and deleted (it leaves).
  ASSERT_TRUE(reset_session(state, b.project_id).ok());
  EXPECT_EQ(state.scan_queue->value.pending.size(), 2u);
  ASSERT_TRUE(delete_session(state, b.project_id).ok());
  EXPECT_EQ(state.scan_queue->value.pending, std::deque<std::string>{a.project_id});
  EXPECT_FALSE(fs::exists(root() / b.project_id));
  EXPECT_EQ(index_ids(), std::vector<std::string>{a.project_id});
  // Changing commands other than reset and delete accept the active session.
  EXPECT_TRUE(set_start_timecode(state, a.project_id, "01:00:00:00").ok());
}

TEST_F(SessionsTest, DeleteUnknownIdRemovesMatchingDirectoryOnly) {
  Project a = create("A");
  fs::create_directories(root() / "stray" / "x");
  fs::create_directories(dir.path() / "outside");
  // The id is in neither the list nor the index, yet the call succeeds and clears the directory of
  // that name with its contents.
  ASSERT_TRUE(delete_session(state, "stray").ok());
  EXPECT_FALSE(fs::exists(root() / "stray"));
  // None of these is a plain directory name under the root. Joined to it, "" and "." would mean
  // the root itself, ".." its parent and "../outside" a directory next to it, so removing them
  // would destroy other data. The call still returns ok but removes nothing.
  for (const char* id : {"", ".", "..", "../outside", "a/b"}) {
    ASSERT_TRUE(delete_session(state, id).ok()) << id;
  }
  EXPECT_TRUE(fs::exists(root() / a.project_id / "project.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside"));
  EXPECT_EQ(index_ids(), std::vector<std::string>{a.project_id});
}

TEST_F(SessionsTest, DeleteWithUnsafeIdStillRemovesItsRecords) {
  {
    std::lock_guard lock(state.session_list->mutex);
    // A record with such an id can only be put in by hand. Deleting it has to drop the record from
    // the list without treating ".." as a directory to remove.
    Project p;
    p.project_id = "..";
    state.session_list->value.push_back(p);
  }
  ASSERT_TRUE(delete_session(state, "..").ok());
  EXPECT_TRUE(list_sessions(state).empty());
  EXPECT_TRUE(fs::exists(root()));
}

TEST_F(SessionsTest, FailedWriteKeepsTheChangeInMemoryAndReturnsTheText) {
  Project a = create("A");
  // A session is written to project.json.tmp first. A directory of that name makes opening it
  // fail, and the old project.json stays whole.
  fs::create_directories(root() / a.project_id / "project.json.tmp");
  auto r = set_start_timecode(state, a.project_id, "02:00:00:00");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  // The change is kept in memory although the call reports an error, while the file still has the
  // default timecode.
  EXPECT_EQ(get_session(state, a.project_id)->start_timecode, "02:00:00:00");
  EXPECT_EQ(on_disk(a.project_id)->start_timecode, "00:00:00:00");
  fs::remove(root() / a.project_id / "project.json.tmp");
  // A write stores the whole session, so this later change also brings the earlier timecode to
  // disk.
  ASSERT_TRUE(set_broadcast(state, a.project_id, "/b", "b").ok());
  EXPECT_EQ(on_disk(a.project_id)->start_timecode, "02:00:00:00");

  // The same obstacle for the index. create_session writes the session's file before the index, so
  // C has its file by the time the call fails, and it stays in the list.
  fs::create_directories(root() / "index.json.tmp");
  auto c = create_session(state, "C");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "Is a directory");
  EXPECT_EQ(list_sessions(state).size(), 2u);  // stays in the list and on disk
  // rename_session writes the index first and stops when that fails, so the session's file keeps
  // the old name.
  auto rn = rename_session(state, a.project_id, "renamed");
  ASSERT_FALSE(rn.ok());
  EXPECT_EQ(on_disk(a.project_id)->name, "A");  // session not written after a failed index write
}

TEST_F(SessionsTest, PersistNeverWritesOutsideTheSessionsRoot) {
  // As directories under the root, ".." would put project.json beside the root, and "" or "."
  // directly in it. Those are the two paths checked after the loop.
  for (const char* id : {"..", "", "."}) {
    {
      std::lock_guard lock(state.session_list->mutex);
      Project p;
      p.project_id = id;
      state.session_list->value.push_back(p);
    }
    // The record is in the list, so the refusal comes from the form of the id. An acceptable id
    // that is not listed gives "unknown session" instead, as the last check shows.
    auto r = persist_session(state.arcs(), id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), "invalid session id");
    auto rn = rename_session(state, id, "x");
    ASSERT_FALSE(rn.ok());
    // Returns nothing to check here; the file checks after the loop show whether it wrote
    // anywhere.
    set_session_status(state.arcs(), id, SessionStatus::Done);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "project.json"));
  EXPECT_FALSE(fs::exists(root() / "project.json"));
  auto r = persist_session(state.arcs(), "missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown session");
}

TEST_F(SessionsTest, InternalStatusOperations) {
  Project a = create("A");
  Asset x;
  x.id = "x";
  {
    std::lock_guard lock(state.session_list->mutex);
    // Two assets with one id, to show which of them set_status changes.
    state.session_list->value[0].assets = {x, x};
  }
  // The first call passes no path, the second sets one together with Ready, and the third names a
  // session that does not exist and must do nothing.
  set_status(state.arcs(), a.project_id, "x", AssetStatus::Downloading, std::nullopt);
  set_status(state.arcs(), a.project_id, "x", AssetStatus::Ready, "/p/x.mp4");
  set_status(state.arcs(), "nope", "x", AssetStatus::Error, std::nullopt);
  auto p = *get_session(state, a.project_id);
  EXPECT_EQ(p.assets[0].status, AssetStatus::Ready);
  EXPECT_EQ(p.assets[0].local_path, "/p/x.mp4");
  EXPECT_EQ(p.assets[1].status, AssetStatus::Pending);  // first match only
  EXPECT_EQ(on_disk(a.project_id)->assets.size(), 0u);   // memory only

  // Unlike set_status, this writes the session to disk as well as changing it in memory.
  set_session_status(state.arcs(), a.project_id, SessionStatus::Error);
  EXPECT_EQ(on_disk(a.project_id)->status, SessionStatus::Error);
  set_session_status(state.arcs(), "nope", SessionStatus::Done);  // ignored
}

TEST(SessionOps, FindSessionIndexIsFirstExactMatch) {
  // Two entries have the id "b", so the answer must be 1 and not 2. "B" is not found because case
  // counts.
  std::vector<Project> list(3);
  list[0].project_id = "a";
  list[1].project_id = "b";
  list[2].project_id = "b";
  EXPECT_EQ(find_session_index(list, "b"), 1u);
  EXPECT_EQ(find_session_index(list, "B"), std::nullopt);
}

TEST(SessionOps, FfmpegPathBesideTheExecutables) {
  TempDir t;
  App app;
  // There is no answer while the directory is unset, nor when it is set but holds no ffmpeg. An
  // empty file is enough afterwards, so the program is looked for but not run.
  EXPECT_EQ(ffmpeg_path(app), std::nullopt);
  app.binaries_dir = t.path();
  EXPECT_EQ(ffmpeg_path(app), std::nullopt);
  testing::write_file(t.path() / "ffmpeg", "");
  EXPECT_EQ(ffmpeg_path(app), (t.path() / "ffmpeg").string());
}

TEST(SessionOps, GuessMediatypeUsesTextAfterLastDot) {
  EXPECT_EQ(guess_mediatype("x.AIFF"), MediaType::Audio);
  EXPECT_EQ(guess_mediatype("x.webm"), MediaType::Video);
  // Nothing follows the dot, so no type matches and the answer is Photo. In "a.mp4/b" the text
  // after the last dot is "mp4/b", which matches nothing either.
  EXPECT_EQ(guess_mediatype("x."), MediaType::Photo);
  EXPECT_EQ(guess_mediatype("mp3"), MediaType::Audio);  // no dot: the whole path
  EXPECT_EQ(guess_mediatype("a.mp4/b"), MediaType::Photo);
}

// Rights on an asset: stored with the session; a new name also renames the
// blocks of the last result that named that asset (so rows rebuilt from the
// result keep finding it), never those of a second asset of the old name, and
// never the stored rows.
TEST_F(SessionsTest, SetAssetRightsRenamesTheAssetAndItsBlocks) {
  const std::string id = create("A").project_id;
  // The first two assets get the same display name, clip.mp4, but different ids. A block names its
  // asset by display name, so the name alone cannot tell which of the two it means.
  auto added = add_local_assets(state, id, {"/m/clip.mp4", "/m/clip.mp4", "/m/other.jpg"});
  ASSERT_TRUE(added.ok());
  const std::string first = added->assets[0].id;
  const std::string second = added->assets[1].id;
  {
    std::lock_guard lock(state.session_list->mutex);
    // Put in by hand because no scan runs here. One block names clip.mp4 and one names other.jpg,
    // so a rename can be seen to reach only its own.
    state.session_list->value[0].last_result = std::vector<Block>{
        {"clip.mp4", "video", "0:00:01", 2, 3.5, 0.9}, {"other.jpg", "photo", "0:00:05", 1}};
  }
  ResultRow row{"row-1", "00:00:01:00", "00:00:03:00", "", "clip.mp4", "video", ""};
  ASSERT_TRUE(set_result_rows(state, id, {row}).ok());

  // The second asset of a name: the blocks belong to the first, so they stay.
  auto r = set_asset_rights(state, id, second, "Second", "H2", "C2");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r->last_result)[0].asset, "clip.mp4");
  EXPECT_EQ(r->assets[1].display_name, "Second");
  EXPECT_EQ(r->assets[1].rechthebbende, "H2");
  EXPECT_EQ(r->assets[1].fotobron, "C2");

  // This is the asset the clip.mp4 block belongs to, so the block follows it to "Harbour". Its
  // other values stay, shown by asset_start still being 3.5, and so does the block of other.jpg.
  r = set_asset_rights(state, id, first, "Harbour", "Holder", "Credit");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->assets[0].display_name, "Harbour");
  EXPECT_EQ(r->assets[0].source, AssetSource::Local);
  EXPECT_EQ((*r->last_result)[0].asset, "Harbour");
  EXPECT_EQ((*r->last_result)[0].asset_start, 3.5);
  EXPECT_EQ((*r->last_result)[1].asset, "other.jpg");
  // The stored row keeps the old name even though the block it matches has a new one.
  EXPECT_EQ((*r->result_rows)[0].description, "clip.mp4");
  auto disk = on_disk(id);
  ASSERT_TRUE(disk.ok());
  EXPECT_EQ(dump_compact(*disk), dump_compact(*r));

  // Failures change nothing.
  struct Case {
    std::string session, asset, name, error;
  };
  // Each case spoils one argument of an otherwise valid call: the session, the asset or the name.
  const Case cases[] = {
      {"nope", first, "X", "unknown session"},
      {id, "nope", "X", "unknown asset"},
      {id, first, "", "asset name must not be empty"},
  };
  for (const Case& c : cases) {
    auto f = set_asset_rights(state, c.session, c.asset, c.name, "h", "c");
    ASSERT_FALSE(f.ok()) << c.error;
    EXPECT_EQ(f.error(), c.error);
  }
  // r still holds the session as the last successful call returned it, so equal text means the
  // three failures left no trace.
  EXPECT_EQ(dump_compact(*get_session(state, id)), dump_compact(*r));
}

}  // namespace
}  // namespace tessavane
