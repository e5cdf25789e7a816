#!/usr/bin/env bash
# Requests per second of the parsing service over TLS with keep-alive: 4 curl processes, each
# sending its share of the requests on one connection. POST /json with the simulator's synthetic
# card against GET /health (an empty 200 of the same server: TLS, HTTP and the event loop only).
# Prints figures; asserts nothing.
set -euo pipefail
requests=2000
while [[ $# -gt 0 ]]; do
    case $1 in
    --requests) requests=$2; shift 2 ;;
    *) echo "usage: parser_service_bench [--requests N]" >&2; exit 2 ;;
    esac
done
clients=4
per_client=$((requests / clients))

work=$(mktemp -d)
service_pid=
cleanup() {
    [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
(set +o pipefail; tr -dc a-z </dev/urandom | head -c 128 >"$work/api.key")
"$TACHOCARD_SIM" --synthetic --offline --write-ddd "$work/card.ddd" --write-root "$work/root.bin"

"$SERVICE" --cert "$work/cert.pem" --key "$work/key.pem" --api-key-file "$work/api.key" \
    --port 0 --root "$work/root.bin" >"$work/url" 2>/dev/null &
service_pid=$!
for _ in $(seq 100); do
    [[ -s $work/url ]] && break
    sleep 0.1
done
url=$(head -n1 "$work/url")

# One curl config per client: per_client transfers to the same URL, reusing one connection.
write_config() { # path method
    local config=$work/$1.conf
    : >"$config"
    for _ in $(seq "$per_client"); do
        printf 'url = "%s%s"\noutput = "/dev/null"\n' "$url" "$1" >>"$config"
    done
}
write_config /json
write_config /health


run() { # name curl-arguments...
    local name=$1
    shift
    local start end pids=()
    start=$(date +%s.%N)
    for i in $(seq "$clients"); do
        curl -sS --cacert "$work/cert.pem" -w '%{http_code}\n' "$@" >"$work/$name.$i.codes" &
        pids+=($!)
    done
    wait "${pids[@]}" || true
    end=$(date +%s.%N)
    local ok
    ok=$(cat "$work/$name".*.codes | grep -c '^200$' || true)
    echo "$name $ok $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
}

key=$(cat "$work/api.key")
floor=$(run health -K "$work/health.conf")
json=$(run json -K "$work/json.conf" -H "Authorization: Bearer $key" \
    -H 'Content-Type: application/octet-stream' --data-binary "@$work/card.ddd")

read -r _ floor_ok floor_s <<<"$floor"
read -r _ json_ok json_s <<<"$json"
floor_rps=$(awk -v n="$floor_ok" -v s="$floor_s" 'BEGIN { print n / s }')
json_rps=$(awk -v n="$json_ok" -v s="$json_s" 'BEGIN { print n / s }')
printf 'parsing service, %d clients, keep-alive TLS, %d requests each kind\n' "$clients" "$requests"
printf '  GET /health (empty 200, floor): %4d ok, %8.1f requests/s\n' "$floor_ok" "$floor_rps"
printf '  POST /json (%d-byte card):    %4d ok, %8.1f requests/s\n' \
    "$(stat -c %s "$work/card.ddd")" "$json_ok" "$json_rps"
printf '  ratio /json to floor: %.2f\n' "$(awk -v a="$json_rps" -v b="$floor_rps" 'BEGIN { print a / b }')"
