#!/usr/bin/env bash
# Generates the benchmark clips with the ffmpeg CLI into a cache folder
# outside the repository (they are tens of MB). Idempotent: a clip already
# there is kept, so reruns cost nothing.
set -euo pipefail
dir=${1:?usage: make_clips.sh CACHE_DIR}
mkdir -p "$dir"
cd "$dir"

# testsrc2 has moving detail in every frame, so the encoders make real
# P and B frames rather than skipping.
src() { echo "testsrc2=size=$1:rate=30:duration=$2"; }

make() {
    local out=$1; shift
    [[ -s $out ]] && return 0
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out.tmp.${out##*.}"
    mv "$out.tmp.${out##*.}" "$out"
}

x264="-c:v libx264 -preset medium -pix_fmt yuv420p -bf 3 -g 60 -keyint_min 60 -sc_threshold 0"

# 1080p H.264 10 s with B-frames, in MP4 and in MPEG-TS (same stream).
make h264_1080p.mp4 -f lavfi -i "$(src 1920x1080 10)" $x264 -b:v 8M
make h264_1080p.ts -i h264_1080p.mp4 -c copy -f mpegts
make hevc_1080p.mp4 -f lavfi -i "$(src 1920x1080 10)" -c:v libx265 -preset fast -pix_fmt yuv420p \
    -x265-params "keyint=60:min-keyint=60:bframes=4:log-level=error" -b:v 4M -tag:v hvc1
# The video family's open-time benchmark: a 10 s 360p clip and one hour of
# it concatenated (-stream_loop, stream copy; about 140 MB).
make h264_360p_10s.mp4 -f lavfi -i "$(src 640x360 10)" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -bf 3 -g 60 -keyint_min 60 -sc_threshold 0 -b:v 300k
make h264_360p_1h.mp4 -stream_loop 359 -i h264_360p_10s.mp4 -c copy
# Keyframes-only sheets: one hour of 1080p H.264 (a 10 s clip at 1 Mb/s
# concatenated, about 450 MB; a keyframe every 2 s).
make h264_1080p_10s_1m.mp4 -f lavfi -i "$(src 1920x1080 10)" $x264 -b:v 1M
make h264_1080p_1h.mp4 -stream_loop 359 -i h264_1080p_10s_1m.mp4 -c copy
make mpeg4_720p.mp4 -f lavfi -i "$(src 1280x720 10)" -c:v mpeg4 -bf 2 -q:v 4 -g 60
# MJPEG comes out full range (yuvj420p): the delivery path names that range.
make mjpeg_720p.avi -f lavfi -i "$(src 1280x720 10)" -c:v mjpeg -q:v 4 -pix_fmt yuvj420p
# 2160p H.264 5 s, for threaded delivery at the largest size hosts send.
make h264_2160p.mp4 -f lavfi -i "$(src 3840x2160 5)" $x264 -b:v 20M
# The many-streams clip.
make h264_720p.mp4 -f lavfi -i "$(src 1280x720 10)" $x264 -b:v 4M
# Short clips for instruction counts under callgrind (1 s each).
make h264_1080p_1s.mp4 -f lavfi -i "$(src 1920x1080 1)" $x264 -b:v 8M
make hevc_1080p_1s.mp4 -f lavfi -i "$(src 1920x1080 1)" -c:v libx265 -preset fast -pix_fmt yuv420p \
    -x265-params "keyint=60:min-keyint=60:bframes=4:log-level=error" -b:v 4M -tag:v hvc1
make mpeg4_720p_1s.mp4 -f lavfi -i "$(src 1280x720 1)" -c:v mpeg4 -bf 2 -q:v 4 -g 60
make mjpeg_720p_1s.avi -f lavfi -i "$(src 1280x720 1)" -c:v mjpeg -q:v 4 -pix_fmt yuvj420p
# Soak clips: 320x240, one of 10 frames for open/decode/close, one of 10 s
# for the long decode-and-deliver loop.
make h264_240p_10f.mp4 -f lavfi -i "$(src 320x240 1)" -frames:v 10 $x264 -b:v 300k
make h264_240p.mp4 -f lavfi -i "$(src 320x240 10)" $x264 -b:v 300k
