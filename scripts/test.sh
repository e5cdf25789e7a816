#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}

cleanup() {
    for svc in scripts/services/*.sh; do
        [ -x "$svc" ] && "$svc" stop || true
    done
}
trap cleanup EXIT
for svc in scripts/services/*.sh; do
    [ -x "$svc" ] && "$svc" start
done

cd "$BUILD_DIR"
ctest --output-on-failure --timeout 600 "$@"
