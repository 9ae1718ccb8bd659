// GTK 3 + WebKitGTK 4.1 implementation of the desktop window.
#include "shell/window.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "bridge/page_bridge.h"
#include "run/dispatch.h"
#include "serve/frames.h"
#include "serve/loopback_listener.h"
#include "serve/media_files.h"
#include "state/store.h"

namespace tessavane {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kStartUrl = "app://tessavane/index.html";
constexpr const char* kResourcePrefix = "/app/tessavane/ui";
constexpr const char* kHandlerName = "tessavane";
constexpr int kWidth = 1100;
constexpr int kHeight = 800;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
// Drops one reference, so a GPtr must be given a reference that the caller owns, never a borrowed
// pointer.
template <class T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;
using GStr = std::unique_ptr<char, GFree>;

// ---- app:// scheme: the bundled interface, from memory ----

const char* mime_for(const std::string& path) {
  // The length is compared first because path.size() - n is unsigned: for "/a" and ".html" it
  // would wrap around and compare() would throw.
  auto ends = [&](const char* ext) {
    size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // Encoded slashes are refused by the unescape (NULL).
  GStr path(g_uri_unescape_string(raw ? raw : "/", "/"));
  if (!path) return finish_not_found(request);
  std::string p = path.get();
  if (p.empty() || p == "/") p = "/index.html";
  // The test runs on the unescaped path, so "%2e%2e" is caught as well as "..".
  if (p.front() != '/' || p.find("..") != std::string::npos || p.find('\0') != std::string::npos) {
    return finish_not_found(request);
  }
  std::string resource = std::string(kResourcePrefix) + p;
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return finish_not_found(request);
  gsize size = g_bytes_get_size(bytes);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so the data outlives this one.
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), mime_for(p));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- the window ----

class GtkShell final : public ShellHost {
 public:
  GtkShell(const App& app, const AppState& state, bool automation)
      : app_(app), state_(state), automation_(automation) {}

  // Must also work after start() failed, when bridge_ is still null. After a normal close the
  // window's destroy handler has already called detach(), so detach() has to tolerate a second
  // call. The listener was made on server_ and goes before the server's last reference here is
  // dropped.
  ~GtkShell() override {
    if (bridge_) bridge_->detach();
    if (server_) soup_server_disconnect(server_);
    media_listener_.reset();
    if (server_) g_object_unref(server_);
  }

  // The order matters. The media server comes first, so that a failure leaves no window behind and
  // media_base_ is set before a page can ask for it. The bridge must exist before create_window
  // and the first load, because the signal handlers use bridge_ without a null check. The context
  // precedes the window because the view is constructed with it.
  bool start() {
    if (!start_media_server()) return false;

    // The lambda captures this and reads window_app_ when a command arrives, so it is enough that
    // window_app_ is filled in before the page loads.
    bridge_ = std::make_unique<PageBridge>(
        *this, [this](std::string_view name, const nlohmann::json& args, ReplyFn reply) {
          dispatch(window_app_, state_, name, args, std::move(reply));
        });
    // Commands and their background tasks emit into the window (and into
    // whatever sink the caller had installed).
    window_app_ = app_;
    // Only the copy gets the combined sink; app_ keeps the caller's. Installing it in app_ itself
    // would make a later FanOut wrap the earlier one.
    window_app_.events = std::make_shared<FanOut>(bridge_->event_sink(), app_.events);

    create_web_context();
    create_window();
    webkit_web_view_load_uri(view_, kStartUrl);
    gtk_widget_show_all(window_);
    return true;
  }

