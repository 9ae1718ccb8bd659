#!/usr/bin/env bash
# The scan pipeline's tests under ThreadSanitizer: the drain, the scanner's
# reader threads, the queue commands and the session commands running together.
set -euo pipefail
cd "$TESSAVANE_ROOT"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTESSAVANE_SANITIZE=thread -DTESSAVANE_SHELL=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target tessavane_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$TESSAVANE_ROOT/tests/tsan-glib.supp" build-tsan/tests/tessavane_tests \
  --gtest_filter='Drain*:EnqueueScan*:CancelQueue*:QueueCommandTable*:QueueOverServe*:PipelineConcurrency*:ScannerProcess*:Queue*:EmitQueueState*'
