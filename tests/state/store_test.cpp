/*
 * These tests check how sessions are kept on disk, each in its own temporary directory. Loading
 * tests write the files by hand, then compare the records and the exact error text that come back;
 * saving tests call the save functions and compare the bytes written. The open_store tests join
 * both halves of a start-up: read the index, load each listed session, and report each skipped one
 * as a line on the given stream. Two pieces of process-wide state are changed on the way, the
 * rename function and environment variables, and each is put back before the next test.
 */
#include "state/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <sstream>

#include "support/temp_dir.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Serves both as input for loading and as the exact bytes save_project must write for a project
// with id "p1" and name "One": two-space indent, empty fields written as null or [], no newline at
// the end. A change in the saved layout has to be made here too.
const char* kProjectText =
    "{\n  \"version\": 1,\n  \"projectId\": \"p1\",\n  \"name\": \"One\",\n  \"status\": \"idle\",\n"
    "  \"broadcast\": null,\n  \"assets\": [],\n  \"lastResult\": null,\n  \"resultRows\": null,\n"
    "  \"startTimecode\": \"00:00:00:00\"\n}";

// kProjectText with another projectId.
std::string project_text(const std::string& id) {
  std::string text = kProjectText;
  // The four characters replaced include the quotes, so the id "pb" turns "p1" into "pb" and an
  // empty id leaves "".
  text.replace(text.find("\"p1\""), 4, "\"" + id + "\"");
  return text;
}

TEST(Store, MissingFilesGiveDefaultRecords) {
  TempDir t;
  // At this level a missing file, even in a missing directory, is a success with default values.
  // open_store is stricter and skips a listed session that has no file.
  auto idx = load_index(t.path() / "nothing");
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ(idx->version, 1u);
  EXPECT_TRUE(idx->sessions.empty());
  auto p = load_project(t.path() / "nothing");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->project_id, "");
  EXPECT_EQ(p->name, "");
}

struct BadFile {
  std::string bytes;
  std::string error;
};

TEST(Store, UnreadableFilesFailWithReasons) {
  // A byte order mark is not skipped, so parsing fails at column 1. UTF-8 is checked before the
  // JSON, which is why that message lacks the "corrupt project.json" prefix. An empty file fails
  // at column 0, before any character is read.
  const BadFile cases[] = {
      {"{}", "corrupt project.json: missing field `version` at line 1 column 2"},
      {"\xEF\xBB\xBF" + std::string(kProjectText), "corrupt project.json: expected value at line 1 column 1"},
      {"{\"version\":1,\"projectId\":\"p\xFF\",\"assets\":[]}", "stream did not contain valid UTF-8"},
      {"", "corrupt project.json: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    TempDir t;
    write_file(t.path() / "project.json", c.bytes);
    auto p = load_project(t.path());
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), c.error);
  }
  TempDir t;
  write_file(t.path() / "index.json", "{}");
  auto idx = load_index(t.path());
  ASSERT_FALSE(idx.ok());
  EXPECT_EQ(idx.error(), "corrupt index.json: missing field `version` at line 1 column 2");
}

TEST(Store, SaveWritesFileLayoutAndLeavesNoTemporary) {
  TempDir t;
  Project p;
  p.project_id = "p1";
  p.name = "One";
  // Neither "a" nor "a/p1" exists yet, so saving has to create the parents as well.
  ASSERT_TRUE(save_project(t.path() / "a" / "p1", p).ok());
  EXPECT_EQ(read_file(t.path() / "a" / "p1" / "project.json"), kProjectText);
  EXPECT_FALSE(fs::exists(t.path() / "a" / "p1" / "project.json.tmp"));
  auto back = load_project(t.path() / "a" / "p1");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->name, "One");
}

