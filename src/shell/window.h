// The desktop window: one GTK window with a WebKit web view that shows the
// embedded interface and talks to the backend through PageBridge
// (src/bridge/page_bridge.h).
//
// What the page may reach: the command table (through the dispatcher), the
// shell requests of PageBridge (open-file dialog, media base URL, ready), the
// app:// scheme serving the three bundled interface files, and the loopback
// media route serving session-named files. Navigation to anything else is
// refused; no other file or process facility is exposed.
#pragma once

#include "run/app.h"
#include "state/app_state.h"

namespace tessavane {

// Opens the window and runs the GTK main loop until it is closed.
// Flags read from argv: "--automation" lets WebKitWebDriver drive the window
// (never allowed otherwise). Other GTK flags are consumed by GTK.
// Returns the process exit code (non-zero when the display cannot be opened
// or the media server cannot listen; the reason goes to standard error).
// Thread: the process's main thread. REQUIRES: called once.
int run_window(const App& app, const AppState& state, int argc, char** argv);

}  // namespace tessavane
