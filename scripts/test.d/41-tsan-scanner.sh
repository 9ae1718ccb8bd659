#!/usr/bin/env bash
# The scanner's threaded stages under ThreadSanitizer: the chunked decode and
# its hand-offs, jobs side by side, the asset pass, and whole scans (the
# broadcast pass's gates and queues, in process and as the executable).
set -euo pipefail
cd "$TESSAVANE_ROOT"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTESSAVANE_SANITIZE=thread -DTESSAVANE_SHELL=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target quellary_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$TESSAVANE_ROOT/tests/tsan-scanner.supp" build-tsan/quellary/quellary_tests \
  --gtest_filter='ChunkedDecode.*:ProcessorsTest.*:AssetPass.*:PhotoScan.*:Cli.ScanReports*:Cli.ARecordingsOnly*'