// Fails the way rename does across file systems. errno must be set, since the error text is
// derived from it.
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(Store, FailedRenameKeepsOldFileAndRemovesTheTemporary) {
  TempDir t;
  SessionIndex first;
  first.sessions.push_back({"a", "old"});
  ASSERT_TRUE(save_index(t.path(), first).ok());
  std::string old_text = read_file(t.path() / "index.json");

  SessionIndex second;
  second.sessions.push_back({"a", "new"});
  set_rename_function_for_testing(failing_rename);
  Status s = save_index(t.path(), second);
  // Put back before the assertions: ASSERT_FALSE returns from the test on failure and would leave
  // the failing function in place for later tests.
  set_rename_function_for_testing(nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Invalid cross-device link");
  // New text goes to the temporary file and reaches index.json only through the rename, so a
  // failed rename leaves the old index whole.
  EXPECT_EQ(read_file(t.path() / "index.json"), old_text);
  EXPECT_FALSE(fs::exists(t.path() / "index.json.tmp"));

  // A stale temporary file (left by a crash) longer than the next write.
  write_file(t.path() / "index.json.tmp", std::string(4096, 'x'));
  SessionIndex third;
  ASSERT_TRUE(save_index(t.path(), third).ok());
  EXPECT_FALSE(fs::exists(t.path() / "index.json.tmp"));
  // Comparing the whole file shows that the stale temporary was truncated; otherwise the rest of
  // its 4096 x characters would follow the short JSON.
  EXPECT_EQ(read_file(t.path() / "index.json"), "{\n  \"version\": 1,\n  \"sessions\": []\n}");
}

TEST(Store, WriteErrorsAreTheOperatingSystemsText) {
  TempDir t;
  fs::create_directories(t.path() / "s" / "project.json.tmp");  // cannot be opened for writing
  Status s = save_project(t.path() / "s", Project{});
  ASSERT_FALSE(s.ok());
  // Write errors carry the bare system text, without the file name prefix that parse errors have.
  EXPECT_EQ(s.error(), "Is a directory");
  write_file(t.path() / "file", "x");
  s = save_project(t.path() / "file" / "sub", Project{});  // parent is a file
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Not a directory");
}

TEST(OpenStore, FreshStartCreatesDirectoryAndWritesNothing) {
  TempDir t;
  std::ostringstream err;
  auto list = open_store(t.path() / "data" / "sessions", err);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(fs::is_directory(t.path() / "data" / "sessions"));
  // No index.json appears just from opening the store.
  EXPECT_TRUE(fs::is_empty(t.path() / "data" / "sessions"));
  EXPECT_EQ(err.str(), "");
}

TEST(OpenStore, LoadsInIndexOrderAndReportsUnreadableSessions) {
  TempDir t;
  fs::path root = t.path();
  // Of the seven entries only the two for "p1" load; the other five each give one line, in index
  // order. "../p1" is refused on its id, although the name ends in that of a real session.
  write_file(root / "index.json",
             R"({"version":1,"sessions":[{"id":"p1","name":"x"},{"id":"bom","name":""},)"
             R"({"id":"bad","name":""},{"id":"gone","name":""},{"id":"p1","name":"again"},)"
             R"({"id":"../p1","name":""},{"id":"","name":""}]})");
  write_file(root / "p1" / "project.json", kProjectText);
  write_file(root / "bom" / "project.json", "\xEF\xBB\xBF" + std::string(kProjectText));
  // 0xC3 opens a two-byte UTF-8 sequence, but a quote follows it, so the text is invalid.
  write_file(root / "bad" / "project.json", "{\"version\":1,\"projectId\":\"\xC3\"}");
  // A good project that the index does not name is neither loaded nor reported while the index is
  // readable.
  write_file(root / "unlisted" / "project.json", kProjectText);
  std::ostringstream err;
  auto list = open_store(root, err);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].project_id, "p1");
  EXPECT_EQ(list[1].project_id, "p1");  // listed twice, loaded twice
  // "gone" (no directory: left by an interrupted delete) would load as a
  // blank record that no command can reach; it is skipped like the others.
  EXPECT_EQ(err.str(),
            "skipping unreadable session bom: corrupt project.json: expected value at line 1 column 1\n"
            "skipping unreadable session bad: stream did not contain valid UTF-8\n"
            "skipping unreadable session gone: No such file or directory\n"
            "skipping unreadable session ../p1: invalid session id\n"
            "skipping unreadable session : invalid session id\n");
}

