# shellcheck shell=bash
# Shared pieces of the service scripts under scripts/services/ and of scripts/demo-card.sh.
# Sourced, not run. Every function is prefixed svc_; none of them exits the calling script.

# Prints a message on standard error, prefixed with the calling script's name.
svc_say() {
    echo "$(basename "$0"): $*" >&2
}

# The per-user folder for pid files, logs and server state: $XDG_RUNTIME_DIR/tachyra when the
# session has one, else /tmp/tachyra-<uid>. Created with mode 0700; a folder of that name that is
# not a plain directory owned by us (somebody planted it in /tmp) is refused, never used.
svc_runtime_dir() {
    local dir
    if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ]; then
        dir=$XDG_RUNTIME_DIR/tachyra
    else
        dir=/tmp/tachyra-$(id -u)
    fi
    mkdir -m 0700 "$dir" 2>/dev/null || true
    if [ -L "$dir" ] || [ ! -d "$dir" ] || [ ! -O "$dir" ]; then
        svc_say "$dir is not a directory of user $(id -un); remove it or set XDG_RUNTIME_DIR"
        return 1
    fi
    chmod 0700 "$dir"
    echo "$dir"
}

# True when pid is a live (not zombie) process whose command name is name. The name check keeps
# a stale pid file from pointing at an unrelated process that got the same number. Reads /proc,
# so it also works for processes of another user (kill -0 would fail with EPERM there).
svc_alive() { # pid name
    local pid=$1 name=$2 stat
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] || return 1
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# The pid stored in file when that process is alive under name; fails otherwise.
svc_pid_from() { # file name
    local pid
    [ -f "$1" ] || return 1
    pid=$(cat "$1" 2>/dev/null) || return 1
    svc_alive "$pid" "$2" || return 1
    echo "$pid"
}

# Ends a process: SIGTERM, up to 5 s for it to go, then SIGKILL and up to 2 s more. With --group
# the whole process group (the process started with setsid) is signalled, which also ends the
# connections a server forked. $SVC_SUDO (empty or "sudo -n") prefixes the kill for processes
# that run as root on behalf of a normal user. Fails when the process is still there at the end.
svc_stop_pid() { # pid name [--group]
    local pid=$1 name=$2 target=$1 _
    svc_alive "$pid" "$name" || return 0
    [ "${3:-}" = --group ] && target=-$pid
    ${SVC_SUDO:-} kill -TERM -- "$target" 2>/dev/null || ${SVC_SUDO:-} kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        svc_alive "$pid" "$name" || return 0
        sleep 0.1
    done
    svc_say "$name (pid $pid) did not end within 5 s, killing it"
    ${SVC_SUDO:-} kill -KILL -- "$target" 2>/dev/null || ${SVC_SUDO:-} kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 1 20); do
        svc_alive "$pid" "$name" || return 0
        sleep 0.1
    done
    svc_say "$name (pid $pid) is still running"
    return 1
}

# Stops the process named in a pid file (see svc_stop_pid) and removes the file.
svc_stop_pidfile() { # file name [--group]
    local pid
    if pid=$(svc_pid_from "$1" "$2"); then
        svc_stop_pid "$pid" "$2" "${3:-}" || return 1
    fi
    rm -f "$1"
}

# Runs a daemon in a session of its own (it must not die with the shell or terminal that started
# it), in the background, with standard input from /dev/null, output appended to log, and no
# other inherited descriptor: a daemon that kept, say, the descriptor of a caller's
# "flock /tmp/tachyra-pcsc.lock" would hold that lock for as long as it runs. $! is the daemon's
# pid (the subshell becomes setsid, which becomes the program, none of them forks).
svc_spawn() { # log program args...
    local log=$1
    shift
    (
        for fd in /proc/"$BASHPID"/fd/*; do
            fd=${fd##*/}
            [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
        done
        exec setsid "$@"
    ) </dev/null >>"$log" 2>&1 &
}

