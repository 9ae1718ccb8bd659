#!/usr/bin/env bash
# Interface in a browser: Playwright drives Debian's Chromium against the real
# `build/app/tessavane --serve` with the fixture scanner. Screenshots go to
# $TESSAVANE_ARTIFACTS.
set -euo pipefail
cd "$TESSAVANE_ROOT/ui"
if [ ! -x "$TESSAVANE_ROOT/build/app/tessavane" ]; then
  echo "40-ui-e2e: build/app/tessavane is missing (run make test, which builds first)" >&2
  exit 1
fi
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npx playwright test
