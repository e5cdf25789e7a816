#!/usr/bin/env bash
# Builds the decoder's libFuzzer target with clang-16 in its own build directory and runs it.
#
#   fuzz/run.sh [--seconds N] [--build-dir DIR] [--seeds DIR] [--seed-tool PROGRAM]
#
# --seed-tool runs PROGRAM DIR ROOTS first to write seed files (the test fixtures) into DIR and
# the trusted roots of their signatures into ROOTS, which the fuzzer then trusts.
# Exit status: 0 when the time ran out without a finding, else the fuzzer's (a crash, a
# sanitizer report, a timeout or a leak); the reproducer lands in the build directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=60
build_dir="$here/../build-fuzz"
seeds=""
seed_tool=""
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --seed-tool) seed_tool=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "fuzz/run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

# Absolute paths: the fuzzer runs from the build directory.
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
if [ -n "$seeds" ]; then
    mkdir -p "$seeds"
    seeds=$(cd "$seeds" && pwd)
fi

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake -S "$here" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE= \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 "${launcher[@]}" >/dev/null
cmake --build "$build_dir" --target ddd_decoder_fuzzer -j2

corpus="$build_dir/corpus"
mkdir -p "$corpus"
if [ -n "$seed_tool" ]; then
    seeds=${seeds:-"$build_dir/seeds"}
    mkdir -p "$seeds" "$build_dir/roots"
    "$seed_tool" "$seeds" "$build_dir/roots"
    export DDD_FUZZ_ROOTS="$build_dir/roots"
fi

cd "$build_dir"
# Findings go to the build directory; -timeout catches a hang of a single input, the RSS limit
# an allocation that grows without bound.
exec ./ddd_decoder_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=131072 -print_final_stats=1 "$corpus" ${seeds:+"$seeds"}
