// The loopback HTTP transport (`tessavane --serve`): the command dispatcher
// and the event stream over HTTP on 127.0.0.1, for tests, scripts and
// browser testing. Built on libsoup's SoupServer.
//
// Every request must carry the run's token: the `token` query parameter, an
// `Authorization: Bearer <token>` header, the cookie that the page sets, or
// the token as the first path segment ("/<token>/..."). Anything else is
// answered 401 before its body is read. Requests must also name the server
// in `Host` ("127.0.0.1:<port>", else 400) and, when they carry an `Origin`,
// come from the server's own ("http://127.0.0.1:<port>", else 403), so that
// pages of other local origins cannot call commands with the cookie.
// Connections are limited in number and time (serve/loopback_listener.h).
//
//   GET  /?token=T          the interface page; sets the HttpOnly,
//                           SameSite=Strict cookie "tessavane_token"
//   GET  /app.js, /app.css  the interface's script and style sheet
//   POST /invoke/<command>  body: JSON object of arguments (empty body: {});
//                           200 with the compact JSON result, or the error
//                           text as a JSON string: 404 for an unknown command,
//                           400 otherwise
//   GET  /events            Server-Sent Events: "event: <name>" and
//                           "data: <compact JSON>" for every backend event
//
// Bodies larger than ServeOptions::max_body_bytes get 413; bodies without a
// declared length get 411. Both are answered from the headers; the body is
// never read.
//
// Thread: run_serve runs the server on the calling thread (the request
// thread) with the thread-default GLib main context and returns when SIGINT
// or SIGTERM arrives (or the stop function of on_started is called).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "run/app.h"
#include "run/event_hub.h"
#include "serve/loopback_listener.h"
#include "state/app_state.h"

#include <libsoup/soup.h>

namespace tessavane {

// What a route installer gets: the server before it listens, the run's
// token, and add_handler, which registers a handler for `path`. Every request
// passes the token and body-size check before any handler sees it.
struct ServeRoutes {
  SoupServer* server;
  std::string token;
  App app;
  AppState state;
  std::function<void(const char* path, SoupServerCallback callback, void* user_data)> add_handler;
};

// Registers further handlers, e.g. the local media route.
using RouteInstaller = std::function<void(ServeRoutes& routes)>;

struct ServeOptions {
  uint16_t port = 0;  // 0: a free port
  std::size_t max_body_bytes = 8u << 20;
  // Connection count and time limits; max_body_bytes and authorize are set
  // by run_serve.
  LoopbackLimits limits;
  std::vector<RouteInstaller> extra_routes;
  // Called once listening, on the serving thread, with the URL line and a
  // function that stops the server from any thread (tests).
  std::function<void(const std::string& url, std::function<void()> stop)> on_started;
};

// GLib resource paths of the interface files.
inline constexpr const char* kUiIndexResource = "/app/tessavane/ui/index.html";
inline constexpr const char* kUiScriptResource = "/app/tessavane/ui/app.js";
inline constexpr const char* kUiStyleResource = "/app/tessavane/ui/app.css";

// Serves until SIGINT or SIGTERM. `events` must be the EventHub that App's
// event sink points at. Prints exactly one line
// "http://127.0.0.1:<port>/?token=<token>" on `out` once it listens.
// Returns 0 after a clean stop, 1 (with a message on `err`) when it cannot
// listen.
int run_serve(const App& app, const AppState& state, EventHub& events, const ServeOptions& options,
              std::ostream& out, std::ostream& err);

// 64 lowercase hexadecimal characters from the kernel's random generator.
std::string new_access_token();

}  // namespace tessavane
