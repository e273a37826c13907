#!/usr/bin/env bash
# Installs what the build needs (only what is missing), then configures and
# builds. Idempotent: a second run installs nothing and rebuilds little.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true

packages=(g++ cmake ninja-build pkg-config python3
          libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev libswscale-dev
          ffmpeg libgtest-dev libffmpeg-nvenc-dev
          python3-numpy python3-pytest python3-pip python3-venv python3-distributed)
"$root/scripts/lib/install-packages.sh" "${packages[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build"
