#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}

# Absolute paths: the suite runs from the build directory, and the services must stop whatever
# way the run ends.
cleanup() {
    for svc in "$ROOT"/scripts/services/*.sh; do
        [ -x "$svc" ] && "$svc" stop || true
    done
}
trap cleanup EXIT
for svc in "$ROOT"/scripts/services/*.sh; do
    [ -x "$svc" ] && "$svc" start
done

cd "$BUILD_DIR"
ctest --output-on-failure --timeout 600 "$@"
