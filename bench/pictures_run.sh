#!/usr/bin/env bash
# The upright, cropped and deep pictures rows of bench/RESULTS.md: builds
# fb_bench_pictures, makes its two 1080p clips and prints the table.
#   bench/pictures_run.sh [BUILD_DIR] [CLIP_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench} clips=${2:-$root/build-bench/clips} rounds=${3:-41}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRAMEBRIDGE_BUILD_BENCH=ON >/dev/null
ninja -C "$build" fb_bench_pictures >/dev/null
mkdir -p "$clips"
ff() { ffmpeg -nostdin -v error -y "$@"; }
[[ -s $clips/h264_1080p_3.mp4 ]] ||
  ff -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 3 -c:v libx264 -pix_fmt yuv420p "$clips/h264_1080p_3.mp4"
[[ -s $clips/hevc10_1080p_3.mp4 ]] ||
  ff -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 3 -c:v libx265 -x265-params log-level=error \
     -pix_fmt yuv420p10le "$clips/hevc10_1080p_3.mp4"
"$build/bench/fb_bench_pictures" "$clips/h264_1080p_3.mp4" "$clips/hevc10_1080p_3.mp4" "$rounds"
