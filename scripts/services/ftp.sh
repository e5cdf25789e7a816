#!/usr/bin/env bash
# The FTP server the upload tests talk to: vsftpd on 127.0.0.1 port 21, plain FTP and explicit
# TLS on the same port, with test users of its own. Its files live below $FTP_BASE.
#   start            start the server (nothing happens when it already runs)
#   stop             stop it (nothing happens when it does not run)
#   restart          stop, then start
#   use-cert NAME    serve certificate "main" or "alt" and restart; vsftpd reads its certificate
#                    only at start, and a plain start serves "main" again
#   status           exit 0 when it runs
#   clean            stop it and remove everything start added to the machine (below)
# Fixed values the tests rely on (tests/upload/uploadfixture.h repeats them):
#   user "tachyftp"     password "tachy-Secret-1"  login dir holds Fahrerdaten_<year>
#   user "tachyspecial" password "p@ss: 50%w"      login dir holds Fahrerdaten_<year>
#   user "tachynodir"   password "tachy-Secret-1"  no year directory, writable login dir
#   $FTP_BASE/home/<user>    login directories     $FTP_BASE/served-cert.pem  the served certificate
#   $FTP_BASE/vsftpd.log     the transfer log
# What start changes on the machine (clean undoes it): the three system users above with their
# groups and passwords (login shell nologin, home below $FTP_BASE), the PAM service file
# /etc/pam.d/tachy-ftp, and the folder $FTP_BASE. Port 21 needs root: a normal user needs sudo
# without a password prompt. When the vsftpd package is not installed (it conflicts with
# pure-ftpd), the binary from the unpacked package is used (see svc_debian_program).
set -euo pipefail
# shellcheck source=scripts/lib/service.sh
source "$(dirname "$(readlink -f "$0")")/../lib/service.sh"

if [ "$(id -u)" -ne 0 ]; then
    if [ "${1:-}" = status ] && ! sudo -n true 2>/dev/null; then
        # Without root the pid file is out of reach: something that answers on port 21 counts.
        (exec 3<>/dev/tcp/127.0.0.1/21) 2>/dev/null
        exit
    fi
    svc_become_root "$(readlink -f "$0")" "$@" || exit 1
fi

FTP_BASE=${FTP_BASE:-/tmp/tachy-ftp}
PORT=21
CONF=$FTP_BASE/vsftpd.conf
PAM_NAME=tachy-ftp
PAM_FILE=/etc/pam.d/$PAM_NAME
HOMES=$FTP_BASE/home
USERS=("tachyftp:tachy-Secret-1:year" "tachyspecial:p@ss: 50%w:year" "tachynodir:tachy-Secret-1:nodir")

running_pid() {
    local run_dir
    run_dir=$(svc_runtime_dir) || return 1
    svc_pid_from "$run_dir/vsftpd.pid" vsftpd
}

# $FTP_BASE has a fixed name in /tmp, where anybody may create it first: use it only when it is
# a real directory of root's.
check_base() {
    if [ -e "$FTP_BASE" ] || [ -L "$FTP_BASE" ]; then
        if [ -L "$FTP_BASE" ] || [ ! -d "$FTP_BASE" ] || [ "$(stat -c %u "$FTP_BASE")" != 0 ]; then
            svc_say "$FTP_BASE exists and is not a directory of root's; not using it"
            return 1
        fi
    fi
}

# A user of ours is one whose home is the login directory this script gives it.
ours_user() { # name
    [ "$(getent passwd "$1" | cut -d: -f6)" = "$HOMES/$1" ]
}

prepare() {
    check_base
    mkdir -p "$FTP_BASE" "$HOMES" "$FTP_BASE/empty"
    chmod 755 "$FTP_BASE" "$HOMES" "$FTP_BASE/empty"
    svc_make_test_cert "$FTP_BASE" main "Test FTP"
    svc_make_test_cert "$FTP_BASE" alt "Test FTP"
    local current=${1:-main}
    echo "$current" >"$FTP_BASE/current"
    cp "$FTP_BASE/cert-$current.pem" "$FTP_BASE/served-cert.pem"
    cp "$FTP_BASE/key-$current.pem" "$FTP_BASE/served-key.pem"
    chmod 600 "$FTP_BASE/served-key.pem"

    cat >"$PAM_FILE" <<PAM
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
        elif ! ours_user "$name"; then
            svc_say "a user $name that this script did not add exists; not touching it"
            return 1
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
listen_port=$PORT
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
secure_chroot_dir=$FTP_BASE/empty
xferlog_enable=YES
vsftpd_log_file=$FTP_BASE/vsftpd.log
CONF
}

start() { # [certificate name]; a plain start always serves the usual certificate
    local run_dir vsftpd pid
    if running_pid >/dev/null; then
        return 0
    fi
    run_dir=$(svc_runtime_dir)
    if svc_port_open "$PORT"; then
        svc_say "port $PORT is taken by another program (pid $(svc_listeners "$PORT" | tr '\n' ' '))"
        return 1
    fi
    vsftpd=$(svc_debian_program vsftpd usr/sbin/vsftpd)
    prepare "${1:-main}"
    # A session of its own, so stop can end the listener together with its connections.
    svc_spawn "$FTP_BASE/vsftpd.out" "$vsftpd" "$CONF"
    pid=$!
    echo "$pid" >"$run_dir/vsftpd.pid"
    if ! svc_wait_port "$PORT" up || ! svc_alive "$pid" vsftpd; then
        svc_say "vsftpd did not start, see $FTP_BASE/vsftpd.out:"
        tail -n 5 "$FTP_BASE/vsftpd.out" >&2 || true
        stop
        return 1
    fi
}

stop() {
    local run_dir
    run_dir=$(svc_runtime_dir)
    if svc_pid_from "$run_dir/vsftpd.pid" vsftpd >/dev/null; then
        svc_stop_pidfile "$run_dir/vsftpd.pid" vsftpd --group
        svc_wait_port "$PORT" down
    fi
    rm -f "$run_dir/vsftpd.pid"
}

clean() {
    local entry name
    stop
    for entry in "${USERS[@]}"; do
        name=${entry%%:*}
        if id "$name" >/dev/null 2>&1 && ours_user "$name"; then
            userdel "$name"
        fi
    done
    rm -f "$PAM_FILE"
    check_base
    rm -rf "$FTP_BASE"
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
