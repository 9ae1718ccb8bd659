#!/usr/bin/env bash
# The C++ tests of the release build.
set -euo pipefail
cd "$TESSAVANE_ROOT"
ctest --test-dir build --output-on-failure -j "$(nproc)"
