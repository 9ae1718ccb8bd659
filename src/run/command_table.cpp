/*
 * Builds the list of commands that the dispatcher looks up by name. Each entry pairs the arguments
 * to decode with a small lambda that fetches them by key, calls the real operation and turns its
 * result into JSON or an error text. The helpers at the top make the argument decoders and the
 * result conversions that the entries share. The table is built on first use and not changed
 * afterwards, which lets callers hold pointers to its entries.
 */
#include "run/command_table.h"

#include "commands/asset_check.h"
#include "commands/queue_commands.h"
#include "commands/sessions.h"
#include "commands/yarrowdesk_commands.h"
#include "report/report.h"

#include <glib.h>

namespace tessavane {

// The type named here is the one stored in the std::any, and CommandArgs::get must ask for exactly
// that type: calling strings() on this key would throw std::bad_any_cast.
ArgSpec string_arg(std::string key) {
  return typed_arg<std::string>(std::move(key), string_from_json);
}

ArgSpec strings_arg(std::string key) {
  return typed_arg<std::vector<std::string>>(std::move(key), strings_from_json);
}

ArgSpec result_rows_arg(std::string key) {
  return typed_arg<std::vector<ResultRow>>(std::move(key), result_rows_from_json);
}

// Passes on a copy of the value, JSON null included, and never fails itself. An absent key is
// still an error, because convert_args checks for it before decoding.
ArgSpec json_arg(std::string key) {
  return ArgSpec{std::move(key),
                 [](const nlohmann::json& v) -> Result<std::any> { return std::any(v); }};
}

// For entries that fill fn: the dispatcher turns the returned JSON into text.
CommandResult project_result(const Result<Project>& r) {
  if (!r.ok()) return make_error(r.error());
  return to_json(*r);
}

// For entries that fill text_fn: the dispatcher sends this text on unchanged, so it must already
// be complete JSON.
Result<std::string> project_text(const Result<Project>& r) {
  if (!r.ok()) return make_error(r.error());
  return dump_compact(*r);
}

// Success carries no data, so the caller receives JSON null.
CommandResult null_result(const Status& s) {
  if (!s.ok()) return make_error(s.error());
  return nlohmann::ordered_json(nullptr);
}

namespace {

using A = CommandArgs;
constexpr CommandRun kHandler = CommandRun::kInHandler;

// The position of the lambda in an entry decides its kind. Fourth place is fn, with text_fn left
// empty; a nullptr in fourth place moves the lambda to text_fn, which run_guarded prefers. Every
// key a lambda reads must be declared in the same entry, spelled alike, because get() does not
// check that the key exists.
std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t;
  // ---- sessions ----
  t.push_back({"list_sessions", {}, kHandler, nullptr,
               [](const App&, const AppState& s, const A&) -> Result<std::string> {
                 return dump_compact(list_sessions(s));
               }});
  t.push_back({"get_session", {string_arg("id")}, kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(get_session(s, a.str("id")));
               }});
  t.push_back({"create_session", {string_arg("name")}, kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(create_session(s, a.str("name")));
               }});
  t.push_back({"rename_session", {string_arg("id"), string_arg("name")}, kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(rename_session(s, a.str("id"), a.str("name")));
               }});
  t.push_back({"delete_session", {string_arg("id")}, kHandler,
               [](const App&, const AppState& s, const A& a) {
                 return null_result(delete_session(s, a.str("id")));
               }});
  t.push_back({"reset_session", {string_arg("id")}, kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(reset_session(s, a.str("id")));
               }});
  // Arguments are decoded in the order listed, so a call holding only sessionId is told that path
  // is missing, not displayName.
  t.push_back({"set_broadcast",
               {string_arg("sessionId"), string_arg("path"), string_arg("displayName")},
               kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(set_broadcast(s, a.str("sessionId"), a.str("path"),
                                                     a.str("displayName")));
               }});
  t.push_back({"add_local_assets", {string_arg("sessionId"), strings_arg("paths")}, kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(
                     add_local_assets(s, a.str("sessionId"), a.strings("paths")));
               }});
  t.push_back({"remove_asset", {string_arg("sessionId"), string_arg("id")}, kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(remove_asset(s, a.str("sessionId"), a.str("id")));
               }});
  t.push_back({"set_asset_rights",
               {string_arg("sessionId"), string_arg("id"), string_arg("displayName"),
                string_arg("rechthebbende"), string_arg("fotobron")},
               kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(set_asset_rights(s, a.str("sessionId"), a.str("id"),
                                                      a.str("displayName"), a.str("rechthebbende"),
                                                      a.str("fotobron")));
               }});
  // The type given to get() has to repeat the one result_rows_arg stores, std::vector<ResultRow>.
  t.push_back({"set_result_rows", {string_arg("sessionId"), result_rows_arg("rows")}, kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(set_result_rows(
                     s, a.str("sessionId"), a.get<std::vector<ResultRow>>("rows")));
               }});
  t.push_back({"set_start_timecode", {string_arg("sessionId"), string_arg("timecode")}, kHandler, nullptr,
               [](const App&, const AppState& s, const A& a) {
                 return project_text(
                     set_start_timecode(s, a.str("sessionId"), a.str("timecode")));
               }});
  // The report file's bytes, base64, for the browser to save (the window
  // saves through its own dialog, "__save_report").
  t.push_back({"render_report",
               {string_arg("format"),
                typed_arg<std::vector<ReportRow>>("rows", report_rows_from_json)},
               kHandler,
               [](const App&, const AppState&, const A& a) -> CommandResult {
                 // The format is declared as a plain string, so an unknown one such as "pdf"
                 // passes argument decoding and fails here, before any rendering and without the
                 // "invalid args" prefix.
                 auto format = report_format_from_text(a.str("format"));
                 if (!format) return make_error("unknown report format");
                 auto bytes = render_report(*format, a.get<std::vector<ReportRow>>("rows"));
                 if (!bytes.ok()) return make_error(bytes.error());
                 // An XLSX file is a ZIP archive, and its raw bytes cannot go into a JSON string,
                 // which must be UTF-8. The first four bytes, "PK" followed by 3 and 4, encode to
                 // "UEsDBA==". GLib allocates the text, so it is copied into the JSON value and
                 // then released with g_free.
                 gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()),
                                               bytes->size());
                 nlohmann::ordered_json out = std::string(text);
                 g_free(text);
                 return out;
               }});
  t.push_back({"check_assets", {string_arg("sessionId")}, kHandler,
               [](const App&, const AppState& s, const A& a) -> CommandResult {
                 auto problems = check_assets(s, a.str("sessionId"));
                 if (!problems.ok()) return make_error(problems.error());
                 return to_json(*problems);
               }});
  // ---- scan queue ----
  t.push_back({"enqueue_scan", {strings_arg("ids")}, kHandler,
               [](const App& app, const AppState& s, const A& a) -> CommandResult {
                 // Nothing is taken from the call, so the null reply means only that it returned
                 // without an exception.
                 enqueue_scan(app, s, a.strings("ids"));
                 return nlohmann::ordered_json(nullptr);
               }});
  t.push_back({"cancel_queue", {}, kHandler,
               [](const App& app, const AppState& s, const A&) -> CommandResult {
                 cancel_queue(app, s);
                 return nlohmann::ordered_json(nullptr);
               }});
  // ---- rundown service (network transfers: background tasks) ----
  t.push_back({"yd_fetch_feed", {string_arg("url")}, CommandRun::kTask,
               [](const App&, const AppState&, const A& a) -> CommandResult {
                 // Runs on a worker thread, so a slow transfer does not hold up the request
                 // thread.
                 auto episodes = yd_fetch_feed(a.str("url"));
                 if (!episodes.ok()) return make_error(episodes.error());
                 return to_json(*episodes);
               }});
  t.push_back({"yd_fetch_episode", {string_arg("url")}, CommandRun::kTask,
               [](const App&, const AppState&, const A& a) -> CommandResult {
                 auto items = yd_fetch_episode(a.str("url"));
                 if (!items.ok()) return make_error(items.error());
                 return to_json(*items);
               }});
  // The arguments are decoded before the task is started, so a malformed items list is answered on
  // the request thread and no import begins.
  t.push_back({"yd_import",
               {string_arg("sessionId"), string_arg("episodeUid"),
                typed_arg<std::vector<MediaItem>>("items", media_items_from_json)},
               CommandRun::kTask,
               [](const App& app, const AppState& s, const A& a) {
                 return project_result(yd_import(app, s, a.str("sessionId"), a.str("episodeUid"),
                                                 a.get<std::vector<MediaItem>>("items")));
               }});
  t.push_back({"yd_retry_download", {string_arg("sessionId"), string_arg("id")}, CommandRun::kTask,
               [](const App& app, const AppState& s, const A& a) {
                 return project_result(yd_retry_download(app, s, a.str("sessionId"), a.str("id")));
               }});
  return t;
}

}  // namespace

// The language makes initialisation of a local static happen once, even when several threads make
// the first call together.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// A linear scan, so with two entries of the same name the earlier one would win. The loop variable
// must remain a reference: the returned address has to point into the static table, not at a copy
// that ends with the loop.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace tessavane
