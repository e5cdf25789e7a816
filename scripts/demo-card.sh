#!/usr/bin/env bash
# Demo mode of scripts/run.sh: when no real card reader is present, puts a simulated driver card
# (tachocard-sim --synthetic --gen2, a second-generation card as nearly every driver holds today)
# into pcscd's virtual reader "Virtual PCD 00 00", so a download can be tried without hardware.
# stop takes the card out again and ends a pcscd that start began.
# DEMO_CARD=0 turns the demo off.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/service.sh
source scripts/lib/service.sh

BUILD_DIR=${BUILD_DIR:-build}
SIM=$BUILD_DIR/tools/tachocard-sim/tachocard-sim
LIST=$BUILD_DIR/tools/tachocard-sim/pcsc-list-readers
STATE=${DEMO_CARD_STATE:-$(svc_runtime_dir)/demo-card}
SIM_PIDFILE=$STATE.sim.pid
PCSCD_MARKER=$STATE.started-pcscd
READER="Virtual PCD 00 00"

sim_running() {
    svc_pid_from "$SIM_PIDFILE" tachocard-sim >/dev/null
}

# Beside the program's settings file (as the program finds it when started from here): the
# folder of extra trusted roots, where the demo card's test root goes so its downloads verify.
roots_dir() {
    if [ -e .portable ]; then
        echo "$(pwd)/config/TVX/roots"
    else
        echo "${XDG_CONFIG_HOME:-$HOME/.config}/TVX/roots"
    fi
}

reader_state() {
    "$LIST" 2>/dev/null | awk -F'\t' -v r="$READER" '$1 == r { print $2 }'
}

start() {
    [ "${DEMO_CARD:-1}" != 0 ] || return 0
    if [ ! -x "$SIM" ] || [ ! -x "$LIST" ]; then
        echo "demo-card: simulator not built, no demo card" >&2
        return 0
    fi
    sim_running && return 0
    if ! pgrep -x pcscd >/dev/null; then
        scripts/services/pcscd.sh start || {
            echo "demo-card: pcscd with the virtual reader did not start, no demo card" >&2
            return 0
        }
        touch "$PCSCD_MARKER"
        sleep 1 # USB readers are announced a moment after the virtual ones
    elif [ -z "$(reader_state)" ]; then
        echo "demo-card: the running pcscd has no virtual reader, no demo card" >&2
        return 0
    fi
    local real
    real=$("$LIST" 2>/dev/null | cut -f1 | grep -v '^Virtual PCD' | head -n1 || true)
    if [ -n "$real" ]; then
        echo "demo-card: real reader \"$real\" found, no demo card"
        return 0
    fi
    if reader_state | grep -q PRESENT; then
        echo "demo-card: $READER already holds a card, no demo card"
        return 0
    fi
    : >"$STATE.sim.log"
    local roots
    roots=$(roots_dir)
    mkdir -p "$roots"
    # Every start makes new test chains: their roots (the first generation's key file and, beside
    # it as .g2, the second generation's root certificate) replace those of the last demo.
    svc_spawn "$STATE.sim.log" "$SIM" --synthetic --gen2 --apdu-delay-ms 5 --port 35963 \
        --write-root "$roots/demo-card-root.bin"
    echo $! >"$SIM_PIDFILE"
    echo "demo-card: its test root goes to $roots"
    for _ in $(seq 1 100); do
        if reader_state | grep -q PRESENT; then
            echo "demo-card: simulated driver card (Van Dam, Jan) inserted into \"$READER\""
            return 0
        fi
        sim_running || break
        sleep 0.1
    done
    echo "demo-card: the simulated card did not appear, see $STATE.sim.log" >&2
    stop_sim
    return 0
}

stop_sim() {
    svc_stop_pidfile "$SIM_PIDFILE" tachocard-sim
}

stop() {
    stop_sim
    if [ -f "$PCSCD_MARKER" ]; then
        scripts/services/pcscd.sh stop
        rm -f "$PCSCD_MARKER"
    fi
}

case "${1:-}" in
start) start ;;
stop) stop ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
