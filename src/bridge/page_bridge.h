// The bridge between the embedded page and the backend, independent of the
// window toolkit: page messages in (commands and shell requests), backend
// events out, file drops. A platform window implements ShellHost and feeds
// PageBridge; nothing else of the backend knows about the window.
//
// Page messages are JSON objects {"cmd": name, "args": {...}}. Names starting
// with "__" are shell requests answered here and never reach the command
// dispatcher:
//   "__ready"        the page's event listener is installed; buffered events
//                    are delivered, later ones go straight through. -> null
//   "__open_dialog"  {multiple, filters: [{name, extensions}]} -> null | [paths]
//                    (alias "__dialog_open", also with {multiple, filterName,
//                    extensions})
//   "__media_base"   -> base URL of the local media route
//   "__save_report"  {format: "csv"|"xlsx", fileName, rows: [report rows]}
//                    renders the report (report/report.h), asks for the file
//                    with the native save dialog and writes it there.
//                    -> null (cancelled) | the path written | error text
// Events reach the page as a call of window.__tessavane_event(name, payload).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/app.h"
#include "run/dispatch.h"

namespace tessavane {

inline constexpr const char* kDropEvent = "window://drop";

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, e.g. "mp4"
};

struct OpenDialogRequest {
  bool multiple = false;
  std::vector<DialogFilter> filters;  // empty: every file
};

// Called once with the chosen absolute paths, or nullopt when cancelled.
using DialogDoneFn = std::function<void(std::optional<std::vector<std::string>>)>;

struct SaveDialogRequest {
  std::string title;      // the dialog's title, e.g. "Save report"
  std::string file_name;  // suggested name, e.g. "Morning news.csv"
  DialogFilter filter;    // e.g. {"CSV", {"csv"}}
};

// Called once with the chosen absolute path, or nullopt when cancelled.
using SaveDoneFn = std::function<void(std::optional<std::string>)>;

// What a platform window provides. Every call except post_to_ui() is made on
// the UI thread.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // Thread: any. Runs fn later on the UI thread, after everything posted
  // before it (FIFO). Never runs fn inside the call.
  virtual void post_to_ui(std::function<void()> fn) = 0;
  // Runs a script in the page without waiting for it.
  virtual void run_script(const std::string& script) = 0;
  // Shows the native open-file dialog (files only, one filter, no title).
  virtual void open_dialog(const OpenDialogRequest& request, DialogDoneFn done) = 0;
  // Shows the native save dialog (asks before replacing a file). Hosts
  // without one answer as if cancelled.
  virtual void save_dialog(const SaveDialogRequest&, SaveDoneFn done) { done(std::nullopt); }
  // e.g. "http://127.0.0.1:PORT/TOKEN/media"
  virtual std::string media_base() const = 0;
};

// Runs one command of the command table; `reply` is called exactly once, on
// any thread. In the product: dispatch() bound to the App and AppState.
using CommandFn =
    std::function<void(std::string_view name, const nlohmann::json& args, ReplyFn reply)>;

// The JavaScript statement that delivers one event to the page. Non-ASCII is
// escaped, invalid UTF-8 replaced, so the text is always a valid script.
std::string event_script(const std::string& name, const nlohmann::json& payload);

// Parses the options of "__dialog_open"; nullopt when malformed.
std::optional<OpenDialogRequest> parse_dialog_request(const nlohmann::json& args);

class PageBridge {
 public:
  // REQUIRES: host outlives every call into this object made on the UI
  // thread; detach() is called before host is destroyed.
  PageBridge(ShellHost& host, CommandFn commands);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The sink to put into App::events. Thread: any; keeps emission order.
  // Events emitted after detach() are dropped.
  std::shared_ptr<EventSink> event_sink() const;

  // Thread: UI. One message from the page (already parsed). `reply` is
  // called exactly once, always later on the UI thread, never inside this
  // call.
  void on_message(const nlohmann::json& message, ReplyFn reply);

  // Thread: UI. The page started loading again: buffer events until the next
  // "__ready".
  void on_page_reset();

  // Thread: UI. Files dropped on the window (absolute paths, drop order).
  void on_drop(const std::vector<std::string>& paths);

  // Thread: UI. The host is going away; later events and replies are dropped.
  void detach();

  class Sink;

 private:
  void save_report(const nlohmann::json& args, ReplyFn reply);

  ShellHost& host_;
  std::shared_ptr<Sink> sink_;
  CommandFn commands_;
};

}  // namespace tessavane
