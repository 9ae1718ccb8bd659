#include "model/model.h"

#include <gtest/gtest.h>

#include <string>

#include "support/project_text.h"

namespace tessavane {
namespace {

using testing::project_with;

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
  const std::string text =
      R"({"skipped":[{"reason":"file not found","asset":"a.mp4","id":"x"}],"version":1,"projectId":"p1",)"
      R"("assets":[]})";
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
  for (const char* bad : {R"([{"asset":"a","id":"x"}])", R"([{"asset":"a","id":"x","reason":3}])", R"({})"}) {
    for (auto* read : {&parse_project, &parse_project_reference}) {
      EXPECT_FALSE(read(std::string(R"({"version":1,"projectId":"p1","assets":[],"skipped":)") + bad + "}").ok())
          << bad;
    }
  }
}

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
  EXPECT_EQ(p->assets[0].rechthebbende, "");
  EXPECT_EQ(p->assets[0].fotobron, "");
  EXPECT_FALSE(p->assets[0].local_path);
  EXPECT_EQ((*p->result_rows)[0].rightholder, "");
}

struct RejectCase {
  std::string text;
  std::string error;
};

TEST(ProjectJson, RejectsWithReaderMessages) {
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
  };
  for (const auto& c : cases) {
    auto p = parse_project(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error(), c.error) << c.text;
  }
  for (const char* key : {"id", "start", "end", "reference", "description", "type"}) {
    nlohmann::json r = nlohmann::json::parse(row);
    r.erase(key);
    auto p = parse_project(project_with(",\"resultRows\":[" + r.dump() + "]"));
    ASSERT_FALSE(p.ok()) << key;
    EXPECT_EQ(p.error().rfind("missing field `" + std::string(key) + "`", 0), 0u) << p.error();
  }
}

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
  SessionIndex idx;
  idx.sessions.push_back({"x", "y"});
  EXPECT_EQ(dump_file(to_json(idx)),
            "{\n  \"version\": 1,\n  \"sessions\": [\n    {\n      \"id\": \"x\",\n"
            "      \"name\": \"y\"\n    }\n  ]\n}");
}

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

TEST(RecordsJson, DirectWriterMatchesTheValueTreeDump) {
  Project p;
  p.project_id = "p";
  p.name = "tab\there \"q\" \\ \x01 caf\xC3\xA9 bad\xFF end";
  p.status = SessionStatus::Done;
  p.broadcast = Broadcast{"/m/b.mxf", ""};
  Asset a;
  a.id = "a";
  a.local_path = "/x";
  a.yarrowdesk = YdRef{"e", "i"};
  p.assets = {a, Asset{}};
  p.last_result = std::vector<Block>{{"a", "video", "0:00:01", 4294967295u}};
  p.result_rows = std::vector<ResultRow>{};
  EXPECT_EQ(dump_file(p), dump_file(to_json(p)));
  EXPECT_EQ(dump_compact(p), dump_compact(to_json(p)));
  Project empty;
  EXPECT_EQ(dump_file(empty), dump_file(to_json(empty)));
  std::vector<Project> list = {p, empty};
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
