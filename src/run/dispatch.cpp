/*
 * Carries one command call from its name to its reply: look up the table entry, convert the
 * arguments, run the function, hand over the result. A failure in an early step is replied at once
 * and ends the call. Handler commands run on the calling thread, the others in a spawned task,
 * both through run_guarded.
 */
#include "run/dispatch.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "run/command_table.h"
#include "run/tasks.h"

namespace tessavane {
namespace {

CommandReply to_reply(const CommandResult& r) {
  if (!r.ok()) return CommandReply{false, r.error()};
  return CommandReply{true, dump_compact(*r)};
}

// Exactly one of the two function kinds runs; text_fn wins when set, and its text skips the JSON
// conversion in to_reply.
CommandReply run_guarded(const CommandSpec& spec, const App& app, const AppState& state,
                         const CommandArgs& args) {
  try {
    if (spec.text_fn) {
      Result<std::string> r = spec.text_fn(app, state, args);
      if (!r.ok()) return CommandReply{false, r.error()};
      return CommandReply{true, std::move(r).value()};
    }
    return to_reply(spec.fn(app, state, args));
  } catch (const std::exception& e) {
    return CommandReply{false, e.what()};
  } catch (...) {
    return CommandReply{false, "command " + spec.name + " failed"};
  }
}

// Converts every declared argument; the first failure names it.
Result<CommandArgs> convert_args(const CommandSpec& spec, const nlohmann::json& args) {
  // With no declared arguments the loop does not run, so such a command accepts anything as args,
  // null included.
  CommandArgs out;
  for (const ArgSpec& a : spec.args) {
    std::string why;
    if (!args.is_object()) {
      why = args.is_null() ? "missing field `" + a.key + "`"
                           : "invalid type: expected a map of arguments";
    } else {
      auto it = args.find(a.key);
      if (it == args.end()) {
        why = "missing field `" + a.key + "`";
      } else {
        Result<std::any> v = a.decode(*it);
        if (v.ok()) {
          out.set(a.key, std::move(v).value());
          continue;
        }
        why = v.error();
      }
    }
    // Reached on any failure above, for example: invalid args `id` for command `get_session`:
    // missing field `id`.
    return make_error("invalid args `" + a.key + "` for command `" + spec.name + "`: " + why);
  }
  return out;
}

}  // namespace

void dispatch(const App& app, const AppState& state, std::string_view name,
              const nlohmann::json& args, ReplyFn reply) {
  const CommandSpec* spec = find_command(name);
  if (!spec) {
    reply(CommandReply{false, "command " + std::string(name) + " not found"});
    return;
  }
  Result<CommandArgs> converted = convert_args(*spec, args);
  if (!converted.ok()) {
    reply(CommandReply{false, converted.error()});
    return;
  }
  if (spec->run == CommandRun::kInHandler) {
    reply(run_guarded(*spec, app, state, *converted));
    return;
  }
  // The task may outlive this call, so app and state are copied. The spec pointer is enough for
  // the entry, because the table lives until the program ends.
  spawn_task([spec, app, state, converted = std::move(converted).value(),
              reply = std::move(reply)]() { reply(run_guarded(*spec, app, state, converted)); });
}

CommandReply dispatch_sync(const App& app, const AppState& state, std::string_view name,
                           const nlohmann::json& args) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    CommandReply reply;
  };
  auto w = std::make_shared<Wait>();
  dispatch(app, state, name, args, [w](CommandReply r) {
    std::lock_guard lock(w->mutex);
    w->reply = std::move(r);
    w->done = true;
    w->cv.notify_all();
  });
  std::unique_lock lock(w->mutex);
  // The done flag covers a reply that arrived before this wait, as with handler commands.
  w->cv.wait(lock, [&] { return w->done; });
  return std::move(w->reply);
}

}  // namespace tessavane