  // ShellHost
  void post_to_ui(std::function<void()> fn) override {
    auto* heap = new std::function<void()>(std::move(fn));
    // GLib allows this from any thread; fn then runs in the main loop, never inside the call
    // itself. The default priority ranks above GTK's redraws, so a busy window does not hold
    // messages back. The destroy notify frees the function even if the source is removed without
    // having run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void run_script(const std::string& script) override {
    // view_ is null before create_window and again once the window is destroyed; scripts posted at
    // those times are dropped. The script's result and errors are not collected either, since no
    // callback is passed.
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Returns as soon as the dialog is shown; `done` runs later from the main loop, with the chosen
  // paths or with nullopt when the user cancels.
  void open_dialog(const OpenDialogRequest& request, DialogDoneFn done) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const DialogFilter& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) {
        // GTK 3 patterns are case-sensitive: add both spellings.
        GStr lower(g_ascii_strdown(ext.c_str(), -1));
        GStr upper(g_ascii_strup(ext.c_str(), -1));
        gtk_file_filter_add_pattern(filter, (std::string("*.") + lower.get()).c_str());
        gtk_file_filter_add_pattern(filter, (std::string("*.") + upper.get()).c_str());
      }
      // A GTK filter without patterns matches nothing, so an empty extension list is turned into
      // "all files".
      if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
    }
    // A signal handler receives only a plain pointer, so the callback moves to the heap. The
    // response handler takes ownership of it and deletes it on return, which means the handler
    // must run only once per dialog.
    auto* pending = new DialogDoneFn(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response,
                                                        gpointer user) {
                       std::unique_ptr<DialogDoneFn> done(static_cast<DialogDoneFn*>(user));
                       std::optional<std::vector<std::string>> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         paths.emplace();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* it = files; it; it = it->next) {
                           paths->push_back(static_cast<char*>(it->data));
                         }
                         g_slist_free_full(files, g_free);
                         // The callback therefore never sees an engaged but empty list: either
                         // there is at least one path or there is nullopt.
                         if (paths->empty()) paths.reset();
                       }
                       (*done)(std::move(paths));
                       // This is the reference from gtk_file_chooser_native_new. It keeps the
                       // dialog alive after open_dialog has returned, so it can be released only
                       // here, when the answer is in.
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // Works like open_dialog, with the same ownership of callback and dialog, but yields a single
  // path. The chosen name is passed on as it is: no extension is appended, and the patterns use
  // only the spelling given in the request.
  void save_dialog(const SaveDialogRequest& request, SaveDoneFn done) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter.name.c_str());
    for (const std::string& ext : request.filter.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
    auto* pending = new SaveDoneFn(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response,
                                                        gpointer user) {
                       std::unique_ptr<SaveDoneFn> done(static_cast<SaveDoneFn*>(user));
                       std::optional<std::string> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GStr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
                         // An accepted choice without a local file name leaves path empty and is
                         // reported just like a cancel.
                         if (file) path = file.get();
                       }
                       (*done)(std::move(path));
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  std::string media_base() const override { return media_base_; }

 private:
  // Delivers every event to the window and to the sink the caller had.
  class FanOut : public EventSink {
   public:
    // Either sink may be null and is then skipped. emit() calls both on the emitting thread, the
    // window's first, so that sink has to cope with background threads.
    FanOut(std::shared_ptr<EventSink> a, std::shared_ptr<EventSink> b)
        : a_(std::move(a)), b_(std::move(b)) {}
    void emit(const std::string& name, const nlohmann::json& payload) override {
      if (a_) a_->emit(name, payload);
      if (b_) b_->emit(name, payload);
    }

   private:
    std::shared_ptr<EventSink> a_, b_;
  };

  // Media files are served on 127.0.0.1 under an unguessable path; requests
  // for any other path (or with a body) are refused on their headers.
  bool start_media_server() {
    server_ = soup_server_new(nullptr, nullptr);
    // The closing slash makes the prefix test cover the whole segment: with the token "abc",
    // "/abc/media" passes but "/abcd/media" does not.
    std::string prefix = "/" + random_token() + "/";
    LoopbackLimits limits;
    limits.max_body_bytes = 0;
    // Returns 0 to let the request through, otherwise the status to answer with. The prefix is
    // captured by value because the check outlives this function.
    limits.authorize = [prefix](SoupServerMessage* msg) -> guint {
      GUri* uri = soup_server_message_get_uri(msg);
      const char* path = uri ? g_uri_get_path(uri) : nullptr;
      return path && g_str_has_prefix(path, prefix.c_str()) ? 0 : SOUP_STATUS_NOT_FOUND;
    };
    // Port 0 lets the system pick a free port, so media_base_ can be put together only after
    // listening, from the port that the listener reports.
    auto listener = listen_loopback(server_, 0, std::move(limits));
    if (!listener.ok()) {
      std::fprintf(stderr, "media server: %s\n", listener.error().c_str());
      return false;
    }
    media_listener_ = std::move(listener).value();
    std::string route = prefix + "media";
    add_media_route(server_, route, state_);
    add_frame_route(server_, route + "/frame", state_, app_);
    media_base_ = "http://127.0.0.1:" + std::to_string(media_listener_->port()) + route;
    return true;
  }

  void create_web_context() {
    // The web view's own storage (localStorage) lives in the application
    // data directory, beside "sessions".
    std::filesystem::path sessions_root;
    {
      // The lock covers just the copy, so no other thread waits for the path while WebKit is being
      // set up.
      std::lock_guard<std::mutex> lock(state_.sessions_root->mutex);
      sessions_root = state_.sessions_root->value;
    }
    // For a sessions root of "/data/x/sessions" this gives "/data/x/webview".
    std::string data_dir = (sessions_root.parent_path() / "webview").string();
    GStr cache_dir(g_build_filename(g_get_user_cache_dir(), kApplicationId, "webview", nullptr));
    GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.get(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data.get());
    // Has to happen before the view loads kStartUrl, which WebKit could not resolve otherwise.
    webkit_web_context_register_uri_scheme(context_, kScheme, on_app_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // WebKit gives a custom scheme no special standing by itself: the first call keeps its content
    // from counting as insecure, the second lets it take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer user) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "Tessavane");
                         webkit_application_info_set_version(info, 1, 0, 0);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*,
                                                         gpointer user) -> WebKitWebView* {
                                            // The driver gets the window's existing view instead
                                            // of a new one. view_ is read when the driver asks,
                                            // because it is still null while this handler is being
                                            // connected.
                                            return static_cast<GtkShell*>(user)->view_;
                                          }),
                                          user);
                       }),
                       this);
    }
  }

  void create_window() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                          nullptr);
    // The signal detail after "::" must equal the registered handler name, or the page's messages
    // never reach on_script_message.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_script_message), this);

    // These three properties can be set only at construction, hence g_object_new with all of them
    // at once.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                         nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Lets the page start playback from script, without a click first.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    if (automation_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer user) {
                       // The load starts before any script of the new document runs, so the bridge
                       // learns of the reset ahead of that page's first message. This covers the
                       // first load, reloads and the restart after a crash.
                       if (event == WEBKIT_LOAD_STARTED) {
                         static_cast<GtkShell*>(user)->bridge_->on_page_reset();
                       }
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, "main");
    gtk_window_set_title(GTK_WINDOW(window_), "Tessavane");
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    // The build tree keeps the icons beside the executables; an installation
    // has them in the icon theme under the application id.
    std::string icon = (app_.binaries_dir / "icons" / "128x128.png").string();
    if (g_file_test(icon.c_str(), G_FILE_TEST_IS_REGULAR)) {
      gtk_window_set_icon_from_file(GTK_WINDOW(window_), icon.c_str(), nullptr);
    } else {
      gtk_window_set_icon_name(GTK_WINDOW(window_), kApplicationId);
    }
    // A notice above the page, shown when the interface had to be reloaded.
    notice_ = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(notice_), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice_), TRUE);
    notice_label_ = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(notice_label_), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice_))),
                      notice_label_);
    g_signal_connect(notice_, "response",
                     G_CALLBACK(+[](GtkInfoBar* bar, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(bar)); }),
                     nullptr);
    // gtk_widget_show_all in start() must not reveal the notice, so it opts out. That also keeps
    // show_all from reaching its children, which is why the label is shown by hand.
    gtk_widget_show(notice_label_);
    gtk_widget_set_no_show_all(notice_, TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), notice_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                       auto* self = static_cast<GtkShell*>(user);
                       // The view dies with the window. Clearing view_ turns run_script into a
                       // no-op for functions still queued by post_to_ui, and quitting the main
                       // loop lets run_window return and destroy the shell.
                       self->bridge_->detach();
                       self->view_ = nullptr;
                       gtk_main_quit();
                     }),
                     this);
  }

  // A page message: {"cmd", "args"}; answered through the reply object.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer user) {
    auto* self = static_cast<GtkShell*>(user);
    // A value with no JSON form, such as undefined, becomes "null". Parsing is told not to throw,
    // so malformed text reaches the bridge as a discarded value instead of an exception crossing
    // WebKit's C code.
    GStr text(jsc_value_to_json(value, 0));
    nlohmann::json message = nlohmann::json::parse(text ? text.get() : "null", nullptr, false);

    // Shared so that the copies of the callback keep one reference each.
    auto held = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                         webkit_script_message_reply_unref);
    // The answer may come long after this handler has returned, and building its value needs the
    // page's JavaScript context, so a reference is kept until the callback is gone.
    auto context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                               [](JSCContext* c) { g_object_unref(c); });
    self->bridge_->on_message(message, [held, context](CommandReply r) {
      // On success the body is JSON and resolves the page's promise; on failure it is plain error
      // text and rejects it.
      if (r.ok) {
        JSCValue* result = jsc_value_new_from_json(context.get(), r.body.c_str());
        if (!result) result = jsc_value_new_null(context.get());
        webkit_script_message_reply_return_value(held.get(), result);
        g_object_unref(result);
      } else {
        webkit_script_message_reply_return_error_message(held.get(), r.body.c_str());
      }
    });
    // Tells WebKit that the message is handled and the reply object will be answered, now or
    // later.
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && g_str_has_prefix(uri, "app://")) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // The page's process died (a crash, or out of memory): the web view is
  // blank until something loads it again. The interface is loaded afresh
  // (commands and state live in this process, so nothing is lost) and the
  // operator is told, unless it keeps dying.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer user) {
    auto* self = static_cast<GtkShell*>(user);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API    ? "was ended"
                                                                          : "crashed";
    const gint64 now = g_get_monotonic_time();
    if (now - self->first_reload_us_ > kReloadWindowUs) {
      self->first_reload_us_ = now;
      self->reloads_ = 0;
    }
    // The window is fixed at its first death, not sliding. With deaths at 0, 10, 20 and 30 seconds
    // the counter goes 1, 2, 3, 4: three reloads, then none. A death 61 seconds after the first
    // starts again at 1.
    const bool reload = ++self->reloads_ <= kMaxReloads;
    std::fprintf(stderr, "the interface's web process %s; %s\n", why,
                 reload ? "reloading the interface" : "it keeps stopping, not reloading it");
    std::string text = std::string("The interface stopped unexpectedly (its web process ") + why +
                       (reload ? ") and was reloaded. No data was lost."
                               : ") several times in a row and was not reloaded. Restart Tessavane.");
    gtk_label_set_text(GTK_LABEL(self->notice_label_), text.c_str());
    gtk_widget_show(self->notice_);
    if (reload) webkit_web_view_load_uri(view, kStartUrl);
  }

  // WebKit asks for the dragged URIs when the drag enters; keep them for the drop.
  static void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint,
                                    GtkSelectionData* data, guint, guint, gpointer user) {
    auto* self = static_cast<GtkShell*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    // A drag without URIs, such as selected text, leaves the record of earlier data as it is;
    // on_drag_drop tells the two apart by comparing drag_.
    if (!uris) return;
    self->drag_ = drag;
    // Data delivered again for the same drag replaces the list, so no path is reported twice.
    self->drag_paths_.clear();
    for (gchar** u = uris; *u; ++u) {
      GStr file(g_filename_from_uri(*u, nullptr, nullptr));
      if (file && g_path_is_absolute(file.get())) self->drag_paths_.push_back(file.get());
    }
    g_strfreev(uris);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint,
                               gpointer user) {
    auto* self = static_cast<GtkShell*>(user);
    // Paths are passed on only if they were recorded for this very drag. Both fields are then
    // cleared, because a later drag context could be allocated at the same address.
    if (drag == self->drag_ && !self->drag_paths_.empty()) {
      self->bridge_->on_drop(self->drag_paths_);
    }
    self->drag_ = nullptr;
    self->drag_paths_.clear();
    return FALSE;  // WebKit goes on and delivers the drop to the page
  }

  App app_;
  App window_app_;
  // AppState consists of shared handles, so this copy refers to the same locked values as the
  // caller's.
  AppState state_;
  bool automation_;
  std::unique_ptr<PageBridge> bridge_;
  SoupServer* server_ = nullptr;
  std::unique_ptr<LoopbackListener> media_listener_;
  std::string media_base_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* notice_ = nullptr;
  GtkWidget* notice_label_ = nullptr;
  // Reloads after the web process died, counted per kReloadWindowUs.
  static constexpr int kMaxReloads = 3;
  static constexpr gint64 kReloadWindowUs = 60 * G_USEC_PER_SEC;
  // Lies just over one window before time zero, so the first death always opens a new window, even
  // right after boot.
  gint64 first_reload_us_ = -kReloadWindowUs - 1;
  int reloads_ = 0;
  GdkDragContext* drag_ = nullptr;  // compared only, never dereferenced
  std::vector<std::string> drag_paths_;
};

}  // namespace

int run_window(const App& app, const AppState& state, int argc, char** argv) {
  bool automation = false;
  // Runs before gtk_init_check, which may remove arguments it recognises and change argc and argv.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  // The window's identity (X11 WM_CLASS, Wayland app id) is the application
  // id, which names the desktop entry (<id>.desktop, StartupWMClass=<id>), so
  // desktops group the window under the entry's icon. The class is set after
  // gtk_init, which would otherwise derive it from the program name
  // ("App.tessavane.desktop").
  g_set_prgname(kApplicationId);
  g_set_application_name("Tessavane");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  gdk_set_program_class(kApplicationId);
  auto shell = std::make_unique<GtkShell>(app, state, automation);
  if (!shell->start()) return 1;
  // Blocks until the window's destroy handler calls gtk_main_quit; the shell is destroyed after
  // that, when this function returns.
  gtk_main();
  return 0;
}

}  // namespace tessavane
