#!/usr/bin/env bash
# Builds Debian's FFmpeg 5.1 source with clang and AddressSanitizer, shared,
# with only what the library, the program and the tests use, and prints the
# install prefix on its last line. The prefix is cached under
# $FRAMEBRIDGE_CACHE keyed on the source version, the configure line and the
# tool versions, so a second run only checks the key.
# Usage: scripts/ffmpeg-asan.sh        (FRAMEBRIDGE_JOBS=N: make's jobs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

FB_CACHE=${FRAMEBRIDGE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge}
fb_log() { printf '[ffmpeg-asan] %s\n' "$*" >&2; }
fb_die() { printf '[ffmpeg-asan] error: %s\n' "$*" >&2; exit 1; }
. "$root/scripts/lib/debian-ffmpeg-source.sh"

# Bump when the way the prefix is produced changes in a way the key misses.
recipe=1

components=(
  --enable-decoder=h264,hevc,mpeg4,mjpeg,mxpeg
  --enable-parser=h264,hevc,mpeg4video,mjpeg
  # The fixtures' containers, camera streams, and the playlist formats the
  # reader's nested-open rules are tested with.
  --enable-demuxer=mov,matroska,avi,mpegts,h264,hevc,m4v,mjpeg,mpjpeg,mxg,wav,rtsp,rtp,sdp,hls,concat,image2
  --enable-protocol=file,tcp,udp,rtp,http,data,hls
  --enable-filter=buffer,buffersink,split,format,scale,hwdownload
  # The command-line program writes PNG pictures.
  --enable-encoder=png --enable-zlib
)

configure_args=(
  --cc=clang --cxx=clang++
  --extra-cflags="-fsanitize=address -fno-omit-frame-pointer -g"
  --extra-ldflags=-fsanitize=address
  --enable-shared --disable-static --disable-stripping
  --disable-programs --disable-doc
  --disable-everything
  # Nothing from the machine (no CUDA, no VA-API, no X11): only what is
  # listed here is built and instrumented.
  --disable-autodetect --enable-pthreads
  --disable-avdevice --disable-swresample --disable-postproc
  --enable-avcodec --enable-avformat --enable-avfilter --enable-swscale
  --enable-network
  "${components[@]}"
)

tool_versions() {
  clang --version | head -n1
  nasm -v
  dpkg-query -W -f='${Version}\n' zlib1g-dev
}

jobs() {
  if [ -n "${FRAMEBRIDGE_JOBS:-}" ]; then echo "$FRAMEBRIDGE_JOBS"; else nproc; fi
}

configure_asan() {
  local src=$1 build=$2 prefix=$3
  (cd "$build" && "$src/configure" --prefix="$prefix" "${configure_args[@]}" >configure.log 2>&1)
}

# A library left uninstrumented (a flag lost on the way) would hide exactly
# what this build is for.
check_instrumented() {
  local prefix=$1 lib
  for lib in avcodec avformat avfilter avutil swscale; do
    [ "$(nm -D "$prefix/lib/lib$lib.so" | grep -c ' U __asan_init$')" -eq 1 ] \
      || fb_die "lib$lib.so is not built with AddressSanitizer"
  done
}

main() {
  "$root/scripts/lib/install-packages.sh" clang libclang-rt-14-dev nasm make pkg-config \
    zlib1g-dev dpkg-dev xz-utils >&2
  fb_ffmpeg_cached_build asan "" configure_asan check_instrumented "$(jobs)"
}

main "$@"
