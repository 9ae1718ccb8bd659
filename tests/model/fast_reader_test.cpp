/*
 * Runs project texts through two readers and checks that the fast one either gives the reference
 * reader's record or gives no answer. expect_agrees does the work: it reads a text with both,
 * compares the records as file text, and then holds parse_project to the reference result as well.
 * One test feeds it text dumped from records built in memory, the other a table of handwritten
 * texts, valid and broken. Both say beforehand whether the fast reader should answer, so needless
 * deferring fails just as a wrong answer does.
 */
#include "model/fast_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model.h"
#include "support/project_text.h"

namespace tessavane {
namespace {

using testing::project_with;

// Depth 2 gives "[[]]". The object the text is put into counts as a level too: 126 arrays under a
// project key reach level 127, the deepest that reads, and 127 arrays reach level 128 and are
// refused.
std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The one property that matters: where the fast reader answers, its record
// is the reference reader's; where the reference reader fails, it defers.
void expect_agrees(const std::string& text, bool expect_fast) {
  // The trace shows at most 200 bytes, which keeps failures on the deeply nested texts readable.
  SCOPED_TRACE(text.substr(0, 200));
  std::optional<Project> fast = read_project_fast(text);
  Result<Project> reference = parse_project_reference(text);
  if (fast) {
    // A failed ASSERT returns from this helper, not from the test that called it, so the caller
    // goes on with its next text. It also keeps *reference from being read when it holds an error.
    ASSERT_TRUE(reference.ok()) << "fast reader accepted what the reference refuses: "
                                << reference.error();
    // Records are compared by the text written for them, so a difference shows up here as far as
    // dump_file writes the field.
    EXPECT_EQ(dump_file(*fast), dump_file(*reference));
  }
  // Checked in both directions: a reader that deferred on valid files would pass the comparison
  // above, because that runs just when there is an answer.
  EXPECT_EQ(fast.has_value(), expect_fast);
  // Through parse_project the answer is always the reference one.
  Result<Project> combined = parse_project(text);
  ASSERT_EQ(combined.ok(), reference.ok());
  // On failure the error texts must be equal too, so a caller can't tell from the message that the
  // fast reader was tried first.
  if (combined.ok()) EXPECT_EQ(dump_file(*combined), dump_file(*reference));
  else EXPECT_EQ(combined.error(), reference.error());
}

Project full_project() {
  Project p;
  p.project_id = "5b0e2c8e-1111-4a4a-8b8b-123456789abc";
  // Covers the string cases a writer must escape (quote, backslash, tab, control character) and
  // UTF-8 sequences of two and four bytes.
  p.name = "Avond \"nieuws\" \\ tab\t, é, 😀, nul \x01";
  p.status = SessionStatus::Done;
  p.broadcast = Broadcast{"/media/b.mxf", "b.mxf"};
  Asset local;
  local.id = "a1";
  local.display_name = "clip.mp4";
  local.mediatype = MediaType::Video;
  local.local_path = "/m/clip.mp4";
  local.status = AssetStatus::Ready;
  Asset remote;
  remote.id = "item-2";
  remote.display_name = "tune.mp3";
  remote.mediatype = MediaType::Audio;
  remote.source = AssetSource::Yarrowdesk;
  remote.remote_url = "https://rundown.example/p.mp3";
  remote.status = AssetStatus::Downloading;
  remote.yarrowdesk = YdRef{"ep-1", "item-2"};
  remote.rechthebbende = "Holder";
  remote.fotobron = "Agency";
  p.assets = {local, remote};
  // 4294967295 is the largest duration a u32 holds; the second block has the other end of the
  // range, 0.
  p.last_result = std::vector<Block>{{"clip.mp4", "video", "0:00:01", 4294967295u},
                                     {"tune.mp3", "audio", "0:01:00", 0}};
  // The second row also sets the two trailing fields, 12.5 and true. They get a key just when set,
  // so the two rows are written with different keys.
  p.result_rows = std::vector<ResultRow>{
      {"row-1", "00:00:01:00", "00:00:05:00", "Agency", "clip.mp4", "video", "Holder"},
      {"row-2", "00:00:06:00", "00:00:07:00", "", "tune.mp3", "audio", "", 12.5, true}};
  p.start_timecode = "10:00:00:00";
  return p;
}

TEST(FastProjectReader, AnswersForTheFilesTheProgramWrites) {
  Project p = full_project();
  expect_agrees(dump_file(p), true);
  expect_agrees(dump_compact(p), true);
  Project empty;
  empty.project_id = "p";
  expect_agrees(dump_file(empty), true);
  // Before this line result_rows is unset and written as null; emplace() makes it a set but empty
  // list, written as []. The fast reader has to answer for both forms.
  empty.result_rows.emplace();
  expect_agrees(dump_file(empty), true);
}

TEST(FastProjectReader, AgreesWithTheReferenceReaderOrDefers) {
  struct Case {
    std::string text;
    bool fast;  // whether the fast reader is expected to answer
  };
  // Several entries sit on either side of a limit. 1e-400 underflows and still reads, while 1e400
  // overflows and is refused. A repeated key is refused where the record knows it, such as name or
  // assets, but accepted inside the unknown extra. -0 is fine within extra and refused as the
  // version, and 4294967296 is one above the largest u32.
  const std::vector<Case> cases = {
      // Accepted by both.
      {R"({"assets":[],"projectId":"p1","version":1})", true},
      {project_with(R"(,"extra":{"a":[1,-0,2.5e-3,true,null,"x"],"a":1})"), true},
      {project_with(R"(,"resultRows":[{"id":"r","start":"s","end":"e","reference":"f",)"
                    R"("description":"d","type":"video"}])"),
       true},
      {project_with(R"(,"broadcast":null,"lastResult":null,"resultRows":null)"), true},
      {project_with(R"(,"resultRows":[{"id":"r","start":"s","end":"e","reference":"f",)"
                    R"("description":"d","type":"video","checked":true},{"id":"q","start":"s",)"
                    R"("end":"e","reference":"f","description":"d","type":"video","checked":false}])"),
       true},
      {project_with(R"(,"name":"\u00e9\ud83d\ude00\u0000\/")"), true},
      {project_with(",\"extra\":" + nested_arrays(126)), true},
      {project_with(",\"extra\":{\"a\":" + nested_arrays(125) + "}"), true},
      {project_with(R"(,"extra":1e-400)"), true},
      {project_with("") + " \n\t\r", true},
      {project_with(R"(,"lastResult":[{"asset":"a","type":"video","start":"0","duration":0}])"),
       true},
      // Accepted by the reference reader only: the fast one defers.
      {R"({"version":0,"projectId":"5b0e2c8e-0000-4a4a","assets":[]})", false},
      // Refused by the reference reader: the fast one defers.
      {"\xEF\xBB\xBF" + project_with(""), false},
      {project_with(R"(,"name":"a","name":"b")"), false},
      {project_with(R"(,"assets":[])"), false},
      {R"({"version":-0,"projectId":"p1","assets":[]})", false},
      {R"({"version":-1,"projectId":"p1","assets":[]})", false},
      {R"({"version":1.0,"projectId":"p1","assets":[]})", false},
      {R"({"version":4294967296,"projectId":"p1","assets":[]})", false},
      {R"({"version":18446744073709551615,"projectId":"p1","assets":[]})", false},
      {R"({"version":"1","projectId":"p1","assets":[]})", false},
      {R"({"projectId":"p1","assets":[]})", false},
      {R"({"version":1,"assets":[]})", false},
      {R"({"version":1,"projectId":"p1"})", false},
      {project_with(R"(,"name":null)"), false},
      {project_with(R"(,"status":"scanning")"), false},
      {project_with(R"(,"lastResult":[{"asset":"a","type":"video","start":"0","duration":2.5}])"),
       false},
      {project_with(R"(,"lastResult":[{"asset":"a","type":"video","start":"0"}])"), false},
      {project_with(R"(,"resultRows":[{"id":"r","start":"s","end":"e","reference":"f",)"
                    R"("description":"d"}])"),
       false},
      {project_with(R"(,"resultRows":[{"id":"r","start":"s","end":"e","reference":"f",)"
                    R"("description":"d","type":"video","checked":"true"}])"),
       false},
      {project_with(R"(,"resultRows":[{"id":"r","start":"s","end":"e","reference":"f",)"
                    R"("description":"d","type":"video","checked":null}])"),
       false},
      {R"({"version":1,"projectId":"p1","assets":[{"id":"a","displayName":"d",)"
       R"("mediatype":"image","source":"local","status":"ready"}]})",
       false},
      {R"({"version":1,"projectId":"p1","assets":[{"id":"a","displayName":"d",)"
       R"("mediatype":"video","source":"local"}]})",
       false},
      {project_with(",\"extra\":" + nested_arrays(127)), false},
      {project_with(",\"extra\":{\"a\":" + nested_arrays(126) + "}"), false},
      {project_with(R"(,"extra":1e400)"), false},
      {project_with(R"(,"name":"\ud800")"), false},
      {project_with(R"(,"name":"\udc00x")"), false},
      {project_with(R"(,"name":"\ud800\ud800")"), false},
      {project_with(",\"name\":\"a\x01\""), false},
      {project_with(R"(,"name":"\x")"), false},
      {project_with(R"(,"extra":01)"), false},
      {project_with(R"(,"extra":tru)"), false},
      {project_with(",") , false},
      {project_with("") + "x", false},
      {project_with("") + std::string(1, '\0'), false},
      {project_with(",\"name\":\"\xC3\x28\""), false},
      {"", false},
      {"[]", false},
      {"null", false},
  };
  for (const Case& c : cases) expect_agrees(c.text, c.fast);
}

}  // namespace
}  // namespace tessavane
