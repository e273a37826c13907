#!/usr/bin/env bash
# Benchmarks the Python package (bench/python_bench.py) and writes its block of
# bench/RESULTS.md.
# Usage: bench/python_run.sh [build-dir]   (default: build-bench-python)
# Environment: FB_BENCH_CLIPS (clip cache, default ~/.cache/framebridge-bench),
# FB_BENCH_BUILD (the build folder when no argument names one), FB_BENCH_CPU (the
# CPU every run is pinned to, default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
clips=${FB_BENCH_CLIPS:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge-bench}
build=${1:-${FB_BENCH_BUILD:-$root/build-bench-python}}

"$root/scripts/lib/install-packages.sh" ffmpeg python3-numpy python3-av python3-opencv util-linux valgrind \
    cmake ninja-build pkg-config g++ libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev \
    libswscale-dev
"$here/make_clips.sh" "$clips" >&2

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFRAMEBRIDGE_BUILD_TESTS=OFF \
    -DFRAMEBRIDGE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target framebridge >&2
cc -O2 -Wall -Wextra -I"$root/include" "$here/video_loop.c" -L"$build" -lframebridge \
    -Wl,-rpath,"$build" -o "$build/fb_video_loop"

exec /usr/bin/python3 "$here/python_bench.py" run --library "$build/libframebridge.so" \
    --c-loop "$build/fb_video_loop" --clips "$clips" --results "$here/RESULTS.md" \
    --cpu "${FB_BENCH_CPU:-2}" --notes "$here/python_notes.md"
