#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) in build-fuzz and runs each
# for a short fixed time on its committed corpus, so that a regression shows
# here. Longer runs: docs/hardening.md. FUZZ_SECONDS overrides the time.
set -euo pipefail
cd "$TESSAVANE_ROOT"
seconds="${FUZZ_SECONDS:-15}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSAVANE_FUZZ=ON -DTESSAVANE_SHELL=OFF -DTESSAVANE_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --target fuzz_all -j 2
status=0
for target in fuzz_project fuzz_project_fast fuzz_session_index fuzz_dispatch fuzz_episode fuzz_text_helpers fuzz_drain_lines; do
  work=$(mktemp -d)  # new inputs go here; the committed corpus stays as it is
  echo "--- $target (${seconds} s)"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/" -print_final_stats=1 "$work" "fuzz/corpus/$target" \
        >"$work/log" 2>&1; then
    status=1
    tail -60 "$work/log"
    mkdir -p "${TESSAVANE_ARTIFACTS:-build/artifacts}/fuzz"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* \
      "${TESSAVANE_ARTIFACTS:-build/artifacts}/fuzz/" 2>/dev/null || true
  else
    grep -E "DONE +cov:|^stat::number_of_executed_units" "$work/log" | tail -2 || true
  fi
  rm -rf "$work"
done
exit $status
