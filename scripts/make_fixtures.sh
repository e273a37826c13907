#!/usr/bin/env bash
# Generates the small test fixtures and the bundled sample clip from FFmpeg's
# own test sources. Run once; the outputs are committed, so tests need no CLI.
# Usage: scripts/make_fixtures.sh [output-dir]   (default: tests/fixtures)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/tests/fixtures}
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src() { echo "testsrc2=size=$1:rate=${2:-25}"; }
x264=(-c:v libx264 -preset veryfast -bf 2 -g 12 -x264-params keyint=12:min-keyint=12:scenecut=0 -pix_fmt yuv420p)

# Elementary streams for the decoder tests.
ff -f lavfi -i "$(src 176x144)" -frames:v 24 "${x264[@]}" -crf 30 -bsf:v h264_mp4toannexb "$out/h264_bframes.h264"
ff -f lavfi -i "$(src 176x144)" -frames:v 24 -c:v libx265 -preset veryfast -crf 32 \
   -x265-params bframes=2:keyint=12:min-keyint=12:scenecut=0:log-level=error -pix_fmt yuv420p "$out/hevc_bframes.hevc"
ff -f lavfi -i "$(src 176x144)" -frames:v 24 -c:v mpeg4 -bf 1 -g 12 -q:v 8 "$out/mpeg4_bframes.avi"
ff -f lavfi -i "$(src 176x144)" -frames:v 10 -c:v mjpeg -pix_fmt yuvj420p -q:v 8 "$out/mjpeg_full420.avi"
ff -f lavfi -i "$(src 176x144)" -frames:v 10 -c:v mjpeg -pix_fmt yuvj422p -q:v 8 "$out/mjpeg_full422.avi"
# MxPEG is Motion JPEG with optional extra segments: complete JPEG frames are
# valid MxPEG key frames.
ff -f lavfi -i "$(src 176x144)" -frames:v 6 -c:v mjpeg -pix_fmt yuvj420p -q:v 8 -f mjpeg "$out/mxpeg_frames.mjpeg"
# An odd width, and a stream tagged BT.709.
ff -f lavfi -i "color=c=0x3060a0:size=1918x1080:rate=25,drawgrid=w=64:h=64:t=4:c=white" -frames:v 3 \
   "${x264[@]}" -crf 40 -bsf:v h264_mp4toannexb "$out/h264_1918x1080.h264"
ff -f lavfi -i "$(src 1920x1080)" -frames:v 4 "${x264[@]}" -crf 45 -bsf:v h264_mp4toannexb "$out/h264_1920x1080.h264"
ff -f lavfi -i "$(src 320x180)" -frames:v 8 "${x264[@]}" -crf 32 \
   -colorspace bt709 -color_primaries bt709 -color_trc bt709 -bsf:v h264_mp4toannexb "$out/h264_bt709.h264"
# A stream whose picture size changes mid-stream (new SPS).
parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT
ff -f lavfi -i "$(src 176x144)" -frames:v 6 "${x264[@]}" -crf 32 -bsf:v h264_mp4toannexb "$parts/a.h264"
ff -f lavfi -i "$(src 320x240)" -frames:v 6 "${x264[@]}" -crf 32 -bsf:v h264_mp4toannexb "$parts/b.h264"
cat "$parts/a.h264" "$parts/b.h264" > "$out/h264_size_change.h264"
# A stream that grows only after the first 16 packets (what an open scouts):
# 20 pictures of 176x144, then 4 of 320x240.
ff -f lavfi -i "$(src 176x144)" -frames:v 20 "${x264[@]}" -crf 40 -bsf:v h264_mp4toannexb "$parts/c.h264"
ff -f lavfi -i "$(src 320x240)" -frames:v 4 "${x264[@]}" -crf 40 -bsf:v h264_mp4toannexb "$parts/d.h264"
cat "$parts/c.h264" "$parts/d.h264" > "$out/h264_grows_late.h264"

# Containers for the media reader.
ff -f lavfi -i "$(src 176x144)" -frames:v 50 "${x264[@]}" -crf 32 -movflags +faststart "$out/h264_bframes.mp4"
ff -i "$out/h264_bframes.mp4" -c copy "$out/h264_bframes.mkv"
ff -i "$out/h264_bframes.mp4" -c copy -bsf:v h264_mp4toannexb "$out/h264_bframes.ts"
ff -i "$out/h264_bframes.mp4" -c copy -bsf:v h264_mp4toannexb "$out/h264_bframes.avi"
ff -f lavfi -i "$(src 176x144)" -frames:v 50 -c:v mpeg4 -bf 1 -g 12 -q:v 8 "$out/mpeg4_bframes.mp4"
# Stream facts: a display matrix (rotate=90 becomes one on a stream copy),
# 10-bit HEVC, a non-square sample aspect ratio, and an edit list that starts
# inside a group of pictures (its leading packets are flagged discard).
ff -i "$out/h264_bframes.mp4" -c copy -metadata:s:v:0 rotate=90 "$out/h264_rotate90.mp4"
ff -i "$out/h264_bframes.mp4" -c copy -metadata:s:v:0 rotate=180 "$out/h264_rotate180.mp4"
ff -i "$out/h264_bframes.mp4" -c copy -metadata:s:v:0 rotate=270 "$out/h264_rotate270.mp4"
# H.264 High 10, a size that is not a multiple of 8 (chroma rows and columns odd).
ff -f lavfi -i "$(src 174x142)" -frames:v 8 -c:v libx264 -preset veryfast -bf 2 -g 8 -crf 32 \
   -pix_fmt yuv420p10le "$out/h264_high10.mp4"
