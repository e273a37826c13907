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
          ffmpeg libgtest-dev libffmpeg-nvenc-dev mono-mcs mono-runtime
          # the live-source tests' RTSP server (GStreamer's, on loopback)
          python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-rtsp-server-1.0 gstreamer1.0-rtsp
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
          gstreamer1.0-plugins-bad  # x265enc, for the HEVC camera
          # the Python package and its tests
          python3-numpy python3-pytest python3-pip python3-venv python3-distributed)
"$root/scripts/lib/install-packages.sh" "${packages[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build"
