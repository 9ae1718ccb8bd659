/*
 * Pins how project and session files are read and written: defaults, key order, layout, optional
 * fields and the exact error texts. A text goes through parse_project, and in places
 * parse_project_reference, to a record, which is then written in two ways: straight from the
 * record, or through the value tree that to_json builds. The tests hold both readers and both
 * writers to the same result. Records can also be built from JSON values already parsed, and those
 * errors carry no position because the text is gone by then.
 */
#include "model/model.h"

#include <gtest/gtest.h>

#include <string>

#include "support/project_text.h"

namespace tessavane {
namespace {

using testing::project_with;

// version, projectId and assets are the required keys; the rest come from defaults. Unset
// optionals are written as null here instead of being left out, so the output has more keys than
// the input.
TEST(ProjectJson, DefaultsForAbsentFieldsAndAllKeysWrittenBack) {
  auto p = parse_project(R"({"version":1,"projectId":"p1","assets":[]})");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->name, "");
  EXPECT_EQ(p->status, SessionStatus::Idle);
  EXPECT_EQ(p->start_timecode, "00:00:00:00");
  EXPECT_FALSE(p->broadcast);
  EXPECT_FALSE(p->last_result);
  EXPECT_FALSE(p->result_rows);
  EXPECT_EQ(dump_compact(to_json(*p)),
            R"({"version":1,"projectId":"p1","name":"","status":"idle","broadcast":null,)"
            R"("assets":[],"lastResult":null,"resultRows":null,"startTimecode":"00:00:00:00"})");
}

TEST(ProjectJson, FileLayoutIsTwoSpaceIndentWithoutFinalLineBreak) {
  Project p;
  p.project_id = "p1";
  // Set but empty, which is written as [] and must stay distinct from the null of the unset
  // lastResult.
  p.result_rows.emplace();
  p.broadcast = Broadcast{"/m/b.mp4", "b.mp4"};
  EXPECT_EQ(dump_file(to_json(p)),
            "{\n  \"version\": 1,\n  \"projectId\": \"p1\",\n  \"name\": \"\",\n"
            "  \"status\": \"idle\",\n  \"broadcast\": {\n    \"path\": \"/m/b.mp4\",\n"
            "    \"displayName\": \"b.mp4\"\n  },\n  \"assets\": [],\n  \"lastResult\": null,\n"
            "  \"resultRows\": [],\n  \"startTimecode\": \"00:00:00:00\"\n}");
}

// The assets a scan skipped: optional, written last and only when set.
TEST(ProjectJson, SkippedAssetsAreReadByBothReadersAndWrittenLastOnlyWhenSet) {
  // skipped comes first here, and its own keys are in reverse, to show that the output order comes
  // from the record and not from the input.
  const std::string text =
      R"({"skipped":[{"reason":"file not found","asset":"a.mp4","id":"x"}],"version":1,"projectId":"p1",)"
      R"("assets":[]})";
  // Both readers have the same signature, so one loop body can run each of them through a function
  // pointer.
  for (auto* read : {&parse_project, &parse_project_reference}) {
    auto p = read(text);
    ASSERT_TRUE(p.ok()) << p.error();
    ASSERT_TRUE(p->skipped);
    ASSERT_EQ(p->skipped->size(), 1u);
    EXPECT_EQ((*p->skipped)[0].id, "x");
    EXPECT_EQ(dump_compact(to_json(*p)),
              R"({"version":1,"projectId":"p1","name":"","status":"idle","broadcast":null,"assets":[],)"
              R"("lastResult":null,"resultRows":null,"startTimecode":"00:00:00:00",)"
              R"("skipped":[{"id":"x","asset":"a.mp4","reason":"file not found"}]})");
    // dump_file and dump_compact accept the record itself or its value tree. The two routes have
    // to give the same bytes, also for this optional last key.
    EXPECT_EQ(dump_file(*p), dump_file(to_json(*p)));
    EXPECT_EQ(dump_compact(*p), dump_compact(to_json(*p)));
  }
  // null reads as not set and is not written back.
  for (auto* read : {&parse_project, &parse_project_reference}) {
    auto p = read(R"({"version":1,"projectId":"p1","assets":[],"skipped":null})");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_FALSE(p->skipped);
    EXPECT_EQ(dump_compact(*p).find("skipped"), std::string::npos);
  }
  // In turn: reason is missing, reason has the wrong type, and an object stands where a list is
  // needed.
  for (const char* bad : {R"([{"asset":"a","id":"x"}])", R"([{"asset":"a","id":"x","reason":3}])", R"({})"}) {
    for (auto* read : {&parse_project, &parse_project_reference}) {
      EXPECT_FALSE(read(std::string(R"({"version":1,"projectId":"p1","assets":[],"skipped":)") + bad + "}").ok())
          << bad;
    }
  }
}

// Unknown keys are dropped at the top level and inside an asset, and the nested yarrowdesk keys
// are put in record order too. The version read, 7, is written back unchanged, not reset to the
// default 1. The row has no rightholder in the input and gets an empty one in the output.
TEST(ProjectJson, KeyOrderIsRecordOrderAndUnknownKeysAreDropped) {
  std::string text =
      R"({"startTimecode":"10:00:00:00","extra":{"x":[1,2]},"assets":[{"extra":1,"status":"pending",)"
      R"("source":"yarrowdesk","mediatype":"audio","displayName":"d","id":"i","fotobron":"F",)"
      R"("rechthebbende":"R","yarrowdesk":{"itemUid":"it","episodeUid":"ep"},"remoteUrl":"http://x/y",)"
      R"("localPath":null}],"projectId":"p","version":7,"status":"done","name":"N",)"
      R"("lastResult":[{"duration":4294967295,"start":"0:01:02","type":"photo","asset":"d"}],)"
      R"("resultRows":[{"type":"photo","description":"d","reference":"r","end":"e","start":"s","id":"row-1"}]})";
  auto p = parse_project(text);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(dump_compact(to_json(*p)),
            R"({"version":7,"projectId":"p","name":"N","status":"done","broadcast":null,)"
            R"("assets":[{"id":"i","displayName":"d","mediatype":"audio","source":"yarrowdesk",)"
            R"("localPath":null,"remoteUrl":"http://x/y","status":"pending",)"
            R"("yarrowdesk":{"episodeUid":"ep","itemUid":"it"},"rechthebbende":"R","fotobron":"F"}],)"
            R"("lastResult":[{"asset":"d","type":"photo","start":"0:01:02","duration":4294967295}],)"
            R"("resultRows":[{"id":"row-1","start":"s","end":"e","reference":"r","description":"d",)"
            R"("type":"photo","rightholder":""}],"startTimecode":"10:00:00:00"})");
}

TEST(ProjectJson, AssetAndRowDefaultsAreEmptyStrings) {
  auto p = parse_project(project_with(
      R"(,"resultRows":[{"id":"r","start":"s","end":"e","reference":"","description":"","type":"video"}])"));
  ASSERT_TRUE(p.ok()) << p.error();
  // Indexing is valid because project_with supplies at least one asset; its text leaves out the
  // optional fields checked here.
  EXPECT_EQ(p->assets[0].rechthebbende, "");
  EXPECT_EQ(p->assets[0].fotobron, "");
  EXPECT_FALSE(p->assets[0].local_path);
  EXPECT_EQ((*p->result_rows)[0].rightholder, "");
}

// A checked row carries "checked":true after its other fields; an unchecked
// one (also one read with "checked":false) is written as before, so files
// that never used the field come back byte for byte.
TEST(ProjectJson, CheckedIsWrittenOnlyWhenTrue) {
  const std::string unchecked =
      R"({"id":"r","start":"s","end":"e","reference":"","description":"d","type":"video","rightholder":"h"})";
  const std::string checked =
      R"({"id":"r","start":"s","end":"e","reference":"","description":"d","type":"video","rightholder":"h","checked":true})";
  struct Case {
    std::string row_in;
    bool checked;
    std::string row_out;
  };
  // The last two rows give the keys in another order. An explicit false is accepted but leaves no
  // key, so that row comes back shorter than it went in.
  const Case cases[] = {
      {unchecked, false, unchecked},
      {checked, true, checked},
      {R"({"checked":false,"id":"r","start":"s","end":"e","reference":"","description":"d","type":"video","rightholder":"h"})",
       false, unchecked},
      {R"({"checked":true,"type":"video","description":"d","reference":"","end":"e","start":"s","id":"r","rightholder":"h"})",
       true, checked},
  };
  for (const auto& c : cases) {
    const std::string text = project_with(",\"resultRows\":[" + c.row_in + "]");
    auto p = parse_project(text);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ((*p->result_rows)[0].checked, c.checked) << c.row_in;
    const std::string out = dump_compact(to_json(*p));
    // The search text includes both brackets of the list, so an extra key or a second row would
    // make it fail.
    EXPECT_NE(out.find("\"resultRows\":[" + c.row_out + "]"), std::string::npos) << out;
    EXPECT_EQ(dump_compact(*p), out);
    EXPECT_EQ(dump_file(*p), dump_file(to_json(*p)));
    // The same row through the third way in, from a parsed value. nlohmann::json sorts object
    // keys, so the result can't depend on the order in which they were written.
    auto rows = result_rows_from_json(nlohmann::json::parse("[" + c.row_in + "]"));
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ((*rows)[0].checked, c.checked);
  }
  // A file written before the field existed is written back unchanged.
  Project p;
  p.project_id = "p1";
  // The row stops at rightholder, so the fields after it keep their defaults and must leave no
  // trace in the file.
  p.result_rows = std::vector<ResultRow>{{"row-1", "00:00:01:00", "00:00:02:00", "", "d", "photo", ""}};
  const std::string file = dump_file(p);
  EXPECT_EQ(file.find("checked"), std::string::npos);
  auto again = parse_project(file);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(dump_file(*again), file);
}

// One test compares error with the whole message, position included; the test for non-numbers
// further down uses it as a message without position.
struct RejectCase {
  std::string text;
  std::string error;
};

TEST(ProjectJson, RejectsWithReaderMessages) {
  // Holds the six required row keys. The cases below cut off its closing brace with substr to
  // append a checked field, and the loop at the end removes one key at a time.
  const std::string row = R"({"id":"r","start":"s","end":"e","reference":"","description":"","type":"video"})";
  const RejectCase cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":1,"assets":[]})", "missing field `projectId` at line 1 column 25"},
      {R"({"version":1,"projectId":"p"})", "missing field `assets` at line 1 column 29"},
      {R"({"version":1,"projectId":"p","assets":[{"id":"a","displayName":"d","mediatype":"video","source":"local"}]})",
       "missing field `status` at line 1 column 104"},
      {R"({"version":1,"projectId":"p","assets":[{"id":"a","displayName":"d","mediatype":"video","status":"ready"}]})",
       "missing field `source` at line 1 column 104"},
      {project_with(R"(,"lastResult":[{"asset":"a","type":"video","start":"0:00:01"}])"),
       "missing field `duration` at line 1 column 192"},
      {project_with(R"(,"status":"scanning")"),
       "unknown variant `scanning`, expected one of `idle`, `done`, `error` at line 1 column 151"},
      {R"({"version":1,"projectId":"p","assets":[{"id":"a","displayName":"d","mediatype":"image","source":"local","status":"ready"}]})",
       "unknown variant `image`, expected one of `video`, `photo`, `audio` at line 1 column 86"},
      {R"({"version":1,"projectId":"p","assets":[{"id":"a","displayName":"d","mediatype":"video","source":"remote","status":"ready"}]})",
       "unknown variant `remote`, expected one of `local`, `yarrowdesk` at line 1 column 104"},
      {project_with(R"(,"lastResult":[{"asset":"a","type":"video","start":"0","duration":-1}])"),
       "invalid value: integer `-1`, expected u32 at line 1 column 199"},
      {project_with(R"(,"lastResult":[{"asset":"a","type":"video","start":"0","duration":2.5}])"),
       "invalid type: floating point `2.5`, expected u32 at line 1 column 200"},
      {project_with(R"(,"lastResult":[{"asset":"a","type":"video","start":"0","duration":4294967296}])"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 207"},
      {R"({"version":1,"projectId":5,"assets":[]})", "invalid type: integer `5`, expected a string at line 1 column 26"},
      {R"({"version":1,"projectId":"p","assets":{}})", "invalid type: map, expected a sequence at line 1 column 40"},
      {R"({"version":1,"projectId":"p","name":"a",)" "\n" R"("name":"b","assets":[]})",
       "duplicate field `name` at line 2 column 6"},
      {"[1]", "invalid type: sequence, expected struct Project at line 1 column 3"},
      {"{\"version\":1,", "EOF while parsing an object at line 1 column 13"},
      {project_with(",\"resultRows\":[" + row.substr(0, row.size() - 1) + R"(,"checked":"yes"}])"),
       "invalid type: string \"yes\", expected a boolean at line 1 column 240"},
      {project_with(",\"resultRows\":[" + row.substr(0, row.size() - 1) + R"(,"checked":1}])"),
       "invalid type: integer `1`, expected a boolean at line 1 column 236"},
      {project_with(",\"resultRows\":[" + row.substr(0, row.size() - 1) + R"(,"checked":null}])"),
       "invalid type: null, expected a boolean at line 1 column 239"},
  };
  for (const auto& c : cases) {
    auto p = parse_project(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error(), c.error) << c.text;
  }
  // rightholder is not in this list because it has a default and may be absent.
  for (const char* key : {"id", "start", "end", "reference", "description", "type"}) {
    nlohmann::json r = nlohmann::json::parse(row);
    r.erase(key);
    auto p = parse_project(project_with(",\"resultRows\":[" + r.dump() + "]"));
    ASSERT_FALSE(p.ok()) << key;
    // rfind from position 0 tests for a prefix. The column is left open, since it changes with the
    // length of the key that was removed.
    EXPECT_EQ(p.error().rfind("missing field `" + std::string(key) + "`", 0), 0u) << p.error();
  }
}

// Repeats are an error for keys the record knows, such as name; a key that is dropped anyway may
// occur twice.
TEST(ProjectJson, UnknownKeyTwiceIsNotAnError) {
  auto p = parse_project(project_with(R"(,"extra":1,"extra":2)"));
  EXPECT_TRUE(p.ok()) << p.error();
}

TEST(SessionIndexJson, VersionRequiredSessionsDefaultEmpty) {
  auto a = parse_session_index(R"({"version":1})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(a->sessions.empty());
  auto b = parse_session_index("{}");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "missing field `version` at line 1 column 2");
  // A new SessionIndex has version 1 without setting it, as the expected text shows.
  SessionIndex idx;
  idx.sessions.push_back({"x", "y"});
  EXPECT_EQ(dump_file(to_json(idx)),
            "{\n  \"version\": 1,\n  \"sessions\": [\n    {\n      \"id\": \"x\",\n"
            "      \"name\": \"y\"\n    }\n  ]\n}");
}

// These functions take values, not text, so the message ends after the description. The row lacks
// five required keys and the error names start, the first of them in record order. One bad
// element, the null, fails the whole list of strings.
TEST(RecordsFromValues, MessagesHaveNoPosition) {
  auto rows = result_rows_from_json(nlohmann::json::parse(R"([{"id":"r"}])"));
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "missing field `start`");
  auto s = string_from_json(nlohmann::json(5));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "invalid type: integer `5`, expected a string");
  auto list = strings_from_json(nlohmann::json::parse(R"(["a", null])"));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "invalid type: null, expected a string");
}

