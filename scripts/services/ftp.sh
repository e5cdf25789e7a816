#!/usr/bin/env bash
# The FTP server the upload tests talk to: vsftpd on 127.0.0.1 port 21, plain FTP and explicit
# TLS on the same port, with test users of its own. Everything lives below $FTP_BASE.
#   start            start the server (nothing happens when it already runs)
#   stop             stop it (nothing happens when it does not run)
#   restart          stop, then start
#   use-cert NAME    serve certificate "main" or "alt" and restart; vsftpd reads its certificate
#                    only at start, and a plain start serves "main" again
#   status           exit 0 when it runs
# Fixed values the tests rely on (tests/upload/ftptestserver.h repeats them):
#   user "tachyftp"     password "tachy-Secret-1"  login dir holds Fahrerdaten_<year>
#   user "tachyspecial" password "p@ss: 50%w"      login dir holds Fahrerdaten_<year>
#   user "tachynodir"   password "tachy-Secret-1"  no year directory, writable login dir
set -euo pipefail

FTP_BASE=${FTP_BASE:-/tmp/tachy-ftp}
PID_FILE=$FTP_BASE/vsftpd.pid
CONF=$FTP_BASE/vsftpd.conf
PAM_NAME=tachy-ftp
HOMES=$FTP_BASE/home
USERS=("tachyftp:tachy-Secret-1:year" "tachyspecial:p@ss: 50%w:year" "tachynodir:tachy-Secret-1:nodir")

running() {
    [ -f "$PID_FILE" ] || return 1
    local pid
    pid=$(cat "$PID_FILE")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q vsftpd "/proc/$pid/cmdline" 2>/dev/null
}

make_cert() { # name
    local name=$1
    [ -f "$FTP_BASE/cert-$name.pem" ] && return 0
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 \
        -subj "/CN=localhost/O=Test FTP $name" \
        -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
        -keyout "$FTP_BASE/key-$name.pem" -out "$FTP_BASE/cert-$name.pem" 2>/dev/null
}

prepare() {
    mkdir -p "$FTP_BASE" "$HOMES" /var/run/vsftpd/empty
    chmod 755 "$FTP_BASE" "$HOMES"
    make_cert main
    make_cert alt
    local current=${1:-main}
    echo "$current" >"$FTP_BASE/current"
    cp "$FTP_BASE/cert-$current.pem" "$FTP_BASE/served-cert.pem"
    cp "$FTP_BASE/key-$current.pem" "$FTP_BASE/served-key.pem"
    chmod 600 "$FTP_BASE/served-key.pem"

    cat >/etc/pam.d/$PAM_NAME <<PAM
auth required pam_unix.so nodelay
account required pam_unix.so
session required pam_permit.so
PAM

    local year entry name pass kind home
    year=$(date +%Y)
    for entry in "${USERS[@]}"; do
        name=${entry%%:*}
        kind=${entry##*:}
        pass=${entry#*:}
        pass=${pass%:*}
        home=$HOMES/$name
        if ! id "$name" >/dev/null 2>&1; then
            useradd --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$name"
        fi
        echo "$name:$pass" | chpasswd
        mkdir -p "$home"
        if [ "$kind" = year ]; then
            chown root:root "$home"
            chmod 755 "$home"
            mkdir -p "$home/Fahrerdaten_$year"
            chown "$name:" "$home/Fahrerdaten_$year"
        else
            chown "$name:" "$home"
            chmod 755 "$home"
        fi
    done

    cat >"$CONF" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=21
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
pam_service_name=$PAM_NAME
userlist_enable=NO
ssl_enable=YES
force_local_logins_ssl=NO
force_local_data_ssl=NO
allow_anon_ssl=NO
require_ssl_reuse=NO
ssl_ciphers=HIGH
rsa_cert_file=$FTP_BASE/served-cert.pem
rsa_private_key_file=$FTP_BASE/served-key.pem
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=40100
pasv_max_port=40299
delay_failed_login=0
delay_successful_login=0
max_clients=200
max_per_ip=200
seccomp_sandbox=NO
isolate_network=NO
isolate=NO
secure_chroot_dir=/var/run/vsftpd/empty
xferlog_enable=YES
vsftpd_log_file=$FTP_BASE/vsftpd.log
CONF
}

wait_port() { # up|down
    local i
    for i in $(seq 1 100); do
        if [ "$1" = up ]; then
            (exec 3<>/dev/tcp/127.0.0.1/21) 2>/dev/null && return 0
        else
            (exec 3<>/dev/tcp/127.0.0.1/21) 2>/dev/null || return 0
        fi
        sleep 0.1
    done
    echo "ftp.sh: port 21 did not come $1" >&2
    return 1
}

start() { # [certificate name]; a plain start always serves the usual certificate
    if running; then
        return 0
    fi
    prepare "${1:-main}"
    # A session of its own, so stop can end the listener together with its connections.
    setsid /usr/sbin/vsftpd "$CONF" </dev/null >>"$FTP_BASE/vsftpd.out" 2>&1 &
    echo $! >"$PID_FILE"
    wait_port up
}

stop() {
    if ! running; then
        rm -f "$PID_FILE"
        return 0
    fi
    local pid
    pid=$(cat "$PID_FILE")
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    local i
    for i in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    rm -f "$PID_FILE"
    wait_port down
}

if [ "$(id -u)" -ne 0 ] && [ "${1:-}" != status ]; then
    # Port 21 and the test users need root; without it the upload tests report the missing server.
    echo "ftp.sh: needs root, not touching the FTP test server" >&2
    exit 0
fi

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
status) running ;;
*)
    echo "usage: $0 start|stop|restart|use-cert main|alt|status" >&2
    exit 2
    ;;
esac
