# Sourced by the scanner benchmarks: reads a case spec
# CASE_DIR[:N][,OPTION...] into `dir` (the case), `n` (the number of assets
# to keep, empty for all), `extra` (scanner options) and `name` (for output
# files), and writes the manifest with the first N assets into `manifest_dir`
# when N is given. Usage: parse_case_spec SPEC MANIFEST_DIR; then `manifest`.
parse_case_spec() {
  local spec=$1 manifest_dir=$2 o
  extra=()
  if [[ "$spec" == *,* ]]; then
    IFS=, read -r -a extra <<<"${spec#*,}"
    spec="${spec%%,*}"
  fi
  dir="${spec%%:*}"
  n=""
  [ "$spec" != "$dir" ] && n="${spec##*:}"
  name="$(basename "$dir")${n:+-$n}"
  for o in "${extra[@]}"; do name="$name${o#-}"; done
  manifest="$dir/manifest.json"
  if [ -n "$n" ]; then
    manifest="$manifest_dir/$name.manifest.json"
    python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); m["assets"]=m["assets"][:int(sys.argv[2])]; json.dump(m,open(sys.argv[3],"w"))' \
      "$dir/manifest.json" "$n" "$manifest"
  fi
}
