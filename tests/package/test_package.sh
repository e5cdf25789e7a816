#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package.sh from this build, free of
# lintian errors, unpacked into a temporary root where the program starts offscreen in portable
# mode and logs; its desktop entry and metainfo validate; the release helper's manifest matches.
# Usage: test_package.sh SOURCE_DIR BUILD_DIR MANIFESTCHECK
set -euo pipefail
src=$1
build=$2
manifestcheck=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

deb=$(bash "$src/scripts/package.sh" "$build" 2>"$tmp/package.log") ||
    { cat "$tmp/package.log" >&2; fail "package.sh"; }
echo "package: $deb"
[ "$(dpkg-deb --field "$deb" Package)" = tachyra ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Version)" = 4.19 ] || fail "version"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for needed in pcscd curl openssl libqt6widgets6 libpcsclite1 libqt6svg6 qt6-qpa-plugins; do
    pattern="(^|[ ,])$needed([ ,(]|$)"
    [[ $depends =~ $pattern ]] || fail "Depends lacks $needed"
done
[[ $depends != *vsmartcard* ]] || fail "vsmartcard-vpcd must only be suggested"
[ "$(dpkg-deb --field "$deb" Suggests)" = vsmartcard-vpcd ] || fail "Suggests"
[ -n "$(dpkg-deb --field "$deb" Maintainer)" ] || fail "Maintainer"

lintian --fail-on error --no-tag-display-limit "$deb" >"$tmp/lintian.log" 2>&1 ||
    { cat "$tmp/lintian.log" >&2; fail "lintian reports errors"; }
cat "$tmp/lintian.log"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/tachyra" ] || fail "no /usr/bin/tachyra"
for icon in scalable/apps/tachyra.svg 256x256/apps/tachyra.png 32x32/apps/tachyra.png; do
    [ -f "$root/usr/share/icons/hicolor/$icon" ] || fail "icon $icon missing"
done
desktop-file-validate "$root/usr/share/applications/tachyra.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "metainfo"

# The unpacked program in portable mode, offscreen, no card reader: it must come up and log.
work=$tmp/work
mkdir -p "$work" "$tmp/home"
touch "$work/.portable"
status=0
(cd "$work" && HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache \
    QT_QPA_PLATFORM=offscreen timeout 8 "$root/usr/bin/tachyra" >"$tmp/stdout.log" 2>&1) ||
    status=$?
[ "$status" -eq 124 ] || { cat "$tmp/stdout.log" >&2; fail "tachyra ended early ($status)"; }
logs=("$work"/data/Logs/*)
[ -s "${logs[0]}" ] || { cat "$tmp/stdout.log" >&2; fail "no log file in data/Logs"; }
echo "first log lines:"
head -n 5 "${logs[0]}"

url=https://updates.tachyra.example/Updates/$(basename "$deb")
bash "$src/tools/update-manifest/make-manifest.sh" "$deb" "$url" >"$tmp/tachyra_updates.txt"
cat "$tmp/tachyra_updates.txt"
"$manifestcheck" "$tmp/tachyra_updates.txt" "$deb" || fail "manifest does not match the package"
echo "package test passed"
