#!/usr/bin/env bash
# Installs the Debian packages that are missing and builds the project into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(grep -v '^\s*#' scripts/packages.txt | grep -v '^\s*$')
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update
    # Never remove an installed package to make room: vsftpd and pure-ftpd, for example, conflict
    # as packages, and the FTP service scripts run the one that is not installed from its
    # unpacked package instead.
    install=()
    for pkg in "${missing[@]}"; do
        if apt-get -s install --no-install-recommends "$pkg" 2>/dev/null | grep -q '^Remv '; then
            echo "Not installing $pkg: it would remove installed packages"
        else
            install+=("$pkg")
        fi
    done
    if [ ${#install[@]} -gt 0 ]; then
        echo "Installing: ${install[*]}"
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${install[@]}"
    fi
fi

# The evaluation page's npm packages (D3, and the browser tests' driver), when the lock changed.
[ web/node_modules/.package-lock.json -nt web/package-lock.json ] || (cd web && npm ci --no-audit --no-fund)

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
cmake --build "$BUILD_DIR" -j"$(nproc)"
