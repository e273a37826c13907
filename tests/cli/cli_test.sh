#!/usr/bin/env bash
# Tests of the framebridge program, one case per run.
# Usage: cli_test.sh CASE PROGRAM FIXTURE_DIR SAMPLE WORK_DIR
# Exit 77 (skipped) when a case needs the ffmpeg program and it is absent.
set -uo pipefail
case_name=$1
fb=$2
fixtures=$3
sample=$4
work=$5/$case_name
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

need_ffmpeg() {
  command -v ffmpeg >/dev/null || { echo "ffmpeg not found: skipped"; exit 77; }
}

# Runs the program; sets rc, out and err.
run() {
  "$fb" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# Decoded pixels of a PNG sequence, one MD5 per frame.
png_md5() {
  ffmpeg -nostdin -v error -i "$1/frame_%06d.png" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'
}

case_sheet() {
  run sheet -o "$work/sheet.png"
  [ "$rc" -eq 0 ] || fail "sheet exited $rc: $err"
  # 640x360 at 240 wide gives tiles of 240x135; the default grid is 3x3.
  python3 "$here/png_tiles.py" "$work/sheet.png" 3 3 240 135 4 || fail "default sheet"
  run sheet "$sample" -o "$work/wide.png" --grid 4x2 --width 100
  [ "$rc" -eq 0 ] || fail "4x2 sheet exited $rc: $err"
  python3 "$here/png_tiles.py" "$work/wide.png" 4 2 100 56 4 || fail "4x2 sheet"
}

# Each line: fixture, decode options, the ffmpeg filter giving the same
# conversion. The scaler is named on both sides, as the library's default
# (fast_bilinear, with accurate rounding for pure format changes of sizes
# not divisible by 8) is not ffmpeg's (bicubic).
decode_cases() {
  cat <<'CASES'
h264_bframes.mp4|--format rgb24|scale=flags=fast_bilinear,format=rgb24
h264_bframes.mp4|--format bgr24 --size 320x240 --scaler bicubic|scale=320:240:flags=bicubic,format=bgr24
h264_bframes.mkv|--format rgba --size 88x72 --scaler bilinear|scale=88:72:flags=bilinear,format=rgba
h264_bframes.ts|--format bgra --size 200x150 --scaler lanczos|scale=200:150:flags=lanczos,format=bgra
mpeg4_bframes.avi|--format argb --size 352x288 --scaler neighbor|scale=352:288:flags=neighbor,format=argb
hevc_bframes.hevc|--format gray --size 160x120 --scaler area|scale=160:120:flags=area,format=gray
mjpeg_full420.avi|--format rgb24 --scaler bicubic|scale=flags=bicubic,format=rgb24
h264_bt709.h264|--format abgr --size 160x90 --scaler bicubic|scale=160:90:flags=bicubic,format=abgr
CASES
}

case_decode_png() {
  need_ffmpeg
  local index=0
  while IFS='|' read -r fixture options filter; do
    index=$((index + 1))
    local ours=$work/ours$index theirs=$work/theirs$index
    mkdir -p "$theirs"
    # shellcheck disable=SC2086
    run decode "$fixtures/$fixture" $options --out "$ours"
    [ "$rc" -eq 0 ] || { fail "$fixture $options: exited $rc: $err"; continue; }
    ffmpeg -nostdin -v error -i "$fixtures/$fixture" -vf "$filter" -f image2 "$theirs/frame_%06d.png"
    local a b
    a=$(png_md5 "$ours")
    b=$(png_md5 "$theirs")
    if [ -z "$a" ] || [ "$a" != "$b" ]; then
      fail "$fixture $options: PNGs differ from ffmpeg -vf $filter ($(echo "$a" | wc -l) vs $(echo "$b" | wc -l) frames)"
    else
      echo "ok: $fixture $options ($(echo "$a" | wc -l) frames)"
    fi
  done < <(decode_cases)
}

case_decode_yuv() {
  need_ffmpeg
  for output in "yuv420p 176x144" "yuv422p 96x64" "yuv444p 176x144" "yuv411p 128x96"; do
    set -- $output
    run decode "$fixtures/h264_bframes.mp4" --format "$1" --size "$2" --scaler bicubic --out "$work/$1"
    [ "$rc" -eq 0 ] || { fail "$1: exited $rc: $err"; continue; }
    local a b
    # The raw planes are packed as framemd5 packs them.
    a=$(for f in "$work/$1"/frame_*.yuv; do md5sum <"$f" | cut -d' ' -f1; done)
    b=$(ffmpeg -nostdin -v error -i "$fixtures/h264_bframes.mp4" \
          -vf "scale=${2/x/:}:flags=bicubic,format=$1" -f framemd5 - | grep -v '^#' | awk -F', *' '{print $NF}')
    [ -n "$a" ] && [ "$a" = "$b" ] || fail "$1 $2: raw planes differ from ffmpeg"
  done
}

case_decode_every() {
  run decode "$sample" --every 10 --format gray --out "$work/every"
  [ "$rc" -eq 0 ] || fail "exited $rc: $err"
  local files
  files=$(ls "$work/every" | tr '\n' ' ')
  [ "$files" = "frame_000001.png frame_000011.png frame_000021.png frame_000031.png frame_000041.png frame_000051.png frame_000061.png frame_000071.png frame_000081.png frame_000091.png frame_000101.png frame_000111.png " ] ||
    fail "--every 10 wrote: $files"
  grep -q "frames: *120" <<<"$out" || fail "frame count: $out"
  grep -q "output: *640x360 gray" <<<"$out" || fail "output line: $out"
  # Off a terminal there is no progress line.
  grep -q $'\r' "$work/err" && fail "progress line written off a terminal"
  return 0
}

# Every command on files it cannot use: non-zero, no crash, a message naming
# the file.
case_bad_files() {
  for file in "$fixtures/no_such_file.mp4" "$fixtures/audio_only.wav" "$fixtures/random_bytes.bin" \
              "$fixtures/truncated_moov.mp4" "$fixtures/truncated_header.mp4"; do
    for command in info decode sheet bench; do
      local extra=()
      [ "$command" = sheet ] && extra=(-o "$work/sheet.png")
      run "$command" "$file" "${extra[@]}"
      if [ "$rc" -eq 0 ] || [ "$rc" -ge 128 ]; then
        fail "$command $(basename "$file"): exit status $rc"
      elif ! grep -q "^framebridge: $file: " <<<"$err"; then
        fail "$command $(basename "$file"): no message naming the file: $err"
      else
        echo "ok: $command $(basename "$file"): $(grep "^framebridge: $file: " <<<"$err" | tail -n1)"
      fi
    done
  done
  # The program opens with options, whose failures are told apart.
  run info "$fixtures/audio_only.wav"
  grep -q "result -13 (no usable video stream" <<<"$err" || fail "no reader meaning: $err"
  run info "$fixtures/random_bytes.bin"
  grep -q "result -12 (not a media container" <<<"$err" || fail "no reader meaning: $err"
}

case_cut_midstream() {
  run decode "$fixtures/truncated_midstream.mkv"
  [ "$rc" -eq 0 ] || fail "exited $rc: $err"
  grep -q "frames: *2[0-9]$" <<<"$out" || fail "frames decoded: $out"
  grep -q "ended early" <<<"$err" || fail "no word of the early end: $err"
  run decode "$fixtures/h264_bframes.mkv"
  grep -q "frames: *50$" <<<"$out" || fail "whole file frames: $out"
  grep -q "ended early" <<<"$err" && fail "whole file said to end early: $err"
  run info "$fixtures/truncated_midstream.mkv"
  [ "$rc" -eq 0 ] && grep -q "ended early" <<<"$err" || fail "info: $rc $err"
}

case_info() {
  run info
  [ "$rc" -eq 0 ] || fail "exited $rc: $err"
  for line in "codec: *h264 (FFmpeg id 27)" "duration: *4000 ms" "frame: *640x360 yuv420p" \
              "video packets: *120" "keyframes: *10" "extradata: *[1-9][0-9]* bytes"; do
    grep -q "$line" <<<"$out" || fail "info lacks '$line': $out"
  done
  run info "$fixtures/mjpeg_full420.avi"
  grep -q "codec: *mjpeg (FFmpeg id 7)" <<<"$out" && grep -q "keyframes: *10" <<<"$out" ||
    fail "mjpeg info: $out"
  for line in "frame rate: *25/1 (25.000 fps)" "frame count: *10 " "start time: *0.000 ms" \
              "rotation: *0 degrees" "colour: *range full, matrix bt470bg" "seekable: *yes"; do
    grep -q "$line" <<<"$out" || fail "mjpeg info lacks '$line': $out"
  done
  run info "$fixtures/h264_bframes.ts"
  grep -q "start time: *1480.000 ms (133200 in time base 1/90000)" <<<"$out" &&
    grep -q "frame count: *not stated" <<<"$out" || fail "ts info: $out"
  run info "$fixtures/h264_rotate90.mp4"
  # ffprobe shows this display matrix as rotation=90 (counter-clockwise).
  grep -q "rotation: *270 degrees clockwise" <<<"$out" || fail "rotated info: $out"
  # The sample is 640x360: a limit below refuses it while opening, one at it passes.
  run info --max-pixels 230399
  [ "$rc" -eq 1 ] && grep -q "result -6" <<<"$err" || fail "info under --max-pixels: $rc $err"
  run info --max-pixels 230400
  [ "$rc" -eq 0 ] || fail "info at --max-pixels: $rc $err"
}

# Presentation times: the sheet spans the stream's own clock and labels its
# tiles from the stream's start; decode --times lists ffprobe's frame times.
case_timeline() {
  run sheet "$fixtures/h264_keyint5.ts" -o "$work/ts.png"
  [ "$rc" -eq 0 ] || fail "ts sheet exited $rc: $err"
  grep -q "repeat" <<<"$err" && fail "a TS with ten keyframes repeated tiles: $err"
  local times
  times=$(sed -n 's/^tile times: \(.*\) s from.*/\1/p' <<<"$out")
  [ "$(tr ' ' '\n' <<<"$times" | sort -u | wc -l)" -eq 9 ] || fail "ts tile times not distinct: $out"
  [ "${times%% *}" = 0.000 ] || fail "the first tile is not at the stream's start: $out"
  python3 "$here/png_tiles.py" "$work/ts.png" 3 3 240 196 4 || fail "ts sheet tiles"
  run sheet -o "$work/sample.png"
  grep -q "^tile times: 0.000 0.400 " <<<"$out" || fail "sample tile times: $out"

  need_ffmpeg
  for fixture in h264_bframes.mp4 h264_bframes.ts h264_editlist.mp4; do
    run decode "$fixtures/$fixture" --times
    [ "$rc" -eq 0 ] || { fail "decode --times $fixture exited $rc: $err"; continue; }
    local ours theirs
    ours=$(sed -n 's/^frame [0-9]* pts \(-\{0,1\}[0-9]*\) .*/\1/p' <<<"$out")
    theirs=$(ffprobe -v error -threads 1 -select_streams v:0 -show_frames \
               -show_entries frame=best_effort_timestamp -of csv=p=0 "$fixtures/$fixture" |
             cut -d, -f1 | sed '/^$/d')
    [ -n "$ours" ] && [ "$ours" = "$theirs" ] || fail "decode --times $fixture differs from ffprobe"
  done
}

case_bench() {
  run bench "$fixtures/h264_bframes.mp4" --seconds 1
  [ "$rc" -eq 0 ] || fail "exited $rc: $err"
  for line in "reading only" "decoding only" "decoding\\+BGR24"; do
    grep -Eq "$line: +[0-9]+\.[0-9]" <<<"$out" || fail "bench lacks '$line': $out"
  done
}

# Bad arguments: status 2 and a message, never a crash.
case_arguments() {
  while IFS= read -r line; do
    # shellcheck disable=SC2086
    run $line
    if [ "$rc" -ne 2 ] || [ -z "$err" ]; then fail "'$line': status $rc, message '$err'"; fi
  done <<'ARGS'
frobnicate
decode --format nope
decode --size 0x10
decode --size 640
decode --size 99999999999x2
decode --every -3
decode --every
decode --scaler fastest
decode a.mp4 b.mp4
sheet
sheet --grid 0x3 -o x.png
sheet --grid 3 -o x.png
sheet --width -1 -o x.png
sheet -o
decode --times=1
info --nope
bench --seconds 0
info --max-pixels 0
decode --max-pixels -5
sheet -o x.png --max-pixels
bench --max-pixels 1e6
ARGS
  [ "$("$fb" 2>&1 >/dev/null; echo $?)" != 0 ] || fail "no command accepted"
  for command in info decode sheet bench; do
    run "$command" --help
    [ "$rc" -eq 0 ] && grep -q "usage: framebridge $command" <<<"$out" || fail "$command --help"
  done
  run --help
  [ "$rc" -eq 0 ] && grep -q "commands:" <<<"$out" || fail "--help"
}

"case_$case_name"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "passed"
