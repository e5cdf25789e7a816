#!/usr/bin/env bash
# Builds the Debian packages with CPack (the program, and the parsing service with its systemd
# unit) and prints their paths, the program's first.
# Usage: scripts/package.sh [build-dir]   (default: $BUILD_DIR or build/, reused when configured)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-${BUILD_DIR:-build}}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" >&2
fi
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
# Only what is installed: installing skips the tests (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY).
cmake --build "$BUILD_DIR" --target tachyra ddd-parser-service -j"$(nproc)" >&2
log=$(cd "$BUILD_DIR" && cpack -G DEB --config CPackConfig.cmake 2>&1) || {
    printf '%s\n' "$log" >&2
    exit 1
}
printf '%s\n' "$log" >&2
packages=$(printf '%s\n' "$log" | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p')
program=$(printf '%s\n' "$packages" | grep '/tachyra_[^/]*\.deb$' || true)
service=$(printf '%s\n' "$packages" | grep '/ddd-parser-service_[^/]*\.deb$' || true)
for package in "$program" "$service"; do
    if [ -z "$package" ] || [ ! -f "$package" ]; then
        echo "package.sh: cpack did not name both packages" >&2
        exit 1
    fi
done
printf '%s\n%s\n' "$program" "$service"
