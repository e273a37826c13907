#!/usr/bin/env bash
# Installs the Debian packages the win64 cross build and its Wine test run
# need. Does nothing when they are all present, so it is cheap to call on
# every run.
set -euo pipefail
. "$(dirname "$0")/common.sh"

packages=(
  # cross toolchain, posix thread model (see common.sh)
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev
  # zlib for the PNG encoder of the win64 FFmpeg
  libz-mingw-w64-dev
  # FFmpeg's x86 assembly, and clang as the CUDA compiler for its NVDEC/scale_cuda code
  nasm clang libffmpeg-nvenc-dev
  # unpacking Debian's FFmpeg source package
  dpkg-dev xz-utils
  # FFmpeg's build runs a few host tools of its own (bin2c for the CUDA kernels)
  gcc make cmake ninja-build pkg-config
  # GoogleTest sources, built for MinGW
  googletest
  # running the tests
  wine wine64
  # the Linux ffmpeg CLI makes the reference files the Wine run compares with
  ffmpeg
)

"$(dirname "$0")/../lib/install-packages.sh" "${packages[@]}"
