// Local media for the interface: the web view plays video and audio only over
// HTTP, so the window (and --serve) serve local files on a loopback route.
// Only files that a session names are served: a session's broadcast path or
// one of its assets' localPath. Everything else answers 404.
#pragma once

#include <filesystem>
#include <string>

#include "state/app_state.h"

#include <libsoup/soup.h>

namespace tessavane {

// True when `path` (absolute) and some absolute path named by a session in
// state.session_list resolve (symlinks followed) to the same existing regular
// file. Takes the session_list lock only to copy the named paths.
// Thread: any.
bool session_names_file(const AppState& state, const std::filesystem::path& path);
// The same for the one session `session_id` (the first with that id).
bool session_names_file(const AppState& state, const std::string& session_id,
                        const std::filesystem::path& path);

// Registers GET/HEAD `route`?path=<absolute path> on `server`, answering
// with the file when session_names_file() allows it (Range requests honoured),
// else 404. `route` should hold an unguessable token, e.g. "/<token>/media".
// The handler runs on the server's main context; it keeps its own copy of the
// state handles.
void add_media_route(SoupServer* server, const std::string& route, const AppState& state);

// The same handler for servers that register handlers through their own
// wrapper (the --serve transport adds its token check): pass
// handle_media_request as the callback and a MediaRoute as its user data.
// The MediaRoute must outlive the server.
struct MediaRoute {
  std::string route;  // the exact path served, e.g. "/media"
  AppState state;
};
void handle_media_request(SoupServer* server, SoupServerMessage* msg, const char* path,
                          GHashTable* query, gpointer media_route);

// A fresh random token of 32 lower-case hex digits (from the kernel's
// random source).
std::string random_token();

}  // namespace tessavane