// Blank records: an entry whose file is missing, or whose file names no
// projectId, is never loaded.
TEST(OpenStore, EntriesWithoutAProjectAreSkipped) {
  TempDir t;
  write_file(t.path() / "index.json",
             R"({"version":1,"sessions":[{"id":"p1","name":"One"},{"id":"dir-only","name":""},)"
             R"({"id":"blank","name":""}]})");
  write_file(t.path() / "p1" / "project.json", kProjectText);
  // The directory exists, so it is the missing project.json that gets this entry skipped.
  fs::create_directories(t.path() / "dir-only" / "proxies");
  // Valid JSON that parses without error; the empty projectId alone rules it out.
  write_file(t.path() / "blank" / "project.json", project_text(""));
  std::ostringstream err;
  auto list = open_store(t.path(), err);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].project_id, "p1");
  EXPECT_EQ(err.str(),
            "skipping unreadable session dir-only: No such file or directory\n"
            "skipping unreadable session blank: no projectId\n");
}

// An index that cannot be read must not leave the sessions on disk
// unlisted (the next index write would drop them for good): the session
// directories are listed instead, by name, with one line saying so.
TEST(OpenStore, UnreadableIndexListsTheSessionDirectories) {
  // The second text stops inside a key after 18 characters, which gives column 18 in the reason.
  struct Case {
    std::string index;  // empty: a directory named index.json
    std::string reason;
  } cases[] = {
      {"{}", "corrupt index.json: missing field `version` at line 1 column 2"},
      {"{\"version\":1,\"sess", "corrupt index.json: EOF while parsing a string at line 1 column 18"},
      {"", "not a regular file"},
  };
  for (const Case& c : cases) {
    TempDir t;
    if (c.index.empty()) fs::create_directories(t.path() / "index.json");
    else write_file(t.path() / "index.json", c.index);
    // "b" is written before "a", yet "pa" must come first: the order is by directory name, not by
    // creation.
    write_file(t.path() / "b" / "project.json", project_text("pb"));
    write_file(t.path() / "a" / "project.json", project_text("pa"));
    // The "n" could still begin null, so the parser gives up at the "o", column 2.
    write_file(t.path() / "c" / "project.json", "not json");
    fs::create_directories(t.path() / "d" / "proxies");  // no project: not a session
    write_file(t.path() / "stray.txt", "x");
    // If links were followed, "a" would be counted and loaded a second time.
    fs::create_directory_symlink(t.path() / "a", t.path() / "link");
    std::ostringstream err;
    auto list = open_store(t.path(), err);
    ASSERT_EQ(list.size(), 2u) << c.reason;
    EXPECT_EQ(list[0].project_id, "pa");
    EXPECT_EQ(list[1].project_id, "pb");
    // The three are a, b and c. The count is of directories holding a project.json, before
    // loading, so c is counted and then reported as corrupt; d, the link and the stray file are
    // left out.
    EXPECT_EQ(err.str(), "cannot read index.json (" + c.reason +
                             "): listing the 3 session directories instead\n"
                             "skipping unreadable session c: corrupt project.json: expected value at line 1 column 2\n");
    // In the remaining case index.json is a directory and has no text to compare.
    if (!c.index.empty()) {
      EXPECT_EQ(read_file(t.path() / "index.json"), c.index);  // nothing written
    }
  }
  // An index with no sessions key is readable: nothing is listed.
  TempDir t;
  write_file(t.path() / "index.json", "{\"version\":1}");
  write_file(t.path() / "a" / "project.json", project_text("pa"));
  std::ostringstream err;
  // The fallback to listing directories is for an unreadable index only. Here the index is valid,
  // so "a" stays unlisted and nothing is reported.
  EXPECT_TRUE(open_store(t.path(), err).empty());
  EXPECT_EQ(err.str(), "");
}