TEST(RecordsJson, StringsKeepUtf8AndOnlyRequiredEscapes) {
  Project p;
  p.name = "caf\xC3\xA9 \"q\" \\ \n\x01/";
  EXPECT_NE(dump_compact(to_json(p)).find(R"("name":"café \"q\" \\ \n\u0001/")"), std::string::npos);
}

}  // namespace
}  // namespace tessavane

namespace tessavane {
namespace {

// Compares the writer that works straight from the record with the dump of its value tree, byte
// for byte, in both layouts. A field added to one of them must be added to the other, at the same
// place.
TEST(RecordsJson, DirectWriterMatchesTheValueTreeDump) {
  Project p;
  p.project_id = "p";
  // \xFF can't occur in valid UTF-8. The test doesn't say what it turns into, just that both
  // writers turn it into the same bytes.
  p.name = "tab\there \"q\" \\ \x01 caf\xC3\xA9 bad\xFF end";
  p.status = SessionStatus::Done;
  p.broadcast = Broadcast{"/m/b.mxf", ""};
  Asset a;
  a.id = "a";
  a.local_path = "/x";
  a.yarrowdesk = YdRef{"e", "i"};
  // The default Asset puts the unset optionals and default enum values through both writers, next
  // to an asset with some of them set.
  p.assets = {a, Asset{}};
  p.last_result = std::vector<Block>{{"a", "video", "0:00:01", 4294967295u}};
  p.result_rows = std::vector<ResultRow>{};
  EXPECT_EQ(dump_file(p), dump_file(to_json(p)));
  EXPECT_EQ(dump_compact(p), dump_compact(to_json(p)));
  Project empty;
  EXPECT_EQ(dump_file(empty), dump_file(to_json(empty)));
  std::vector<Project> list = {p, empty};
  // ordered_json keeps keys in the order they were inserted; plain nlohmann::json would sort them
  // and the texts would differ.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array({to_json(p), to_json(empty)});
  EXPECT_EQ(dump_compact(list), dump_compact(arr));
  EXPECT_EQ(dump_compact(std::vector<Project>{}), "[]");
  SessionIndex idx;
  EXPECT_EQ(dump_file(idx), dump_file(to_json(idx)));
  idx.sessions = {{"a", "b"}, {"c", ""}};
  EXPECT_EQ(dump_file(idx), dump_file(to_json(idx)));
}

}  // namespace
}  // namespace tessavane

