#!/usr/bin/env bash
# Builds the program's Debian package with CPack and prints the package's path.
# Usage: scripts/package.sh [build-dir]   (default: $BUILD_DIR or build/, reused when configured)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-${BUILD_DIR:-build}}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" >&2
fi
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
# Only the program: installing skips the tests (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY).
cmake --build "$BUILD_DIR" --target tachyra -j"$(nproc)" >&2
log=$(cd "$BUILD_DIR" && cpack -G DEB --config CPackConfig.cmake 2>&1) || {
    printf '%s\n' "$log" >&2
    exit 1
}
printf '%s\n' "$log" >&2
package=$(printf '%s\n' "$log" | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' | head -n 1)
if [ -z "$package" ] || [ ! -f "$package" ]; then
    echo "package.sh: cpack named no package" >&2
    exit 1
fi
printf '%s\n' "$package"
