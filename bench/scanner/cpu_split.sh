#!/usr/bin/env bash
# Where a scan's CPU goes: runs quellary once on a case with every FFmpeg it
# starts timed, and prints the CPU seconds (user + system) of the broadcast's
# picture, the broadcast's sound, the assets, the probes and the scanner's
# own threads, beside a plain `ffmpeg -i BROADCAST -f null -` decode. The
# last line is the floor: the scan's FFmpeg CPU spread over every core, as a
# ratio to the plain decode's wall time. A scan cannot be faster than that
# ratio while its decodes cost that CPU, however cheap its matching.
#
#   bench/scanner/cpu_split.sh CASE_DIR[:N][,OPTION...]
#
# CASE_DIR:N and ,OPTION as for run.sh. Env: QUELLARY, FFMPEG, OUT (as for
# run.sh). The scan runs with an empty cache of decoded assets.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 CASE_DIR[:N][,OPTION...]" >&2; exit 2; }
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

work="$(mktemp -d /tmp/quellary-cpu.XXXXXX)"
trap 'rm -rf "$work"' EXIT
parse_case "$1" "$work"
broadcast="$dir/broadcast.mp4"

# The wrapper the scanner runs instead of FFmpeg: FFmpeg as its child (same
# pipes), then the child's CPU and the arguments, one line per run.
log="$work/ffmpeg.log"
cat >"$work/ffmpeg" <<WRAP
#!/usr/bin/env bash
"$FFMPEG" "\$@"
rc=\$?
times >"$work/times.\$\$"
{ tail -n 1 "$work/times.\$\$" | tr '\n' ' '; printf '%s\n' "\$*"; } >>"$log"
rm -f "$work/times.\$\$"
exit \$rc
WRAP
chmod +x "$work/ffmpeg"

seconds() { python3 -c 'import re,sys; m=re.findall(r"(\d+)m([\d.]+)s", sys.argv[1]); print(sum(int(a)*60+float(b) for a,b in m[:2]))' "$1"; }

t0=$(date +%s.%N)
"$FFMPEG" -nostdin -v quiet -i "$broadcast" -f null -
t1=$(date +%s.%N)
times >"$work/times"
plain_cpu=$(seconds "$(tail -n 1 "$work/times")")
plain_wall=$(python3 -c "print($t1 - $t0)")

t0=$(date +%s.%N)
XDG_CACHE_HOME="$work/cache" "$QUELLARY" --broadcast "$broadcast" --manifest "$manifest" --ffmpeg "$work/ffmpeg" \
  "${extra[@]}" >"$work/out" 2>"$work/err" || echo "scanner exit code $?"
t1=$(date +%s.%N)
times >"$work/times"
all_cpu=$(seconds "$(tail -n 1 "$work/times")")
scan_wall=$(python3 -c "print($t1 - $t0)")

python3 - "$log" "$broadcast" "$all_cpu" "$plain_cpu" "$scan_wall" "$plain_wall" "$(nproc)" <<'PY'
import re, sys
log, broadcast, all_cpu, plain_cpu, scan_wall, plain_wall, cores = sys.argv[1:]
all_cpu, plain_cpu, scan_wall, plain_wall, cores = map(float, (all_cpu, plain_cpu, scan_wall, plain_wall, cores))
parts = {"broadcast picture": [0, 0.0], "broadcast sound": [0, 0.0], "assets": [0, 0.0], "probes": [0, 0.0]}
for line in open(log):
    m = re.findall(r"(\d+)m([\d.]+)s", line)
    cpu = sum(int(a) * 60 + float(b) for a, b in m[:2])
    args = line.split(" ", 2)[2] if line.count(" ") >= 2 else ""
    if "-map" not in args:
        kind = "probes"
    elif "file:" + broadcast in args and "rawvideo" in args:
        kind = "broadcast picture"
    elif "file:" + broadcast in args:
        kind = "broadcast sound"
    else:
        kind = "assets"
    parts[kind][0] += 1
    parts[kind][1] += cpu
ffmpeg_cpu = sum(v[1] for v in parts.values())
# The plain decode ran first: its CPU is in the running total.
scan_cpu = all_cpu - plain_cpu
print(f"plain decode    {plain_wall:7.1f} s wall {plain_cpu:7.1f} s CPU")
print(f"scan            {scan_wall:7.1f} s wall {scan_cpu:7.1f} s CPU (ratio {scan_wall / plain_wall:.2f})")
for k, (runs, cpu) in parts.items():
    print(f"  {k:<18}{cpu:7.1f} s CPU in {runs} FFmpeg runs")
print(f"  {'scanner itself':<18}{scan_cpu - ffmpeg_cpu:7.1f} s CPU")
print(f"floor: FFmpeg {ffmpeg_cpu:.1f} s CPU on {cores:.0f} cores = {ffmpeg_cpu / cores:.1f} s wall, "
      f"ratio {ffmpeg_cpu / cores / plain_wall:.2f} to the plain decode")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
