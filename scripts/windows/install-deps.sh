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

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  fb_log "packages: all present"
  exit 0
fi

fb_log "installing: ${missing[*]}"
[ "$(id -u)" -eq 0 ] || fb_die "installing packages needs root (missing: ${missing[*]})"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
