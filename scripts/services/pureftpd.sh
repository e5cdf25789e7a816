#!/usr/bin/env bash
# A second real FTP server for the upload tests: Debian's pure-ftpd on 127.0.0.1, port
# $PUREFTPD_PORT (default 2121, never 21: that is vsftpd's), plain FTP and explicit TLS (-Y 1) on
# the same port, virtual users from pure-pw. Everything lives below $PUREFTPD_BASE (default
# "pureftpd" in the per-user runtime folder, see scripts/lib/service.sh); it adds no system user
# and writes nothing outside that folder.
#   start            start the server (nothing happens when it already runs)
#   stop             stop it (nothing happens when it does not run)
#   restart          stop, then start
#   use-cert NAME    serve certificate "main" or "alt" and restart; a plain start serves "main"
#   status           exit 0 when it runs
#   clean            stop it and remove $PUREFTPD_BASE
# The same test users as scripts/services/ftp.sh (tests/upload/uploadfixture.h):
#   "tachyftp"/"tachy-Secret-1" and "tachyspecial"/"p@ss: 50%w": login dir holds Fahrerdaten_<year>
#   "tachynodir"/"tachy-Secret-1": no year directory, writable login dir
# Files the tests read: $PUREFTPD_BASE/home/<user> (login directories), served-cert.pem (the
# certificate the server presents) and transfer.log (one line per completed transfer, "PUT"
# for uploads). The virtual users write as the system user nobody. Needs root (chroot and the
# user switch of the virtual users); a normal user needs sudo without a password prompt. When
# the pure-ftpd package is not installed (it conflicts with vsftpd), the binaries from the
# unpacked package are used.
set -euo pipefail
# shellcheck source=scripts/lib/service.sh
source "$(dirname "$(readlink -f "$0")")/../lib/service.sh"

PORT=${PUREFTPD_PORT:-2121}
if ! [[ "$PORT" =~ ^[0-9]+$ ]] || [ "$PORT" -lt 1 ] || [ "$PORT" -gt 65535 ] || [ "$PORT" -eq 21 ]; then
    svc_say "PUREFTPD_PORT must be a TCP port other than 21 (vsftpd's), not \"$PORT\""
    exit 2
fi
if [ -z "${PUREFTPD_BASE:-}" ]; then
    PUREFTPD_BASE=$(svc_runtime_dir)/pureftpd
fi
if [ "$(id -u)" -ne 0 ]; then
    svc_become_root env "PUREFTPD_PORT=$PORT" "PUREFTPD_BASE=$PUREFTPD_BASE" \
        "$(readlink -f "$0")" "$@" || exit 1
fi

BASE=$PUREFTPD_BASE
PIDFILE=$BASE/pure-ftpd.pid
HOMES=$BASE/home
USERS=("tachyftp:tachy-Secret-1:year" "tachyspecial:p@ss: 50%w:year" "tachynodir:tachy-Secret-1:nodir")
FTP_UID=nobody
FTP_GID=nogroup

running_pid() {
    svc_pid_from "$PIDFILE" pure-ftpd
}

check_base() {
    if [ -L "$BASE" ] || { [ -e "$BASE" ] && { [ ! -d "$BASE" ] || [ ! -O "$BASE" ]; }; }; then
        svc_say "$BASE exists and is not a directory of $(id -un)'s; not using it"
        return 1
    fi
}

# Debian starts a pure-ftpd on port 21 when the package is installed; that port belongs to the
# vsftpd of ftp.sh, so such a daemon is stopped (the way its init script does it).
stop_debian_daemon() {
    local pid
    for pid in $(svc_listeners 21); do
        svc_alive "$pid" pure-ftpd || continue
        [ "$pid" = "$(cat "$PIDFILE" 2>/dev/null)" ] && continue
        svc_say "stopping the pure-ftpd on port 21 that the Debian package started (pid $pid)"
        if [ -x /etc/init.d/pure-ftpd ]; then
            /etc/init.d/pure-ftpd stop >/dev/null 2>&1 || true
        fi
        svc_stop_pid "$pid" pure-ftpd || return 1
    done
}