ff -f lavfi -i "$(src 176x144)" -frames:v 12 -c:v libx265 -preset veryfast -crf 32 \
   -x265-params bframes=2:keyint=12:min-keyint=12:scenecut=0:log-level=error -pix_fmt yuv420p10le "$out/hevc_10bit.mp4"
ff -f lavfi -i "$(src 176x144)" -frames:v 12 -vf setsar=12/11 -c:v libx264 -preset veryfast -bf 2 -g 12 \
   -crf 32 -pix_fmt yuv420p "$out/h264_sar12_11.mkv"
ff -ss 0.3 -i "$out/h264_bframes.mp4" -c copy -t 1 "$out/h264_editlist.mp4"
# MPEG-TS starting at 1.4 s with a keyframe every 0.2 s: ten in reach of a seek.
ff -f lavfi -i "$(src 176x144)" -frames:v 50 -c:v libx264 -preset veryfast -bf 2 -g 5 \
   -x264-params keyint=5:min-keyint=5:scenecut=0 -pix_fmt yuv420p -crf 32 -bsf:v h264_mp4toannexb \
   -f mpegts "$out/h264_keyint5.ts"
# The same without its first two packets, as a recording that starts in the
# middle of a group: three pictures that need a lost keyframe, then the
# first keyframe, decoded at 1.52 s.
ff -i "$out/h264_keyint5.ts" -map 0:v -c copy -bsf:v "noise=drop=lt(n\,2)" -f mpegts \
   "$out/h264_late_keyframe.ts"
# And without any keyframe (each packet carries the parameter sets, so it
# still opens): a keyframe search finds nothing anywhere.
ff -i "$out/h264_keyint5.ts" -map 0:v -c copy -bsf:v "dump_extra=freq=all,noise=drop=key" \
   -f mpegts "$out/h264_no_keyframe.ts"
# Open-GOP HEVC: CRA keyframes whose leading (RASL) pictures are presented
# before them and decoded after them.
ff -f lavfi -i "$(src 176x144)" -frames:v 40 -c:v libx265 -preset veryfast -crf 32 \
   -x265-params open-gop=1:keyint=10:min-keyint=10:scenecut=0:bframes=3:log-level=error -pix_fmt yuv420p \
   "$out/hevc_opengop.mkv"
# Random access: an open-GOP HEVC stream that starts on a CRA picture (its
# first leading picture cannot be decoded), a B-pyramid H.264 clip, and
# HEVC with two temporal sub-layers (the non-reference pictures on the top
# one).
ff -i "$out/hevc_opengop.mkv" -c copy -bsf:v "noise=drop=lt(n\,9)" "$out/hevc_cra_start.mkv"
ff -f lavfi -i "$(src 176x144)" -frames:v 48 -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 30 \
   -x264-params keyint=24:min-keyint=24:scenecut=0:bframes=3:b-pyramid=normal:b-adapt=0 "$out/h264_pyramid.mp4"
ff -f lavfi -i "$(src 176x144)" -frames:v 45 -c:v libx265 -preset veryfast -crf 32 \
   -x265-params temporal-layers=1:bframes=3:b-pyramid=1:keyint=15:min-keyint=15:scenecut=0:log-level=error \
   -pix_fmt yuv420p "$out/hevc_sublayers.mkv"
# A variable frame rate: 25 fps, then gaps of 0.34 s, then 0.328 s.
ff -f lavfi -i "$(src 176x144)" -frames:v 40 \
   -vf "setpts='N/25/TB+if(gte(N,10),0.3*(N-9)/TB,0)+if(gte(N,25),-0.012*(N-24)/TB,0)'" \
   -fps_mode passthrough "${x264[@]}" -crf 32 "$out/h264_vfr.mkv"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000" -f lavfi -i "$(src 176x144)" -t 2 \
   -map 0:a -map 1:v -c:a pcm_s16le "${x264[@]}" -crf 34 "$out/audio_first.mkv"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000" -f lavfi -i "$(src 176x144)" -f lavfi -i "$(src 96x64)" -t 1 \
   -map 0:a -map 1:v -map 2:v -c:a pcm_s16le "${x264[@]}" -crf 36 "$out/two_video_streams.mkv"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000" -t 1 -c:a pcm_s16le "$out/audio_only.wav"
head -c 3000 "$out/h264_bframes.mp4" > "$out/truncated_header.mp4"
size=$(stat -c %s "$out/h264_bframes.mkv")
head -c $((size / 2)) "$out/h264_bframes.mkv" > "$out/truncated_midstream.mkv"
# Random bytes from a fixed seed, so the file is reproducible.
python3 -c "import random; random.seed(7); open('$out/random_bytes.bin','wb').write(bytes(random.getrandbits(8) for _ in range(4096)))"

# The sample clip the command-line program uses when no file is given.
mkdir -p "$root/samples"
ff -f lavfi -i "$(src 640x360 30)" -t 4 "${x264[@]}" -crf 30 -movflags +faststart "$root/samples/sample.mp4"
ls -l "$out" "$root/samples"

# An MP4 cut inside its header (moov), for the reader's failed opens.
head -c 1000 "$out/h264_bframes.mp4" > "$out/truncated_moov.mp4"
# Every picture in 8 slices (one NAL unit each), as many cameras send them.
ff -f lavfi -i "$(src 320x240)" -frames:v 12 "${x264[@]}" -crf 34 -x264-params keyint=12:min-keyint=12:scenecut=0:slices=8 \
   -bsf:v h264_mp4toannexb "$out/h264_slices8.h264"
