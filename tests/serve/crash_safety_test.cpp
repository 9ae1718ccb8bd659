// Killing the server at random moments while it writes must leave every
// session file whole, holding the old or the new content, and must never
// lose a change that a command had answered as stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/model.h"
#include "state/store.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using testing::HttpReply;
using testing::ServeProcess;
using testing::TempDir;

// What one session may hold on disk: the last answered values, and the
// values of a request that was in flight when the server died.
struct Known {
  std::set<std::string> names;
  std::set<std::string> row_tags;  // "" for no rows
  // Names the index may show: it is rewritten from memory by every create,
  // rename and delete, and may lag behind or run ahead of project.json.
  std::set<std::string> index_names;
};

std::string rows_json(const std::string& tag, int n) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    rows.push_back({{"id", "row-" + std::to_string(i)},
                    {"start", "00:00:01:00"},
                    {"end", "00:00:02:00"},
                    {"reference", "reference text of a fair length " + tag},
                    {"description", tag},
                    {"type", "video"},
                    {"rightholder", "rights holder"}});
  }
  return rows.dump();
}

std::string row_tag(const Project& p) {
  if (!p.result_rows || p.result_rows->empty()) return "";
  return p.result_rows->front().description;
}

TEST(CrashSafety, KilledServerLeavesOldOrNewContentAndKeepsAnsweredChanges) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path root = data / "sessions";
  std::mt19937 rng(20261215);
  std::map<std::string, Known> known;  // by session id, answered state
  int counter = 0;
  int answered = 0;

  for (int round = 0; round < 30; ++round) {
    ServeProcess server(data);
    ASSERT_EQ(server.stderr_text(), "") << "round " << round;

    std::mutex mutex;
    std::optional<std::pair<std::string, Known>> in_flight;  // id ("" for create) and values
    std::atomic<bool> stop{false};
    std::thread client([&] {
      std::mt19937 crng(static_cast<unsigned>(round));
      while (!stop) {
        std::vector<std::string> ids;
        {
          std::lock_guard lock(mutex);
          for (const auto& [id, k] : known) ids.push_back(id);
        }
        int kind = ids.empty() ? 0 : static_cast<int>(crng() % 4);
        std::string tag = "v" + std::to_string(round) + "-" + std::to_string(counter++);
        std::string id = ids.empty() ? "" : ids[crng() % ids.size()];
        std::string command, args;
        Known change;
        if (kind == 0) {
          command = "create_session";
          args = nlohmann::json{{"name", tag}}.dump();
          id = "";
          change.names = {tag};
          change.row_tags = {""};
        } else if (kind == 1) {
          command = "rename_session";
          args = nlohmann::json{{"id", id}, {"name", tag}}.dump();
          change.names = {tag};
        } else {
          command = "set_result_rows";
          args = "{\"sessionId\":\"" + id + "\",\"rows\":" + rows_json(tag, 500 + crng() % 1500) + "}";
          change.row_tags = {tag};
        }
        {
          std::lock_guard lock(mutex);
          in_flight = {id, change};
        }
        HttpReply r = server.invoke(command, args, 5000);
        std::lock_guard lock(mutex);
        if (r.status != 200) break;  // the server is gone
        in_flight.reset();
        ++answered;
        Project p = *project_from_json(nlohmann::json::parse(r.body));
        Known& k = known[p.project_id];
        k.names = {p.name};
        k.row_tags = {row_tag(p)};
        k.index_names.insert(p.name);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 250));
    server.signal(SIGKILL);
    server.wait();
    stop = true;
    client.join();

    // Every file is whole and parses; every answered change is there.
    auto index = load_index(root);
    ASSERT_TRUE(index.ok()) << index.error();
    std::set<std::string> listed;
    for (const auto& ref : index->sessions) listed.insert(ref.id);
    for (const auto& ref : index->sessions) {
      auto project = load_project(root / ref.id);
      ASSERT_TRUE(project.ok()) << ref.id << ": " << project.error();
      Known allowed;
      if (auto it = known.find(ref.id); it != known.end()) {
        allowed = it->second;
      } else {
        // Only the create that was in flight may add an unanswered session.
        ASSERT_TRUE(in_flight && in_flight->first.empty()) << "unexpected session " << ref.id;
        allowed = in_flight->second;
        known[ref.id] = allowed;
      }
      if (in_flight && in_flight->first == ref.id) {
        allowed.names.insert(in_flight->second.names.begin(), in_flight->second.names.end());
        allowed.row_tags.insert(in_flight->second.row_tags.begin(), in_flight->second.row_tags.end());
      }
      EXPECT_TRUE(allowed.names.count(ref.name) || allowed.index_names.count(ref.name))
          << "index name " << ref.name;
      EXPECT_TRUE(allowed.names.count(project->name)) << "project name " << project->name;
      EXPECT_TRUE(allowed.row_tags.count(row_tag(*project))) << "rows " << row_tag(*project);
      EXPECT_EQ(project->project_id, ref.id);
    }
    for (const auto& [id, k] : known) EXPECT_TRUE(listed.count(id)) << "lost session " << id;
    for (const auto& ref : index->sessions) {  // what is on disk now is the answered state
      Known& k = known[ref.id];
      auto project = load_project(root / ref.id);
      k.names = {project->name};
      k.row_tags = {row_tag(*project)};
      k.index_names = {ref.name};
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(answered, 10);
  std::printf("answered writes: %d\n", answered);
}

}  // namespace
}  // namespace tessavane