prepare() { # certificate name
    local pure_pw=$1 current=$2 year entry name pass kind home hash
    check_base
    mkdir -p "$BASE" "$HOMES"
    # Readable for the user the runtime folder belongs to (started through sudo), whose tests
    # read the certificate and the transfer log; the keys stay root's.
    chmod 0755 "$BASE"
    touch "$BASE/transfer.log"
    chmod 0644 "$BASE/transfer.log"
    chmod 0755 "$HOMES"
    svc_make_test_cert "$BASE" main "Test pure-ftpd"
    svc_make_test_cert "$BASE" alt "Test pure-ftpd"
    cp "$BASE/cert-$current.pem" "$BASE/served-cert.pem"
    cp "$BASE/key-$current.pem" "$BASE/served-key.pem"
    chmod 600 "$BASE/served-key.pem"
    chmod 644 "$BASE/served-cert.pem"

    rm -f "$BASE/pureftpd.passwd" "$BASE/pureftpd.pdb"
    (umask 077 && : >"$BASE/pureftpd.passwd")
    year=$(date +%Y)
    for entry in "${USERS[@]}"; do
        name=${entry%%:*}
        kind=${entry##*:}
        pass=${entry#*:}
        pass=${pass%:*}
        home=$HOMES/$name
        mkdir -p "$home"
        if [ "$kind" = year ]; then
            chown root:root "$home"
            chmod 755 "$home"
            mkdir -p "$home/Fahrerdaten_$year"
            chown "$FTP_UID:$FTP_GID" "$home/Fahrerdaten_$year"
        else
            chown "$FTP_UID:$FTP_GID" "$home"
            chmod 755 "$home"
        fi
        # The account line as "pure-pw useradd -u -g -d" writes it (the "/./" locks the user
        # into the login directory), written here because pure-pw hashes with argon2id, which
        # costs seconds of CPU per start and per login and would make the tests (hundreds of
        # logins) measure password hashing. pure-ftpd checks a SHA-512 crypt hash through
        # crypt(3) as well.
        hash=$(printf '%s' "$pass" | openssl passwd -6 -stdin)
        printf '%s:%s:%s:%s::%s/./::::::::::::\n' "$name" "$hash" "$(id -u "$FTP_UID")" \
            "$(getent group "$FTP_GID" | cut -d: -f3)" "$home" >>"$BASE/pureftpd.passwd"
    done
    "$pure_pw" mkdb "$BASE/pureftpd.pdb" -f "$BASE/pureftpd.passwd" >/dev/null
}

start() { # [certificate name]
    local pure_ftpd pure_pw pid
    if running_pid >/dev/null; then
        return 0
    fi
    stop_debian_daemon
    if svc_port_open "$PORT"; then
        svc_say "port $PORT is taken by another program (pid $(svc_listeners "$PORT" | tr '\n' ' '))"
        return 1
    fi
    pure_ftpd=$(svc_debian_program pure-ftpd usr/sbin/pure-ftpd)
    pure_pw=$(svc_debian_program pure-ftpd usr/bin/pure-pw)
    prepare "$pure_pw" "${1:-main}"
    # -E no anonymous, -A chroot, -H no reverse lookups, -f none: no syslog; passive ports apart
    # from vsftpd's 40100-40299.
    svc_spawn "$BASE/pure-ftpd.out" "$pure_ftpd" -S "127.0.0.1,$PORT" -l "puredb:$BASE/pureftpd.pdb" \
        -E -A -H -f none -Y 1 -2 "$BASE/served-cert.pem,$BASE/served-key.pem" \
        -p 40300:40499 -P 127.0.0.1 -c 200 -C 200 -O "clf:$BASE/transfer.log"
    pid=$!
    echo "$pid" >"$PIDFILE"
    if ! svc_wait_port "$PORT" up || ! svc_alive "$pid" pure-ftpd; then
        svc_say "pure-ftpd did not start, see $BASE/pure-ftpd.out:"
        tail -n 5 "$BASE/pure-ftpd.out" >&2 || true
        stop
        return 1
    fi
}

stop() {
    if running_pid >/dev/null; then
        svc_stop_pidfile "$PIDFILE" pure-ftpd --group
        svc_wait_port "$PORT" down
    fi
    rm -f "$PIDFILE"
}

clean() {
    stop
    check_base
    rm -rf "$BASE"
}

case "${1:-}" in
start) start ;;
stop) stop ;;
restart)
    stop
    start
    ;;
use-cert)
    case "${2:-}" in
    main | alt) ;;
    *)
        echo "usage: $0 use-cert main|alt" >&2
        exit 2
        ;;
    esac
    stop
    start "$2"
    ;;
status) running_pid >/dev/null ;;
clean) clean ;;
*)
    echo "usage: $0 start|stop|restart|use-cert main|alt|status|clean" >&2
    exit 2
    ;;
esac
