#!/usr/bin/env bash
# pcscd with the virtual readers of vsmartcard-vpcd ("Virtual PCD 00 00" on TCP 35963, "Virtual
# PCD 00 01" on 35964). start: idempotent, waits until the driver listens. stop: ends only the
# pcscd this script started, and waits for it.
set -euo pipefail

PIDFILE=${PCSCD_PIDFILE:-/tmp/pcscd-vpcd.pid}
LOGFILE=${PCSCD_LOGFILE:-/tmp/pcscd-vpcd.log}
VPCD_PORT_HEX=8C7B # 35963

ours_running() {
    [ -f "$PIDFILE" ] && kill -0 "$(cat "$PIDFILE")" 2>/dev/null
}

# The driver opens its listening socket when pcscd loads it, i.e. once the readers exist.
vpcd_listening() {
    grep -qiE "^ *[0-9]+: [0-9A-F]+:${VPCD_PORT_HEX} [0-9A-F]+:[0-9A-F]+ 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

start() {
    if ours_running; then
        return 0
    fi
    rm -f "$PIDFILE"
    if pgrep -x pcscd >/dev/null; then
        # Somebody else's pcscd: use it, never own it.
        if ! vpcd_listening; then
            echo "pcscd.sh: a pcscd not started here is running without the virtual reader" >&2
            return 1
        fi
        return 0
    fi
    if [ ! -e /usr/lib/pcsc/drivers/serial/libifdvpcd.so ]; then
        echo "pcscd.sh: vsmartcard-vpcd is not installed" >&2
        return 1
    fi
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    # setsid: the daemon must not die with the shell or terminal that started it.
    $SUDO setsid pcscd --foreground >"$LOGFILE" 2>&1 </dev/null &
    echo $! >"$PIDFILE"
    for _ in $(seq 1 100); do
        if vpcd_listening; then
            return 0
        fi
        if ! ours_running; then
            echo "pcscd.sh: pcscd ended during start, see $LOGFILE" >&2
            rm -f "$PIDFILE"
            return 1
        fi
        sleep 0.1
    done
    echo "pcscd.sh: the virtual reader did not appear within 10 s, see $LOGFILE" >&2
    stop
    return 1
}

stop() {
    if ! ours_running; then
        rm -f "$PIDFILE"
        return 0
    fi
    local pid
    pid=$(cat "$PIDFILE")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        sleep 0.2
    fi
    rm -f "$PIDFILE"
}

case "${1:-}" in
start) start ;;
stop) stop ;;
status)
    if ours_running || vpcd_listening; then echo running; else echo stopped; exit 1; fi
    ;;
*)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
