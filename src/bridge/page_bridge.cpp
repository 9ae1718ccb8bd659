/*
 * Connects a page in a native window to the backend. Messages from the page are answered here or
 * handed to the command function, and their replies are posted to the UI thread through a shared
 * Sink. Events travel through the same Sink as scripts: queued under its mutex, drained on the UI
 * thread, and held back until the page has sent "__ready". The Sink is reference-counted apart
 * from PageBridge, so a reply or event that comes after detach() still finds a live object and is
 * dropped there.
 */
#include "bridge/page_bridge.h"

#include <filesystem>
#include <utility>

#include "report/report.h"
#include "state/store.h"

namespace tessavane {

namespace {

std::string dump_script_json(const nlohmann::json& v) {
  // With its default error handler dump() throws on invalid UTF-8; replace puts U+FFFD there
  // instead.
  return v.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

CommandReply ok_reply(const nlohmann::json& v) { return CommandReply{true, dump_script_json(v)}; }

}  // namespace

std::string event_script(const std::string& name, const nlohmann::json& payload) {
  return "window.__tessavane_event&&window.__tessavane_event(" + dump_script_json(name) + "," +
         dump_script_json(payload) + ");";
}

namespace {

// An extension is a plain name; anything that could widen the pattern is refused.
bool parse_extensions(const nlohmann::json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    std::string ext = e.get<std::string>();
    // One leading dot is dropped, so ".mp4" and "mp4" both give "mp4"; a lone "." becomes empty
    // and is refused below.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (ext.empty() || ext.find_first_of("*?[]/\\") != std::string::npos) return false;
    out.push_back(std::move(ext));
  }
  return true;
}

// A missing name or extension list leaves that field of out empty; only a value of the wrong type
// or a refused extension fails.
bool parse_filter(const nlohmann::json& v, const char* name_key, DialogFilter& out) {
  auto name = v.find(name_key);
  if (name != v.end()) {
    if (!name->is_string()) return false;
    out.name = name->get<std::string>();
  }
  auto exts = v.find("extensions");
  return exts == v.end() || parse_extensions(*exts, out.extensions);
}

}  // namespace

std::optional<OpenDialogRequest> parse_dialog_request(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  OpenDialogRequest r;
  auto multiple = args.find("multiple");
  if (multiple != args.end()) {
    if (!multiple->is_boolean()) return std::nullopt;
    r.multiple = multiple->get<bool>();
  }
  // A "filters" list takes precedence; the flat keys are looked at only without it and give
  // exactly one filter.
  if (auto filters = args.find("filters"); filters != args.end()) {
    if (!filters->is_array()) return std::nullopt;
    for (const auto& f : *filters) {
      DialogFilter filter;
      if (!f.is_object() || !parse_filter(f, "name", filter)) return std::nullopt;
      r.filters.push_back(std::move(filter));
    }
  } else if (args.contains("filterName") || args.contains("extensions")) {
    DialogFilter filter;
    if (!parse_filter(args, "filterName", filter)) return std::nullopt;
    r.filters.push_back(std::move(filter));
  }
  return r;
}

// Shared between the bridge (UI thread) and every holder of the event sink
// (any thread). `mutex` guards host_ and the emission queue; `ready` and
// `before_ready` are touched on the UI thread only.
class PageBridge::Sink : public EventSink, public std::enable_shared_from_this<Sink> {
 public:
  explicit Sink(ShellHost* host) : host_(host) {}

  // Only the first emit after a drain posts a new one: three events emitted before the UI thread
  // gets to run share one drain, which sends three scripts in queue order.
  void emit(const std::string& name, const nlohmann::json& payload) override {
    std::string script = event_script(name, payload);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!host_) return;
    queue_.push_back(std::move(script));
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    auto self = shared_from_this();
    // Posted with the mutex held, so detach() cannot clear the host in between. This relies on
    // post_to_ui() never running the function inside the call, since drain() locks the same mutex.
    host_->post_to_ui([self] { self->drain(); });
  }

