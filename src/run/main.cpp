// Entry point of the application.
//
//   tessavane                      the window (when built with the shell),
//                                  else the same as --serve
//   tessavane --serve [--port N]   the backend over loopback HTTP
//   --data-dir DIR                 use DIR as the application data directory
//                                  (sessions in DIR/sessions) instead of
//                                  $XDG_DATA_HOME/app.tessavane.desktop
//   tessavane --version            prints "tessavane <version>"
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "run/app.h"
#include "run/event_hub.h"
#include "serve/frames.h"
#include "serve/media_files.h"
#include "serve/server.h"
#include "state/app_state.h"
#include "state/store.h"

#ifdef TESSAVANE_HAVE_SHELL
#include "shell/window.h"
#endif

namespace tessavane {
namespace {

struct Options {
  bool serve = false;
  uint16_t port = 0;
  std::optional<std::filesystem::path> data_dir;
};

const char* kUsage =
    "usage: tessavane [--serve [--port N]] [--data-dir DIR]\n"
    "       tessavane --version\n";

// Reads the program's own options; everything else stays for the window
// (GTK's and its own flags). Returns nothing after printing an error.
std::optional<Options> parse_options(int argc, char** argv, bool& window_args) {
  Options o;
  window_args = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") {
      o.serve = true;
    } else if (a == "--port" || a == "--data-dir") {
      if (i + 1 >= argc) {
        std::cerr << "tessavane: " << a << " needs a value\n" << kUsage;
        return std::nullopt;
      }
      std::string v = argv[++i];
      if (a == "--data-dir") {
        o.data_dir = std::filesystem::absolute(v);
        continue;
      }
      char* end = nullptr;
      errno = 0;
      unsigned long port = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || errno != 0 || port > 65535) {
        std::cerr << "tessavane: invalid port " << v << "\n" << kUsage;
        return std::nullopt;
      }
      o.port = static_cast<uint16_t>(port);
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a == "--version") {
      std::cout << "tessavane " << TESSAVANE_VERSION << "\n";
      std::exit(0);
    } else {
      window_args = true;
    }
  }
  return o;
}

// The directory of the shipped executables (quellary, ffmpeg): the running
// executable's own directory, as in the build tree (build/app/), else the
// private folder of an installation (TESSAVANE_PRIVATE_DIR, relative to the
// executable's directory: /usr/bin/tessavane finds /usr/lib/tessavane/).
// Empty when the executable's path cannot be determined.
std::filesystem::path shipped_binaries_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path beside = exe.parent_path();
  if (std::filesystem::exists(beside / "quellary", ec)) return beside;
  std::filesystem::path installed = (beside / TESSAVANE_PRIVATE_DIR).lexically_normal();
  if (std::filesystem::exists(installed / "quellary", ec)) return installed;
  return beside;
}

// Further routes of the --serve server (e.g. the local media route).
std::vector<RouteInstaller> serve_routes() {
  // GET /media?path=<absolute path>: the files that a session names, for
  // the browser form of the interface (the page sends the token cookie).
  // The same under /<token>/media, the form the window's media server uses,
  // for players that cannot send a cookie or a header.
  return {[](ServeRoutes& routes) {
    routes.add_handler("/media", handle_media_request, new MediaRoute{"/media", routes.state});
    const std::string tokened = "/" + routes.token + "/media";
    routes.add_handler(tokened.c_str(), handle_media_request, new MediaRoute{tokened, routes.state});
    // Still frames for the evidence pair (serve/frames.h), beside each media route.
    for (const std::string& media : {std::string("/media"), tokened}) {
      const std::string frame = media + "/frame";
      routes.add_handler(frame.c_str(), handle_frame_request,
                         new FrameRoute{frame, routes.state, routes.app});
    }
  }};
}

int run(int argc, char** argv) {
  bool window_args = false;
  auto options = parse_options(argc, argv, window_args);
  if (!options) return 2;

  // Setup: the data directory, the store, the one shared state.
  std::filesystem::path data_dir;
  if (options->data_dir) {
    data_dir = *options->data_dir;
  } else {
    auto dir = app_data_dir();
    if (!dir.ok()) {
      std::cerr << dir.error() << "\n";
      return 1;
    }
    data_dir = *dir;
  }
  std::filesystem::path sessions_root = data_dir / "sessions";
  std::vector<Project> projects = open_store(sessions_root, std::cerr);
  AppState state = AppState::create(sessions_root, std::move(projects));

  auto hub = std::make_shared<EventHub>();
  App app;
  app.events = hub;
  app.binaries_dir = shipped_binaries_dir();

  if (!options->serve) {
#ifdef TESSAVANE_HAVE_SHELL
    return run_window(app, state, argc, argv);
#endif
  }
  if (window_args) {
    std::cerr << "tessavane: unknown option\n" << kUsage;
    return 2;
  }
  ServeOptions serve;
  serve.port = options->port;
  serve.extra_routes = serve_routes();
  return run_serve(app, state, *hub, serve, std::cout, std::cerr);
}

}  // namespace
}  // namespace tessavane

int main(int argc, char** argv) {
  try {
    return tessavane::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tessavane: " << e.what() << "\n";
    return 1;
  }
}
