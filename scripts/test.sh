#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need and runs the whole suite.
# Arguments go to ctest (for example -L unit, -R name). A service that does not start is reported;
# the tests that need it are left out, all others still run, and the run then fails.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}

# Each service script the suite starts, with the test label of the tests that need it.
SERVICES=("pcscd.sh:pcsc" "ftp.sh:ftp" "pureftpd.sh:ftp")

# At the end, stop what this run started, also a server a test started on its own (the upload
# tests start the FTP server when it is down), but leave alone what ran before.
was_running=()
for svc in "$ROOT"/scripts/services/*.sh; do
    if "$svc" status >/dev/null 2>&1; then
        was_running+=("$svc")
    fi
done
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    local svc
    for svc in "$ROOT"/scripts/services/*.sh; do
        if [[ " ${was_running[*]-} " != *" $svc "* ]]; then
            "$svc" stop || true
        fi
    done
}
trap cleanup EXIT

failed=()
failed_labels=()
for entry in "${SERVICES[@]}"; do
    script=${entry%%:*}
    label=${entry##*:}
    if ! "$ROOT/scripts/services/$script" start; then
        echo "test.sh: FAILED to start scripts/services/$script; the tests labelled \"$label\" are skipped" >&2
        failed+=("$script")
        failed_labels+=("$label")
    fi
done

exclude=()
if [ ${#failed_labels[@]} -gt 0 ]; then
    exclude=(-LE "^($(
        IFS='|'
        echo "${failed_labels[*]}"
    ))\$")
fi

cd "$BUILD_DIR"
status=0
echo "test.sh: ctest --output-on-failure --timeout 600 ${exclude[*]} $*"
ctest --output-on-failure --timeout 600 "${exclude[@]}" "$@" || status=$?

if [ ${#failed[@]} -gt 0 ]; then
    echo "test.sh: the run is incomplete: ${failed[*]} did not start, so the tests labelled" \
        "\"${failed_labels[*]}\" did not run" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
