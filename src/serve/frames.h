// Still frames of a session's media for the interface's evidence pair: one
// JPEG of the broadcast or of an asset at a time t, made by the FFmpeg
// beside the executable on first request and kept in the session's
// directory ("<sessions>/<id>/frames/"), so that asking again costs a file
// read. Only files that the named session itself names are served.
//
// Route (beside the media route, same token):
//   GET <media base>/frame?session=<session id>&path=<absolute path>&t=<seconds>
// e.g. http://127.0.0.1:PORT/TOKEN/media/frame?session=…&path=%2Fm%2Fclip.mp4&t=12.48
// `t` is a decimal number of seconds (0 for a photo), rounded to the
// millisecond. Answers: 200 image/jpeg; 404 when the session does not name
// the file, the arguments do not read, or there is no frame at t (past the
// end); 503 when FFmpeg cannot be run; 405 for methods other than GET/HEAD.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "run/app.h"
#include "state/app_state.h"

namespace tessavane {

struct FrameRoute {
  std::string route;  // the exact path served, e.g. "/<token>/media/frame"
  AppState state;
  App app;            // FFmpeg is looked up beside the executables (ffmpeg_path) per request
};

// The handler, for soup_server_add_handler or the --serve wrapper, with a
// FrameRoute (which must outlive the server) as user data. It runs on the
// server's main context and never blocks it: a missing frame is made by an
// FFmpeg child process while the request waits (at most kMaxFrameJobs run
// at once, the others queue).
void handle_frame_request(SoupServer* server, SoupServerMessage* msg, const char* path,
                          GHashTable* query, gpointer frame_route);

// Registers handle_frame_request for `route` on `server` (the window's
// media server); the route data is owned by the server.
void add_frame_route(SoupServer* server, const std::string& route, const AppState& state,
                     const App& app);

inline constexpr int kMaxFrameJobs = 2;

// The time argument in whole milliseconds: a plain decimal number of
// seconds, 0 to 360000 (100 hours); nothing for anything else.
std::optional<long long> parse_frame_time(std::string_view text);

// Where the frame of `file` (a canonical path) at `ms` is cached in the
// session directory `session_dir`. The name depends on the file's path,
// size and modification time, so a replaced file gets new frames.
std::optional<std::filesystem::path> frame_cache_path(const std::filesystem::path& session_dir,
                                                      const std::filesystem::path& file,
                                                      long long ms);

}  // namespace tessavane
