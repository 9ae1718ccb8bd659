#!/usr/bin/env bash
# The real window under Xvfb, driven by WebKitWebDriver: window, overview,
# command round trip, events, media playback and seeking, file drops, a
# screenshot.
set -euo pipefail
cd "$TESSAVANE_ROOT"
APP="$TESSAVANE_ROOT/build/app/tessavane"
if [ ! -x "$APP" ] || ! grep -q run_window <(nm -C "$APP" 2>/dev/null); then
  echo "shell smoke: no window in $APP (built with TESSAVANE_SHELL=OFF?)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A second window to drag files from.
cc -O1 -o "$work/drag_source" tests/shell/drag_source.c $(pkg-config --cflags --libs gtk+-3.0)
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  timeout 300 python3 tests/shell/smoke.py "$APP" "$TESSAVANE_ARTIFACTS" "$work/drag_source"
