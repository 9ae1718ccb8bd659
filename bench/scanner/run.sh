#!/usr/bin/env bash
# Scanner benchmark: runs quellary on generated cases and prints, per case,
# F1 per media type, start error, scan wall time, the wall time of a plain
# `ffmpeg -i BROADCAST -f null -` decode measured in the same run, their
# ratio, and peak memory.
#
#   bench/scanner/run.sh [CASE_DIR[:N][,OPTION...]]...
#
# CASE_DIR defaults to /tmp/bench-out/cases/{smoke,standard,hard}; make cases
# with ../shared/bench/make_case.py (see docs/scanner.md). CASE_DIR:N scans
# with only the first N assets of the manifest (e.g. long:10 beside long,
# to see how the cost grows with the number of assets). Options after commas
# go to the scanner: long,--no-sound beside long gives the cost of matching
# sound.
# Env: QUELLARY (scanner, default build/app/quellary), FFMPEG (default
# build/app/ffmpeg or ffmpeg on PATH), BENCH (default ../shared/bench),
# OUT (where outputs are kept, default /tmp/bench-out/runs), CACHE (cold:
# every scan starts with an empty cache of decoded assets, the default; warm:
# an untimed scan fills $OUT/cache first, as for a rescan of the same assets).
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
BENCH="${BENCH:-$ROOT/../shared/bench}"
[ -d "$BENCH" ] || BENCH=/work/shared/bench
[ $# -gt 0 ] || set -- /tmp/bench-out/cases/smoke /tmp/bench-out/cases/standard /tmp/bench-out/cases/hard

now() { date +%s.%N; }

# Peak of the summed memory of a process and its children (MB), sampled
# every 0.2 s while it runs: proportional set sizes (smaps_rollup), so that
# the FFmpeg libraries the children share are counted once, not once per
# child. A child caught between its spawn and its exec still shares the
# scanner's memory (posix_spawn's vfork) and has its name: it is skipped.
tree_rss_peak() {
  local pid=$1 peak=0 cur name p comm kb
  name=$(basename "$QUELLARY" | cut -c1-15)
  while kill -0 "$pid" 2>/dev/null; do
    cur=0
    for p in $pid $(ps -o pid= --ppid "$pid" 2>/dev/null); do
      comm=$(cat /proc/$p/comm 2>/dev/null) || continue
      [ "$p" != "$pid" ] && [ "$comm" = "$name" ] && continue
      kb=$(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null)
      cur=$((cur + ${kb:-0}))
    done
    [ "$cur" -gt "$peak" ] && peak=$cur
    sleep 0.2
  done
  echo $((peak / 1024))
}

summary=()
for case_arg in "$@"; do
  parse_case "$case_arg" "$OUT"
  broadcast="$dir/broadcast.mp4"
  echo "=== $name ($(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["assets"]))' "$manifest") assets)"

  # Plain decode of the same broadcast, measured in the same run (once per
  # broadcast: long and long:10 share it).
  if [ "${last_broadcast:-}" = "$broadcast" ]; then
    ff=$last_ff
  else
    t0=$(now)
    "$FFMPEG" -nostdin -v quiet -i "$broadcast" -f null -
    t1=$(now)
    ff=$(python3 -c "print($t1 - $t0)")
    last_broadcast=$broadcast
    last_ff=$ff
  fi

  if [ "${CACHE:-cold}" = warm ]; then
    cache="$OUT/cache"
    XDG_CACHE_HOME="$cache" "$QUELLARY" --broadcast "$broadcast" --manifest "$manifest" --ffmpeg "$FFMPEG" \
      "${extra[@]}" >/dev/null 2>&1 || true
  else
    cache="$(mktemp -d /tmp/quellary-cache.XXXXXX)"
  fi
  t0=$(now)
  XDG_CACHE_HOME="$cache" "$QUELLARY" --broadcast "$broadcast" --manifest "$manifest" --ffmpeg "$FFMPEG" "${extra[@]}" >"$OUT/$name.out" 2>"$OUT/$name.err" &
  pid=$!
  peak=$(tree_rss_peak $pid)
  wait $pid || echo "scanner exit code $?"
  t1=$(now)
  scan=$(python3 -c "print($t1 - $t0)")
  [ "${CACHE:-cold}" = warm ] || rm -rf "$cache"

  python3 "$BENCH/score.py" "$dir/truth.json" "$OUT/$name.out" >"$OUT/$name.score"
  f1=$(awk '$1=="video"||$1=="photo"||$1=="audio"||$1=="all" {printf "%s %s  ", $1, $NF}' "$OUT/$name.score")
  serr=$(grep '^start error' "$OUT/$name.score" | sed 's/; duration.*//')
  ratio=$(python3 -c "print($scan / $ff)")
  line=$(printf "%-14s F1 %s| %s | scan %.1f s, ffmpeg decode %.1f s, ratio %.2f | peak %d MB" \
    "$name" "$f1" "$serr" "$scan" "$ff" "$ratio" "$peak")
  echo "$line"
  grep -E '^(video|photo|audio|all) |recall by|false positives' "$OUT/$name.score" | sed 's/^/    /'
  python3 "$(dirname "$0")/starts.py" "$dir/truth.json" "$OUT/$name.out" | sed 's/^/    /'
  summary+=("$line")
  echo "$name $scan $ff" >>"$OUT/times.txt"
done
echo
echo "=== summary (cache ${CACHE:-cold}; load average: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
