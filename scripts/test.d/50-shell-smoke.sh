#!/usr/bin/env bash
# The real window under Xvfb, driven by WebKitWebDriver: window, overview,
# command round trip, events, media playback and seeking, a screenshot.
set -euo pipefail
cd "$TESSAVANE_ROOT"
APP="$TESSAVANE_ROOT/build/app/tessavane"
if [ ! -e "$APP" ]; then
  echo "shell smoke: skipped, $APP is not built yet"
  exit 0
fi
if ! grep -q run_window <(nm -C "$APP" 2>/dev/null); then
  echo "shell smoke: no window in $APP (built with TESSAVANE_SHELL=OFF?)"
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  timeout 300 python3 tests/shell/smoke.py "$APP" "$TESSAVANE_ARTIFACTS"