// A session file that is not a regular file is refused on its type: a FIFO
// would block start-up, a device (through a link) never ends.
TEST(OpenStore, SessionFilesThatAreNotRegularFilesAreSkipped) {
  TempDir t;
  write_file(t.path() / "index.json",
             R"({"version":1,"sessions":[{"id":"fifo","name":""},{"id":"zero","name":""},)"
             R"({"id":"p1","name":"One"}]})");
  fs::create_directories(t.path() / "fifo");
  ASSERT_EQ(::mkfifo((t.path() / "fifo" / "project.json").c_str(), 0600), 0);
  fs::create_directories(t.path() / "zero");
  // The type that counts is that of the link's target, here a character device.
  fs::create_symlink("/dev/zero", t.path() / "zero" / "project.json");
  write_file(t.path() / "p1" / "project.json", kProjectText);
  std::ostringstream err;
  auto list = open_store(t.path(), err);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].project_id, "p1");
  EXPECT_EQ(err.str(),
            "skipping unreadable session fifo: not a regular file\n"
            "skipping unreadable session zero: not a regular file\n");
  fs::remove(t.path() / "index.json");
  // The index gets the same type check, so a FIFO in its place gives an error and does not block
  // the load.
  ASSERT_EQ(::mkfifo((t.path() / "index.json").c_str(), 0600), 0);
  EXPECT_EQ(load_index(t.path()).error(), "not a regular file");
}

TEST(SessionIds, OnlySingleSafeComponentsNameDirectories) {
  // Joining "/abs" to a root with fs::path would drop the root altogether, and the ".." forms
  // would climb out of it.
  for (const char* id : {"", ".", "..", "a/b", "/abs", "../x", "x/.."}) {
    EXPECT_FALSE(is_safe_session_id(id)) << id;
    EXPECT_FALSE(session_dir("/root", id)) << id;
  }
  // The explicit length keeps the zero byte in the view; built from a plain C string it would end
  // at "a" and pass.
  EXPECT_FALSE(is_safe_session_id(std::string_view("a\0b", 3)));
  // Ids need not look like UUIDs. Three dots, a leading dot and a space are ordinary in a file
  // name.
  for (const char* id : {"0b6f2c1e-0000-4000-8000-000000000000", "...", ".x", "a b"}) {
    EXPECT_TRUE(is_safe_session_id(id)) << id;
  }
  EXPECT_EQ(*session_dir("/root", "abc"), fs::path("/root/abc"));
}

// Sets a variable, or unsets it for a null value, for the life of the object and then restores
// what was there. had_ keeps "was unset" apart from "was empty", which old_ alone could not.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The text is copied before the change, because setenv or unsetenv may invalidate the pointer
    // getenv returned.
    const char* old = ::getenv(name);
    if (old) old_ = old;
    had_ = old != nullptr;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(AppDataDir, XdgDataHomeThenHomeElseError) {
  {
    EnvVar x("XDG_DATA_HOME", "/x/data");
    // HOME is set as well, so the result shows that XDG_DATA_HOME wins.
    EnvVar h("HOME", "/home/u");
    EXPECT_EQ(*app_data_dir(), fs::path("/x/data/app.tessavane.desktop"));
  }
  {
    // A relative XDG_DATA_HOME counts as unset, and the path falls back to .local/share under
    // HOME.
    EnvVar x("XDG_DATA_HOME", "relative");
    EnvVar h("HOME", "/home/u");
    EXPECT_EQ(*app_data_dir(), fs::path("/home/u/.local/share/app.tessavane.desktop"));
  }
  {
    EnvVar x("XDG_DATA_HOME", nullptr);
    EnvVar h("HOME", nullptr);
    auto r = app_data_dir();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "app data dir");
  }
}

}  // namespace
}  // namespace tessavane
