# Sourced by the scanner benchmarks (after `set -euo pipefail`): the
# programs and the output folder from the environment (QUELLARY, FFMPEG, OUT;
# see run.sh), checked, and parse_case.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
QUELLARY="${QUELLARY:-$ROOT/build/app/quellary}"
FFMPEG="${FFMPEG:-$ROOT/build/app/ffmpeg}"
[ -x "$FFMPEG" ] || FFMPEG="$(command -v ffmpeg)"
OUT="${OUT:-/tmp/bench-out/runs}"
mkdir -p "$OUT"
[ -x "$QUELLARY" ] || { echo "no scanner at $QUELLARY (build first)" >&2; exit 1; }

# Reads a case argument
# CASE_DIR[:N][,OPTION...] into `dir` (the case), `n` (the number of assets
# to keep, empty for all), `extra` (scanner options) and `name` (for output
# files), and writes the manifest with the first N assets into `manifest_dir`
# when N is given. Usage: parse_case CASE MANIFEST_DIR; then `manifest`.
parse_case() {
  local arg=$1 manifest_dir=$2 o
  extra=()
  if [[ "$arg" == *,* ]]; then
    IFS=, read -r -a extra <<<"${arg#*,}"
    arg="${arg%%,*}"
  fi
  dir="${arg%%:*}"
  n=""
  [ "$arg" != "$dir" ] && n="${arg##*:}"
  name="$(basename "$dir")${n:+-$n}"
  for o in "${extra[@]}"; do name="$name${o#-}"; done
  manifest="$dir/manifest.json"
  if [ -n "$n" ]; then
    manifest="$manifest_dir/$name.manifest.json"
    python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); m["assets"]=m["assets"][:int(sys.argv[2])]; json.dump(m,open(sys.argv[3],"w"))' \
      "$dir/manifest.json" "$n" "$manifest"
  fi
}