  // Thread: any. Runs fn on the UI thread unless detached by then.
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!host_) return;
    auto self = shared_from_this();
    host_->post_to_ui([self, fn = std::move(fn)] {
      // attached() has released the mutex again before fn runs, so fn may call Sink methods that
      // lock it, as set_ready() does.
      if (self->attached()) fn();
    });
  }

  // Thread: UI.
  void set_ready() {
    ready_ = true;
    ShellHost* host = current_host();
    if (!host) return;
    std::deque<std::string> pending;
    // Emptying the member first means a later "__ready", after a reload, does not deliver these
    // scripts a second time.
    pending.swap(before_ready_);
    for (const auto& s : pending) host->run_script(s);
  }
  // before_ready_ is kept, so events still waiting for the old page go to the next one that
  // becomes ready.
  void reset() { ready_ = false; }

  void detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = nullptr;
    queue_.clear();
  }

  bool attached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_ != nullptr;
  }

 private:
  ShellHost* current_host() {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_;
  }

  // Thread: UI.
  void drain() {
    std::deque<std::string> batch;
    ShellHost* host;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(queue_);
      // Cleared in the same locked step as the swap: an emit that comes later sees false and posts
      // its own drain, so no script is left in the queue. The scripts then run without the mutex.
      drain_scheduled_ = false;
      host = host_;
    }
    if (!host) return;
    for (auto& s : batch) {
      if (ready_) {
        host->run_script(s);
      } else {
        before_ready_.push_back(std::move(s));
      }
    }
  }

  std::mutex mutex_;
  ShellHost* host_;
  std::deque<std::string> queue_;
  bool drain_scheduled_ = false;

  bool ready_ = false;
  std::deque<std::string> before_ready_;
};

PageBridge::PageBridge(ShellHost& host, CommandFn commands)
    : host_(host), sink_(std::make_shared<Sink>(&host)), commands_(std::move(commands)) {}

PageBridge::~PageBridge() { sink_->detach(); }

std::shared_ptr<EventSink> PageBridge::event_sink() const { return sink_; }

void PageBridge::detach() { sink_->detach(); }

void PageBridge::on_page_reset() { sink_->reset(); }

void PageBridge::on_drop(const std::vector<std::string>& paths) {
  sink_->emit(kDropEvent, nlohmann::json{{"paths", paths}});
}

void PageBridge::on_message(const nlohmann::json& message, ReplyFn reply) {
  auto sink = sink_;
  // Every answer goes through the UI queue, so it never overtakes an event
  // emitted before it.
  ReplyFn later = [sink, reply = std::move(reply)](CommandReply r) {
    sink->post([reply, r = std::move(r)] { reply(r); });
  };

  auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
    later(CommandReply{false, "invalid message"});
    return;
  }
  const std::string name = cmd->get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  // Missing and null arguments become an empty object; any other type is passed on as it is, so
  // the handlers check it themselves.
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) args = *a;

  if (name == "__ready") {
    // Posted rather than called, so it runs after drains that are already queued and before the
    // reply to this message.
    sink->post([sink] { sink->set_ready(); });
    later(ok_reply(nullptr));
    return;
  }
  if (name == "__media_base") {
    later(ok_reply(host_.media_base()));
    return;
  }
  if (name == "__open_dialog" || name == "__dialog_open") {
    auto request = parse_dialog_request(args);
    if (!request) {
      later(CommandReply{false, "invalid dialog options"});
      return;
    }
    host_.open_dialog(*request, [later](std::optional<std::vector<std::string>> paths) {
      // Cancelling is a success with null, which the page can tell apart from an error reply.
      later(paths ? ok_reply(*paths) : ok_reply(nullptr));
    });
    return;
  }
  if (name == "__save_report") {
    save_report(args, std::move(later));
    return;
  }
  commands_(name, args, std::move(later));
}

// Renders the whole report before the dialog opens, so bad options or rows are reported without
// asking for a file. The bytes then wait in the dialog's callback and are written only once a path
// is chosen.
void PageBridge::save_report(const nlohmann::json& args, ReplyFn reply) {
  auto text = [&](const char* key) -> std::string {
    auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::optional<ReportFormat> format = report_format_from_text(text("format"));
  auto rows_it = args.is_object() ? args.find("rows") : args.end();
  if (!format || rows_it == args.end()) return reply(CommandReply{false, "invalid report options"});
  auto rows = report_rows_from_json(*rows_it);
  if (!rows.ok()) return reply(CommandReply{false, rows.error()});
  auto bytes = render_report(*format, *rows);
  if (!bytes.ok()) return reply(CommandReply{false, bytes.error()});
  const std::string ext = report_extension(*format);
  // Only a plain name is suggested; the folder is the operator's choice.
  std::string name = std::filesystem::path(text("fileName")).filename().string();
  if (name.empty() || name == "." || name == "..") name = "report." + ext;
  SaveDialogRequest request{"Save report", name, DialogFilter{*format == ReportFormat::Csv ? "CSV" : "Excel workbook", {ext}}};
  host_.save_dialog(request, [reply, bytes = std::move(*bytes)](std::optional<std::string> path) {
    if (!path) return reply(ok_reply(nullptr));
    std::filesystem::path target(*path);
    Status written = replace_file(target.parent_path(), target.filename().string(), bytes);
    if (!written.ok()) return reply(CommandReply{false, written.error()});
    reply(ok_reply(*path));
  });
}

}  // namespace tessavane
