// The command table as data: for every command its name, its argument keys
// with their types, whether it runs in the handler or as a background task,
// and the function that runs it.
//
// Adding a command is one entry in command_table.cpp:
//
//   {"set_start_timecode",
//    {string_arg("sessionId"), string_arg("timecode")},
//    CommandRun::kInHandler,
//    [](const App&, const AppState& s, const CommandArgs& a) -> CommandResult {
//      return project_result(set_start_timecode(s, a.str("sessionId"), a.str("timecode")));
//    }},
//
// The dispatcher (dispatch.h) converts every argument before the function
// runs; a missing or mistyped one fails with
// "invalid args `<key>` for command `<name>`: <reader message>".
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/model.h"
#include "run/app.h"
#include "state/app_state.h"
#include "util/result.h"

namespace tessavane {

// The converted arguments of one call, by key.
class CommandArgs {
 public:
  // REQUIRES: the command's table entry declares `key` with type T.
  template <class T>
  const T& get(std::string_view key) const {
    return std::any_cast<const T&>(values_.find(key)->second);
  }
  const std::string& str(std::string_view key) const { return get<std::string>(key); }
  const std::vector<std::string>& strings(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  const nlohmann::json& json(std::string_view key) const { return get<nlohmann::json>(key); }

  void set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

// Converts the JSON value under one key; the error is the reader's message.
using ArgDecoder = std::function<Result<std::any>(const nlohmann::json&)>;

struct ArgSpec {
  std::string key;
  ArgDecoder decode;
};

ArgSpec string_arg(std::string key);       // std::string
ArgSpec strings_arg(std::string key);      // std::vector<std::string>
ArgSpec result_rows_arg(std::string key);  // std::vector<ResultRow>
ArgSpec json_arg(std::string key);         // nlohmann::json, any value

// An argument of the caller's own type, e.g.
//   typed_arg<std::vector<MediaItem>>("items", media_items_from_json)
template <class T>
ArgSpec typed_arg(std::string key, std::function<Result<T>(const nlohmann::json&)> decode) {
  return ArgSpec{std::move(key), [decode](const nlohmann::json& v) -> Result<std::any> {
                   Result<T> r = decode(v);
                   if (!r.ok()) return make_error(r.error());
                   return std::any(std::move(r).value());
                 }};
}

enum class CommandRun {
  kInHandler,  // runs to completion on the request thread
  kTask,       // runs on a worker thread (spawn_task); the reply comes later
};

// Success: the JSON result (records in their field order); failure: the text.
using CommandResult = Result<nlohmann::ordered_json>;
// Task commands receive copies of App and AppState that they may keep.
using CommandFn = std::function<CommandResult(const App&, const AppState&, const CommandArgs&)>;

// Alternative for large results: the compact JSON text itself.
using CommandTextFn =
    std::function<Result<std::string>(const App&, const AppState&, const CommandArgs&)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;  // in table order
  CommandRun run = CommandRun::kInHandler;
  CommandFn fn;               // used when text_fn is empty
  CommandTextFn text_fn = nullptr;
};

// Every command, in table order. Built once; read-only afterwards.
const std::vector<CommandSpec>& command_table();
// Exact, case-sensitive lookup; nullptr when there is no such command.
const CommandSpec* find_command(std::string_view name);

// Helpers for command functions.
CommandResult project_result(const Result<Project>& r);
CommandResult null_result(const Status& s);
// The project as compact JSON text (for text_fn entries).
Result<std::string> project_text(const Result<Project>& r);

}  // namespace tessavane
