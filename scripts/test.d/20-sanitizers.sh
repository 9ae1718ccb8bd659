#!/usr/bin/env bash
# The same C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$TESSAVANE_ROOT"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSAVANE_SANITIZE=address,undefined -DTESSAVANE_SHELL=OFF >/dev/null
cmake --build build-asan -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
