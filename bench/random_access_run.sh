#!/usr/bin/env bash
# Runs the random-access benchmarks (bench/random_access.py: the video family
# against PyAV and torchcodec's exact mode, with frames decoded and seeks
# counted) and prints their tables in markdown for bench/RESULTS.md.
# Usage: bench/random_access_run.sh [ROUNDS] [build-dir] [BEFORE_BINARY]
#   BEFORE_BINARY: an fb_bench_random_access built from an earlier tree, run
#   side by side as "library before".
# Environment: FB_BENCH_CLIPS as bench/run.sh; FB_BENCH_PEERS, a Python with
# numpy, av and torchcodec (default /work/peers-venv/bin/python);
# FB_BENCH_CPU, the one CPU the single-thread rows run on (default the last);
# FB_BENCH_CPUS, the four for the threaded rows (default 8-11).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=${1:-3}
build=${2:-${FB_BENCH_BUILD:-$root/build-bench}}
before=${3:-}
clips=${FB_BENCH_CLIPS:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge-bench}
peers=${FB_BENCH_PEERS:-/work/peers-venv/bin/python}
"$here/make_clips.sh" "$clips" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFRAMEBRIDGE_BUILD_BENCH=ON \
    -DFRAMEBRIDGE_BUILD_TESTS=OFF -DFRAMEBRIDGE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target fb_bench_random_access -- -j6 >&2
args=("$clips" "$build/bench/fb_bench_random_access" --rounds "$rounds")
[[ -n $before ]] && args+=(--before "$before")
"$peers" "$here/random_access.py" "${args[@]}"
