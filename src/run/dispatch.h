// The command table and its dispatch: a command name and a JSON object of
// arguments in, the compact JSON result or one error text out.
//
// Thread: dispatch() is called on the transport's request thread. Commands
// that run "in the handler" reply before dispatch() returns; the rundown
// commands (yd_*) run as background tasks and reply later, on a worker thread.
// Exceptions stop here: any exception from a command becomes its error text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "run/app.h"
#include "state/app_state.h"

namespace tessavane {

struct CommandReply {
  bool ok = false;
  std::string body;  // ok: compact JSON text of the result; else: the error text
};

using ReplyFn = std::function<void(CommandReply)>;

// REQUIRES: reply is callable from any thread; it is called exactly once.
void dispatch(const App& app, const AppState& state, std::string_view name,
              const nlohmann::json& args, ReplyFn reply);

// Blocking convenience for tests and the fuzzer: waits for the reply.
CommandReply dispatch_sync(const App& app, const AppState& state, std::string_view name,
                           const nlohmann::json& args);

}  // namespace tessavane
