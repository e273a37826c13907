#!/usr/bin/env bash
# Runs every benchmark and rewrites bench/RESULTS.md.
# Usage: bench/run.sh [--quick|--full] [--threaded] [build-dir]   (default: build-bench)
#   bench/run.sh            the default run (shorter soak)
#   bench/run.sh --quick    fewer rounds, one-thread decode only, short soak; writes its
#                           table to RESULTS.quick.md in the build folder, not bench/RESULTS.md
#   bench/run.sh --full     the soak at its full counts (100,000 opens, 1,000,000 frames)
#   bench/run.sh --threaded only the threaded-delivery rows, replacing their block in RESULTS.md
# Environment: FB_BENCH_CLIPS (clip cache, default ~/.cache/framebridge-bench),
# FB_BENCH_BUILD (the build folder when no argument names one).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
mode=default
only=()
build=${FB_BENCH_BUILD:-$root/build-bench}
for argument in "$@"; do
    case $argument in
        --quick) mode=quick ;;
        --full) mode=full ;;
        --threaded) only=(--only-threaded) ;;
        -*) echo "usage: bench/run.sh [--quick|--full] [--threaded] [build-dir]" >&2; exit 2 ;;
        *) build=$argument ;;
    esac
done
clips=${FB_BENCH_CLIPS:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge-bench}

# Debian packages the benchmarks need, installed only when missing.
packages=(ffmpeg valgrind libopencv-dev python3-av cmake ninja-build pkg-config g++
          libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev libswscale-dev)
"$root/scripts/lib/install-packages.sh" "${packages[@]}"

"$here/make_clips.sh" "$clips" >&2

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFRAMEBRIDGE_BUILD_BENCH=ON \
    -DFRAMEBRIDGE_BUILD_TESTS=OFF -DFRAMEBRIDGE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target fb_bench fb_bench_alloc fb_bench_opencv >&2

results="$here/RESULTS.md"
[[ $mode == quick ]] && results="$build/RESULTS.quick.md"
exec /usr/bin/python3 "$here/driver.py" --bin-dir "$build/bench" --clips "$clips" \
    --work "$build/bench-work-$mode" --mode "$mode" --results "$results" "${only[@]}"
