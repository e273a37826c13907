#!/usr/bin/env bash
# Benchmarks the Python package (bench/python_bench.py) and writes its block of
# bench/RESULTS.md.
# Usage: bench/python_run.sh [build-dir]   (default: build-bench-python)
#        bench/python_run.sh peers [build-dir]   the package against torchcodec, PyAV,
#        OpenCV and decord from PyPI, in the venv bench/peers_venv.sh makes (or the
#        interpreter FB_PEERS_PYTHON names); FB_BENCH_CPUS the CPUs of the
#        default-threading runs (default 2-5).
# Environment: FB_BENCH_CLIPS (clip cache, default ~/.cache/framebridge-bench),
# FB_BENCH_BUILD (the build folder when no argument names one), FB_BENCH_CPU (the
# CPU every run is pinned to, default 2).
set -euo pipefail
mode=python
if [ "${1:-}" = peers ]; then mode=peers; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
clips=${FB_BENCH_CLIPS:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge-bench}
build=${1:-${FB_BENCH_BUILD:-$root/build-bench-python}}

# Debian's PyAV and OpenCV are the peers of the first mode only; the peers
# mode brings its own from PyPI.
peers_of_mode=(python3-av python3-opencv)
[ "$mode" = peers ] && peers_of_mode=()
"$root/scripts/lib/install-packages.sh" ffmpeg python3-numpy "${peers_of_mode[@]}" util-linux valgrind \
    cmake ninja-build pkg-config g++ libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev \
    libswscale-dev
"$here/make_clips.sh" "$clips" >&2

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFRAMEBRIDGE_BUILD_TESTS=OFF \
    -DFRAMEBRIDGE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target framebridge >&2
cc -O2 -Wall -Wextra -I"$root/include" "$here/video_loop.c" -L"$build" -lframebridge \
    -Wl,-rpath,"$build" -o "$build/fb_video_loop"

if [ "$mode" = peers ]; then
  python=${FB_PEERS_PYTHON:-$("$here/peers_venv.sh" | tail -1)}
  exec /usr/bin/python3 "$here/python_bench.py" peers --python "$python" \
      --library "$build/libframebridge.so" --clips "$clips" --results "$here/RESULTS.md" \
      --cpu "${FB_BENCH_CPU:-2}" --cpus "${FB_BENCH_CPUS:-2-5}" --notes "$here/python_peers_notes.md"
fi
exec /usr/bin/python3 "$here/python_bench.py" run --library "$build/libframebridge.so" \
    --c-loop "$build/fb_video_loop" --clips "$clips" --results "$here/RESULTS.md" \
    --cpu "${FB_BENCH_CPU:-2}" --notes "$here/python_notes.md"
