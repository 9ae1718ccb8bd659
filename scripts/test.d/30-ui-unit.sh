#!/usr/bin/env bash
# Interface unit and component tests (Vitest, jsdom).
set -euo pipefail
cd "$TESSAVANE_ROOT/ui"
npx vitest run
