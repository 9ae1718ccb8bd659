#!/usr/bin/env bash
# The Debian package: builds it from build/, installs it into a throw-away
# root with dpkg, checks its name, control fields, file list, desktop entry
# and metainfo, runs the installed program (--version, a scan through
# --serve, the window under Xvfb), then purges it and checks that nothing of
# it is left.
set -euo pipefail
cd "$TESSAVANE_ROOT"
APP_ID=app.tessavane.desktop
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL  $*"; exit 1; }
ok() { echo "ok    $*"; }

deb=$(scripts/package build "$work")
version=$(sed -n 's/^project(tessavane VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
[ "$(basename "$deb")" = "tessavane_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"
ok "built $(basename "$deb") ($(du -h "$deb" | cut -f1))"

# Control fields: the version, and the dependencies computed from the
# binaries plus ffmpeg, each of them installed here.
[ "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" = \
  "Package: tessavane Version: $version Architecture: $arch " ] || fail "control: $(dpkg-deb -f "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for want in ffmpeg gstreamer1.0-libav libc6 'libstdc\+\+6' libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 libcurl4 \
            libfftw3-single3 "libopencv-core[0-9]+"; do
  grep -Eq "(^|, )$want( |,|$)" <<<"$depends" || fail "Depends lacks $want: $depends"
done
missing=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1 | grep '^Inst ' | grep -v '^Inst tessavane ' || true)
[ -z "$missing" ] || fail "dependencies not installed here: $missing"
ok "Depends: $depends"

# A throw-away dpkg root. Dependencies are those of the machine (checked
# above), so dpkg is told not to look for them in the empty root.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
  local force=--force-depends
  [ "$(id -u)" = 0 ] || force="$force,not-root"
  dpkg --root="$root" --log="$work/dpkg-actions.log" "$force" "$@" >"$work/dpkg.log" 2>&1 || fail "dpkg $*: $(cat "$work/dpkg.log")"
  cat "$work/dpkg.log"
}
dpkg_root --install "$deb" >/dev/null

expected="/usr/bin/tessavane
/usr/lib/tessavane/ffmpeg
/usr/lib/tessavane/quellary
/usr/share/applications/$APP_ID.desktop
/usr/share/metainfo/$APP_ID.metainfo.xml
/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
for size in 16 24 32 48 64 128 256; do
  expected="$expected
/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
done
files=$(dpkg_root --listfiles tessavane | while read -r f; do [ -d "$root$f" ] && [ ! -L "$root$f" ] || echo "$f"; done | sort)
[ "$files" = "$(sort <<<"$expected")" ] || fail "file list:
$(diff <(sort <<<"$expected") <(echo "$files") || true)"
[ "$(readlink "$root/usr/lib/tessavane/ffmpeg")" = /usr/bin/ffmpeg ] || fail "ffmpeg link"
for size in 16 24 32 48 64 128 256; do
  got=$(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")
  grep -q "PNG image data, $size x $size," <<<"$got" || fail "${size}x${size} icon is $got"
done
for exe in usr/bin/tessavane usr/lib/tessavane/quellary; do
  if ldd "$root/$exe" | grep -q 'not found'; then fail "$exe: $(ldd "$root/$exe" | grep 'not found')"; fi
done
ok "$(wc -l <<<"$files") files, icons 16 to 256 px and SVG, libraries resolve"

# The desktop entry and the metainfo.
desktop="$root/usr/share/applications/$APP_ID.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = tessavane ] && [ "$(key Icon)" = "$APP_ID" ] && [ "$(key StartupWMClass)" = "$APP_ID" ] \
  || fail "desktop entry: $(cat "$desktop")"
appstreamcli validate --no-net "$root/usr/share/metainfo/$APP_ID.metainfo.xml" >"$work/appstream.txt" 2>&1 \
  || fail "appstreamcli validate: $(cat "$work/appstream.txt")"
ok "desktop entry and metainfo are valid"

[ "$("$root/usr/bin/tessavane" --version)" = "tessavane $version" ] || fail "--version"
ok "tessavane --version: $("$root/usr/bin/tessavane" --version)"

xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  timeout 300 python3 tests/package/installed_check.py "$root" "$work" || fail "the installed program"

# Purged, the package leaves nothing but dpkg's own empty database.
dpkg_root --purge tessavane >/dev/null
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' \
       ! -path './var/lib/dpkg/*' ; find "$root/var/lib/dpkg" -name '*tessavane*')
[ -z "$left" ] || fail "left after purge: $left"
[ -z "$(dpkg-query --admindir="$root/var/lib/dpkg" --show tessavane 2>/dev/null || true)" ] || fail "still known to dpkg"
ok "purged: nothing left"
