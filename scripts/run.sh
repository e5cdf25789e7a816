#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. Without a real card reader it starts
# pcscd with the virtual reader and a simulated driver card, so a download can be tried at once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}

if [ -x scripts/demo-card.sh ]; then
    scripts/demo-card.sh start
    trap 'scripts/demo-card.sh stop' EXIT
fi

exec_dir=$(pwd)/$BUILD_DIR/app/main
"$exec_dir/tachyra" "$@"