namespace tessavane {
namespace {

using testing::project_with;

// The optional match fields of a block and a row: present ones are written
// after the others, absent (or null) ones leave no key, and both readers agree.
TEST(RecordsJson, AssetStartAndScoreAreWrittenOnlyWhenPresent) {
  // Both heads stop before the closing brace; the endings in the table supply the remaining fields
  // and the brace.
  const char* const kRowHead = R"({"id":"r","start":"s","end":"e","reference":"","description":"d","type":"video")";
  const char* const kBlockHead = R"({"asset":"d","type":"video","start":"0:00:01","duration":2)";
  struct Case {
    std::string block_in, block_out, row_in, row_out;
  };
  // A row's output has rightholder even when the input lacks it, and assetStart comes after it.
  // Zero counts as present: 0 is written as 0.0, unlike null, which leaves no key. Numbers come
  // back in floating-point form, so 3 becomes 3.0 and 1e2 becomes 100.0.
  const Case cases[] = {
      // Absent: unchanged output.
      {"}", "}", "}", R"(,"rightholder":""})"},
      // Null reads as absent.
      {R"(,"assetStart":null,"score":null})", "}", R"(,"assetStart":null})", R"(,"rightholder":""})"},
      // Present, in record order whatever the input order; integers read as numbers.
      {R"(,"score":0.75,"assetStart":12.5})", R"(,"assetStart":12.5,"score":0.75})",
       R"(,"assetStart":3})", R"(,"rightholder":"","assetStart":3.0})"},
      {R"(,"assetStart":0,"score":1})", R"(,"assetStart":0.0,"score":1.0})",
       R"(,"assetStart":0.04,"rightholder":"h"})", R"(,"rightholder":"h","assetStart":0.04})"},
      // Only one of the two.
      {R"(,"score":0.1})", R"(,"score":0.1})", R"(,"assetStart":1e2})", R"(,"rightholder":"","assetStart":100.0})"},
  };
  for (const Case& c : cases) {
    std::string text = project_with(std::string(R"(,"lastResult":[)") + kBlockHead + c.block_in +
                                    R"(],"resultRows":[)" + kRowHead + c.row_in + "]");
    std::string want_block = std::string(kBlockHead) + c.block_out;
    std::string want_row = std::string(kRowHead) + c.row_out;
    for (auto read : {parse_project, parse_project_reference}) {
      auto p = read(text);
      ASSERT_TRUE(p.ok()) << text << ": " << p.error();
      std::string out = dump_compact(*p);
      // The closing bracket right after the expected block is what catches a key that should have
      // been left out.
      EXPECT_NE(out.find(R"("lastResult":[)" + want_block + "]"), std::string::npos) << out;
      EXPECT_NE(out.find(R"("resultRows":[)" + want_row + "]"), std::string::npos) << out;
      EXPECT_EQ(out, dump_compact(to_json(*p)));
      EXPECT_EQ(dump_file(*p), dump_file(to_json(*p)));
      // Read back: the same record.
      auto again = parse_project(dump_file(*p));
      ASSERT_TRUE(again.ok()) << again.error();
      // Reads back the indented form and compares in the compact one, so writing and reading again
      // must lose none of the optional fields.
      EXPECT_EQ(dump_compact(*again), out);
    }
  }
}

// Runs a bad block through both ways in: as a parsed value, where the message must match exactly,
// and within a project text, where a position has to follow the same message.
TEST(RecordsJson, AssetStartAndScoreRejectNonNumbers) {
  const RejectCase cases[] = {
      {R"({"asset":"a","type":"video","start":"0:00:01","duration":1,"assetStart":"3"})",
       "invalid type: string \"3\", expected f64"},
      {R"({"asset":"a","type":"video","start":"0:00:01","duration":1,"score":true})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"asset":"a","type":"video","start":"0:00:01","duration":1,"score":[1]})",
       "invalid type: sequence, expected f64"},
      {R"({"asset":"a","type":"video","start":"0:00:01","duration":1,"score":1,"score":1})",
       "duplicate field `score`"},
  };
  for (const RejectCase& c : cases) {
    auto blocks = blocks_from_json(nlohmann::json::array({nlohmann::json::parse(c.text)}));
    // nlohmann's parse keeps the last of two equal keys; the document readers see both.
    if (c.error.rfind("duplicate", 0) == 0) {
      // The repeat is checked through the document reader alone; the parsed value holds a single
      // score and is valid, so the checks after the continue would fail for it.
      auto p = parse_project(project_with(std::string(R"(,"lastResult":[)") + c.text + "]"));
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().rfind(c.error, 0), 0u) << p.error();
      continue;
    }
    ASSERT_FALSE(blocks.ok()) << c.text;
    EXPECT_EQ(blocks.error(), c.error);
    auto p = parse_project(project_with(std::string(R"(,"lastResult":[)") + c.text + "]"));
    ASSERT_FALSE(p.ok()) << c.text;
    // The line is fixed because the text is a single line; the column is left open.
    EXPECT_EQ(p.error().rfind(c.error + " at line 1", 0), 0u) << p.error();
  }
  // assetStart of a row follows the same rule as that of a block, and an object is named as a map
  // in the message.
  auto rows = result_rows_from_json(nlohmann::json::parse(
      R"([{"id":"r","start":"s","end":"e","reference":"","description":"","type":"video","assetStart":{}}])"));
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "invalid type: map, expected f64");
}

}  // namespace
}  // namespace tessavane
