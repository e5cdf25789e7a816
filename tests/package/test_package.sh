#!/usr/bin/env bash
# The Debian packages as a user gets them: built by scripts/package.sh from this build, free of
# lintian errors, unpacked into a temporary root where the program starts offscreen in portable
# mode and logs; its desktop entry and metainfo validate; the release helper's manifest matches.
# The parsing service's package: its systemd unit verifies, and the unpacked service answers
# over TLS.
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

debs=$(bash "$src/scripts/package.sh" "$build" 2>"$tmp/package.log") ||
    { cat "$tmp/package.log" >&2; fail "package.sh"; }
deb=$(printf '%s\n' "$debs" | sed -n 1p)
service_deb=$(printf '%s\n' "$debs" | sed -n 2p)
echo "packages: $deb $service_deb"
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
# The parsing service's package.
[ "$(dpkg-deb --field "$service_deb" Package)" = ddd-parser-service ] || fail "service package name"
[ "$(dpkg-deb --field "$service_deb" Version)" = 4.19 ] || fail "service version"
service_depends=$(dpkg-deb --field "$service_deb" Depends)
echo "Depends: $service_depends"
[[ $service_depends == *libqt6httpserver6* ]] || fail "service Depends lacks libqt6httpserver6"
[[ $service_depends != *libqt6widgets6* && $service_depends != *pcscd* ]] ||
    fail "the service must not pull in the desktop program's dependencies"
lintian --fail-on error --no-tag-display-limit "$service_deb" >"$tmp/lintian-service.log" 2>&1 ||
    { cat "$tmp/lintian-service.log" >&2; fail "lintian reports errors for the service"; }
cat "$tmp/lintian-service.log"
service_root=$tmp/service-root
dpkg-deb -x "$service_deb" "$service_root"
[ ! -e "$service_root/usr/bin/tachyra" ] || fail "the program is in the service's package"
[ ! -e "$root/usr/bin/ddd-parser-service" ] || fail "the service is in the program's package"
unit=$service_root/lib/systemd/system/ddd-parser-service.service
[ -f "$unit" ] || fail "no systemd unit"
# systemd checks the unit against the unpacked executable (the real path is not installed here).
mkdir -p "$tmp/unit"
sed "s|/usr/bin/ddd-parser-service|$service_root/usr/bin/ddd-parser-service|" "$unit" \
    >"$tmp/unit/ddd-parser-service.service"
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$tmp/unit/ddd-parser-service.service" >"$tmp/verify.log" 2>&1 ||
        { cat "$tmp/verify.log" >&2; fail "systemd-analyze verify"; }
    [ ! -s "$tmp/verify.log" ] || { cat "$tmp/verify.log" >&2; fail "the unit has warnings"; }
fi
# The unpacked service over TLS, asked for its health by curl.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
(set +o pipefail; tr -dc a-z </dev/urandom | head -c 128 >"$tmp/api.key")
"$service_root/usr/bin/ddd-parser-service" --cert "$tmp/cert.pem" --key "$tmp/key.pem" \
    --api-key-file "$tmp/api.key" --port 0 >"$tmp/service.url" 2>"$tmp/service.log" &
service_pid=$!
for _ in $(seq 100); do
    [ -s "$tmp/service.url" ] && break
    sleep 0.1
done
health=$(curl -sS --cacert "$tmp/cert.pem" -o /dev/null -w '%{http_code}' \
    "$(head -n 1 "$tmp/service.url")/health" || true)
kill "$service_pid"
wait "$service_pid" || true
[ "$health" = 200 ] || { cat "$tmp/service.log" >&2; fail "the unpacked service did not answer"; }
echo "package test passed"
