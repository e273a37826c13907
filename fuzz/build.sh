#!/usr/bin/env bash
# Installs clang's fuzzer runtime if missing, then configures and builds the
# fuzz targets with clang in their own build directory.
# Usage: fuzz/build.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${FUZZ_BUILD:-$root/build-fuzz}}
packages=(clang libclang-rt-14-dev llvm cmake ninja-build pkg-config
          libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev libswscale-dev)
"$root/scripts/lib/install-packages.sh" "${packages[@]}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFRAMEBRIDGE_BUILD_FUZZ=ON -DFRAMEBRIDGE_BUILD_TESTS=OFF -DFRAMEBRIDGE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target reader_fuzzer decoder_fuzzer color_converter_fuzzer \
  video_fuzzer options_fuzzer fuzz_make_seeds