# True when something accepts TCP connections on 127.0.0.1:port.
svc_port_open() { # port
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits up to 10 s until the port is open (up) or closed (down).
svc_wait_port() { # port up|down
    local _
    for _ in $(seq 1 100); do
        if svc_port_open "$1"; then
            [ "$2" = up ] && return 0
        else
            [ "$2" = down ] && return 0
        fi
        sleep 0.1
    done
    svc_say "port $1 did not come $2 within 10 s"
    return 1
}

# The pids of the processes that listen on a TCP port (any address, IPv4 or IPv6), one a line.
svc_listeners() { # port
    local hex inodes pid fd link
    hex=$(printf '%04X' "$1")
    inodes=$(awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u)
    [ -n "$inodes" ] || return 0
    for pid in /proc/[0-9]*; do
        pid=${pid#/proc/}
        for fd in /proc/"$pid"/fd/*; do
            link=$(readlink "$fd" 2>/dev/null) || continue
            case "$link" in
            socket:\[*\])
                link=${link#socket:[}
                if grep -qx "${link%]}" <<<"$inodes"; then
                    echo "$pid"
                    break
                fi
                ;;
            esac
        done
    done
}

# Root for the rest of the script: runs it again through "sudo -n" when we are not root. Fails
# with a message when that is not possible without a password prompt.
svc_become_root() { # "$0" "$@"
    [ "$(id -u)" -eq 0 ] && return 0
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        exec sudo -n -- "$@"
    fi
    svc_say "needs root, or sudo without a password prompt"
    return 1
}

# Path of an executable from a Debian package: the installed one when the package is installed,
# otherwise the one inside the package unpacked (not installed) below the user's cache folder,
# fetched once with "apt-get download". Two FTP servers conflict as installed packages (both
# provide ftp-server), so the tests run whichever is not installed from its unpacked copy.
svc_debian_program() { # package path-inside-package (e.g. usr/sbin/vsftpd)
    local pkg=$1 rel=$2 cache dir tmp deb
    if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' &&
        [ -x "/$rel" ]; then
        echo "/$rel"
        return 0
    fi
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/tachyra/debs
    dir=$cache/$pkg
    if [ ! -x "$dir/$rel" ]; then
        mkdir -p "$cache" || return 1
        (
            flock 9
            [ -x "$dir/$rel" ] && exit 0
            tmp=$(mktemp -d "$cache/.$pkg.XXXXXX") || exit 1
            trap 'rm -rf "$tmp"' EXIT
            (cd "$tmp" && apt-get download -q "$pkg" >/dev/null 2>"$tmp/apt.err") || {
                svc_say "apt-get download $pkg failed: $(tail -n 1 "$tmp/apt.err")"
                exit 1
            }
            deb=("$tmp/${pkg}"_*.deb)
            [ -f "${deb[0]}" ] && dpkg-deb -x "${deb[0]}" "$tmp/root" || {
                svc_say "could not unpack the $pkg package"
                exit 1
            }
            rm -rf "$dir"
            mv "$tmp/root" "$dir"
        ) 9>"$cache/.lock" || return 1
    fi
    [ -x "$dir/$rel" ] || {
        svc_say "the $pkg package holds no $rel"
        return 1
    }
    echo "$dir/$rel"
}

# A self-signed test certificate dir/cert-<name>.pem with its key dir/key-<name>.pem, for
# 127.0.0.1, localhost and 127.0.0.2, where the tests' TCP relay (tests/support) stands in front
# of the server. One made before 127.0.0.2 was named is made anew.
svc_make_test_cert() { # dir name organisation
    local dir=$1 name=$2 org=$3
    if [ -f "$dir/cert-$name.pem" ] &&
        openssl x509 -in "$dir/cert-$name.pem" -noout -ext subjectAltName 2>/dev/null |
        grep -q "IP Address:127.0.0.2"; then
        return 0
    fi
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 \
        -subj "/CN=localhost/O=$org $name" \
        -addext "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost" \
        -keyout "$dir/key-$name.pem" -out "$dir/cert-$name.pem" 2>/dev/null
}
