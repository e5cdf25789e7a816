#!/usr/bin/env bash
# pcscd with the virtual readers of vsmartcard-vpcd ("Virtual PCD 00 00" on TCP 35963, "Virtual
# PCD 00 01" on 35964).
#   start    idempotent; waits until the driver listens. A pcscd that runs already is used when it
#            serves the virtual reader and never stopped by this script.
#   stop     ends only the pcscd this script started, and waits for it
#   restart  stop, then start
#   status   prints running/stopped; exit 0 when the virtual reader is served
# pcscd runs as root; a normal user needs sudo without a password prompt for start and stop.
# Pid file and log live in the per-user runtime folder (see scripts/lib/service.sh), unless
# PCSCD_PIDFILE or PCSCD_LOGFILE name others.
set -euo pipefail
# shellcheck source=scripts/lib/service.sh
source "$(dirname "$(readlink -f "$0")")/../lib/service.sh"

RUN_DIR=$(svc_runtime_dir)
PIDFILE=${PCSCD_PIDFILE:-$RUN_DIR/pcscd.pid}
LOGFILE=${PCSCD_LOGFILE:-$RUN_DIR/pcscd.log}
VPCD_PORT_HEX=8C7B # 35963
SVC_SUDO=""
[ "$(id -u)" -eq 0 ] || SVC_SUDO="sudo -n"

ours_running() {
    svc_pid_from "$PIDFILE" pcscd >/dev/null
}

# The driver opens its listening socket when pcscd loads it, i.e. once the readers exist.
vpcd_listening() {
    grep -qiE "^ *[0-9]+: [0-9A-F]+:${VPCD_PORT_HEX} [0-9A-F]+:[0-9A-F]+ 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

start() {
    local pid
    if ours_running; then
        return 0
    fi
    rm -f "$PIDFILE"
    if pgrep -x pcscd >/dev/null; then
        # Somebody else's pcscd: use it, never own it.
        if ! vpcd_listening; then
            svc_say "a pcscd not started here is running without the virtual reader"
            return 1
        fi
        return 0
    fi
    if [ ! -e /usr/lib/pcsc/drivers/serial/libifdvpcd.so ]; then
        svc_say "vsmartcard-vpcd is not installed"
        return 1
    fi
    if [ -n "$SVC_SUDO" ] && ! { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }; then
        svc_say "pcscd runs as root: needs root, or sudo without a password prompt"
        return 1
    fi
    # The pid is written by the shell that then becomes pcscd, so it is pcscd's own pid also
    # when sudo stands between (sudo's $! would be useless for stop).
    : >"$LOGFILE"
    # shellcheck disable=SC2016,SC2086 # $$ is the inner shell's; SVC_SUDO is empty or two words
    svc_spawn "$LOGFILE" $SVC_SUDO sh -c 'echo $$ >"$1" && exec pcscd --foreground >>"$2" 2>&1' \
        pcscd-start "$PIDFILE" "$LOGFILE"
    for _ in $(seq 1 100); do
        if vpcd_listening && ours_running; then
            return 0
        fi
        # The pid file names the launching shell until it has become pcscd.
        pid=$(cat "$PIDFILE" 2>/dev/null || true)
        if [ -n "$pid" ] && ! svc_alive "$pid" pcscd && ! svc_alive "$pid" sh; then
            svc_say "pcscd ended during start, see $LOGFILE:"
            tail -n 5 "$LOGFILE" >&2 || true
            rm -f "$PIDFILE"
            return 1
        fi
        sleep 0.1
    done
    svc_say "the virtual reader did not appear within 10 s, see $LOGFILE"
    stop
    return 1
}

stop() {
    svc_stop_pidfile "$PIDFILE" pcscd
}

case "${1:-}" in
start) start ;;
stop) stop ;;
restart)
    stop
    start
    ;;
status)
    if ours_running || vpcd_listening; then
        echo running
    else
        echo stopped
        exit 1
    fi
    ;;
*)
    echo "usage: $0 start|stop|restart|status" >&2
    exit 2
    ;;
esac
