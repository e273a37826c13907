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

main() {
  "$root/scripts/lib/install-packages.sh" clang libclang-rt-14-dev nasm make pkg-config \
    zlib1g-dev dpkg-dev xz-utils >&2
  mkdir -p "$FB_CACHE"
  # Two runs sharing the cache (a developer's and CI's) take turns.
  exec 9>"$FB_CACHE/ffmpeg-asan.lock"
  flock 9
  local version key prefix
  version=$(fb_ffmpeg_source_version)
  key=$( { echo "recipe=$recipe"; echo "source=$version"; printf '%s\n' "${configure_args[@]}"; tool_versions; } \
         | sha256sum | cut -c1-16)
  prefix=$FB_CACHE/ffmpeg-asan-$key
  if [ -f "$prefix/.complete" ]; then
    fb_log "cached ($prefix)"
    echo "$prefix"
    return
  fi

  local t0 src build
  t0=$(date +%s)
  src=$(fb_ffmpeg_source_dir "$version")
  build=$FB_CACHE/build-ffmpeg-asan-$key
  # Leftovers of earlier failed builds.
  rm -rf "$FB_CACHE"/build-ffmpeg-asan-* "$prefix"
  mkdir -p "$build"

  fb_log "configuring $version with AddressSanitizer"
  (cd "$build" && "$src/configure" --prefix="$prefix" "${configure_args[@]}" >configure.log 2>&1) \
    || { tail -n 30 "$build/configure.log" >&2; tail -n 40 "$build/ffbuild/config.log" >&2 || true; fb_die "ffmpeg configure failed (log: $build)"; }
  fb_log "building with $(jobs) jobs"
  (cd "$build" && make -j"$(jobs)" >make.log 2>&1) \
    || { tail -n 40 "$build/make.log" >&2; fb_die "ffmpeg build failed (log: $build/make.log)"; }
  (cd "$build" && make install >install.log 2>&1) \
    || { tail -n 20 "$build/install.log" >&2; fb_die "ffmpeg install failed"; }

  # A library left uninstrumented (a flag lost on the way) would hide exactly
  # what this build is for.
  local lib
  for lib in avcodec avformat avfilter avutil swscale; do
    [ "$(nm -D "$prefix/lib/lib$lib.so" | grep -c ' U __asan_init$')" -eq 1 ] \
      || fb_die "lib$lib.so is not built with AddressSanitizer"
  done

  printf '%s\n' "source=$version" "${configure_args[@]}" > "$prefix/framebridge-build.txt"
  cp "$build/configure.log" "$prefix/configure.log"
  rm -rf "$build"
  touch "$prefix/.complete"
  fb_log "built in $(( $(date +%s) - t0 )) s ($prefix)"
  echo "$prefix"
}

main "$@"
