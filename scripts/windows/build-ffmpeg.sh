#!/usr/bin/env bash
# Builds a minimal shared FFmpeg 5.1 for win64 from Debian's source package
# and prints the install prefix on stdout. The prefix is cached under
# $FRAMEBRIDGE_CACHE keyed on the source version, the configure line and the
# tool versions, so a second run only checks the key.
set -euo pipefail
. "$(dirname "$0")/common.sh"
. "$(dirname "$0")/../lib/debian-ffmpeg-source.sh"

# Bump when the way the prefix is produced changes in a way the key misses.
recipe=1

components=(
  --enable-decoder=h264,hevc,mpeg4,mjpeg,mxpeg
  --enable-parser=h264,hevc,mpeg4video,mjpeg
  --enable-demuxer=mov,matroska,avi,mpegts,h264,hevc,m4v,mjpeg,mxg,wav,rtsp,rtp,sdp
  --enable-protocol=file,tcp,udp,rtp,http
  --enable-filter=buffer,buffersink,split,format,scale,hwdownload,scale_cuda
  --enable-ffnvcodec --enable-cuda --enable-nvdec --enable-cuda-llvm
  --enable-hwaccel=h264_nvdec,hevc_nvdec,mpeg4_nvdec,mjpeg_nvdec
  # The command-line program writes PNG pictures (zlib linked statically).
  --enable-encoder=png --enable-zlib
  # scale_cuda's kernels stay uncompressed: compressed, libavfilter would need
  # zlib too, which this configure does not link it with.
  --disable-ptx-compression
)

configure_args=(
  --enable-cross-compile --cross-prefix=${FB_TRIPLET}- --target-os=mingw32 --arch=x86_64
  --cc="$FB_CC" --cxx="$FB_CXX"
  --pkg-config=pkg-config
  # The posix-model runtime would otherwise make avutil import clock_gettime
  # and nanosleep from libwinpthread-1.dll; link the runtime into each DLL.
  --extra-ldflags=-static
  --enable-shared --disable-static
  --disable-programs --disable-doc
  --disable-everything
  # Without these FFmpeg picks up d3d11va, dxva2, mediafoundation and schannel
  # from the MinGW headers, none of which the library uses.
  --disable-autodetect --enable-w32threads
  --disable-avdevice --disable-swresample --disable-postproc
  --enable-avcodec --enable-avformat --enable-avfilter --enable-swscale
  --enable-network
  "${components[@]}"
)

# Debian's ffnvcodec.pc adds -I/usr/include, which would put the host's
# FFmpeg headers in front of the cross build's own.
private_pkgconfig() {
  local dir=$1
  mkdir -p "$dir/pkgconfig" "$dir/include"
  rm -rf "$dir/include/ffnvcodec"
  cp -r /usr/include/ffnvcodec "$dir/include/"
  local ver
  ver=$(pkg-config --modversion ffnvcodec 2>/dev/null || echo 0)
  cat > "$dir/pkgconfig/ffnvcodec.pc" <<PC
prefix=$dir
includedir=\${prefix}/include

Name: ffnvcodec
Description: FFmpeg version of Nvidia Codec SDK headers
Version: $ver
Cflags: -I\${includedir}
PC
}

tool_versions() {
  "$FB_CC" --version | head -n1
  ${FB_TRIPLET}-ld --version | head -n1
  nasm -v
  clang --version | head -n1
  pkg-config --modversion ffnvcodec
  dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev
}

configure_win64() {
  local src=$1 build=$2 prefix=$3
  private_pkgconfig "$build/deps"
  (cd "$build" && PKG_CONFIG_LIBDIR="$build/deps/pkgconfig" PKG_CONFIG_PATH= \
     "$src/configure" --prefix="$prefix" "${configure_args[@]}" >configure.log 2>&1)
}

# A prefix that needs a MinGW runtime DLL would fail to load under Wine
# with nothing but an exit code, so check the imports here.
check_imports() {
  local prefix=$1 bad
  bad=$(for f in "$prefix"/bin/*.dll; do ${FB_TRIPLET}-objdump -p "$f" | awk '/DLL Name:/ {print $3}'; done \
        | sort -u | grep -viE '^(av[a-z]*|sw[a-z]*)-[0-9]+\.dll$' \
        | grep -viE '^(kernel32|user32|advapi32|ws2_32|bcrypt|ole32|shell32|msvcrt|api-ms-win-.*)\.dll$' || true)
  [ -z "$bad" ] || fb_die "ffmpeg DLLs import unexpected DLLs: $bad"
}

main() {
  fb_ffmpeg_cached_build win64 "ffmpeg: " configure_win64 check_imports "$(fb_jobs)"
}

main "$@"
