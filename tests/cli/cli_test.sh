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
    for command in info decode sheet bench frames; do
      local extra=()
      [ "$command" = sheet ] && extra=(-o "$work/sheet.png")
      [ "$command" = frames ] && extra=(--index 0)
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
decode --frames 0
info --seconds -1
info --seconds
decode --timeout 0
info --options
watch
watch rtsp://127.0.0.1:1/x --frames 3
watch a b
bench --frames x
ARGS
  [ "$("$fb" 2>&1 >/dev/null; echo $?)" != 0 ] || fail "no command accepted"
  for command in info decode sheet bench frames watch; do
    run "$command" --help
    [ "$rc" -eq 0 ] && grep -q "usage: framebridge $command" <<<"$out" || fail "$command --help"
  done
  run --help
  [ "$rc" -eq 0 ] && grep -q "commands:" <<<"$out" || fail "--help"
  run --version
  [ "$rc" -eq 0 ] && grep -Eq "^framebridge [0-9]+\.[0-9]+\.[0-9]+$" <<<"$out" &&
    grep -q "libavcodec 59\." <<<"$out" || fail "--version: $out"
}

# Exact frames by index and time: the PNGs are the ffmpeg program's frames
# of the same numbers, and the times are ffprobe's.
case_frames() {
  need_ffmpeg
  local clip=$fixtures/h264_keyint5.ts
  run frames "$clip" --index 37,0,12 --out "$work/by_index"
  [ "$rc" -eq 0 ] || fail "frames --index exited $rc: $err"
  grep -q "index 37: pts 266400 time 2.960000 s" <<<"$out" || fail "index 37 line: $out"
  ffmpeg -nostdin -v error -i "$clip" -map 0:v:0 -fps_mode passthrough -f framemd5 -pix_fmt rgb24 - \
    | grep -v '^#' | awk -F, '{print $NF}' >"$work/expected"
  for index in 0 12 37; do
    local name expected actual
    name=$(printf 'frame_%06d.png' "$index")
    expected=$(sed -n "$((index + 1))p" "$work/expected" | tr -d ' ')
    actual=$(ffmpeg -nostdin -v error -i "$work/by_index/$name" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}' | tr -d ' ')
    [ "$expected" = "$actual" ] || fail "frame $index differs from the ffmpeg program's"
  done
  run frames "$clip" --time 2.5,1.48
  [ "$rc" -eq 0 ] || fail "frames --time exited $rc: $err"
  grep -q "time 2.500000 s: pts 223200 time 2.480000 s" <<<"$out" || fail "time 2.5 line: $out"
  run frames "$clip" --time 99
  [ "$rc" -eq 1 ] && grep -q "out of range" <<<"$err" || fail "a time past the end: $rc $err"
  run frames "$clip"
  [ "$rc" -eq 2 ] || fail "frames without a list exited $rc"
  run sheet "$sample" -o "$work/exact.png" --exact --grid 4x2 --width 100
  [ "$rc" -eq 0 ] || fail "sheet --exact exited $rc: $err"
  python3 "$here/png_tiles.py" "$work/exact.png" 4 2 100 56 4 || fail "exact sheet"
  grep -q "frames: 0 15 30 45 60 75 90 105" <<<"$out" || fail "exact sheet frames: $out"
  # The open's limit and options reach the video family too.
  run sheet "$sample" -o "$work/exact.png" --exact --max-pixels 230399
  [ "$rc" -eq 1 ] && grep -q "result -6" <<<"$err" || fail "sheet --exact under --max-pixels: $rc $err"
  run sheet "$sample" -o "$work/exact.png" --exact --max-pixels 230400
  [ "$rc" -eq 0 ] || fail "sheet --exact at --max-pixels: $rc $err"
  run sheet "$sample" -o "$work/exact.png" --exact --options "no_such_key=1"
  [ "$rc" -eq 1 ] && grep -q "no_such_key" <<<"$err" || fail "sheet --exact --options: $rc $err"
}

# Limits on files: a frame count is exact, and stopping early is no early end.
case_limits() {
  run info --frames 7
  [ "$rc" -eq 0 ] && grep -q "video packets: *7$" <<<"$out" || fail "info --frames 7: $rc $out $err"
  run decode --frames 5 --format gray
  [ "$rc" -eq 0 ] && grep -q "frames: *5$" <<<"$out" || fail "decode --frames 5: $rc $out $err"
  grep -q "ended early" <<<"$err" && fail "a limit reported as an early end: $err"
  run bench --frames 20 --seconds 1
  [ "$rc" -eq 0 ] && grep -q "stream: *h264, 20 packets" <<<"$out" || fail "bench --frames 20: $rc $out $err"
  # The sample decodes in well under its 4 s; --seconds only has to stop a run.
  run decode --seconds 30
  [ "$rc" -eq 0 ] && grep -q "frames: *120$" <<<"$out" || fail "decode --seconds 30: $rc $out"
  run info --options "probesize=5000000;start_at_keyframe=1"
  [ "$rc" -eq 0 ] && grep -q "video packets: *120$" <<<"$out" || fail "info --options: $rc $err"
  run info --options "no_such_option=1"
  [ "$rc" -eq 1 ] && grep -q "result -14" <<<"$err" && grep -q "no_such_option" <<<"$err" ||
    fail "unknown option: $rc $err"
}

# GStreamer's RTSP server on loopback, for the live cases.
need_rtsp() {
  /usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0')" 2>/dev/null ||
    { echo "GStreamer's RTSP server not installed: skipped"; exit 77; }
}

server_pids=()
stop_servers() {
  exec 7>&- 8>&- 2>/dev/null
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap stop_servers EXIT

# Waits up to 10 s for a server's first line (its port) in FILE.
read_port() {
  local i
  for i in $(seq 100); do
    [ -s "$1" ] && { head -n1 "$1"; return 0; }
    sleep 0.1
  done
  return 1
}

# Starts the RTSP server with its standard input on a fifo held open by
# descriptor 7 (the server ends when it closes); sets rtsp.
start_rtsp() {
  need_rtsp
  mkfifo "$work/rtsp_in"
  /usr/bin/python3 "$here/../live/rtsp_server.py" <"$work/rtsp_in" >"$work/rtsp_port" 2>"$work/rtsp_err" &
  server_pids+=($!)
  exec 7>"$work/rtsp_in"
  local port
  port=$(read_port "$work/rtsp_port") || { echo "the RTSP server did not start: $(cat "$work/rtsp_err")"; exit 1; }
  rtsp=rtsp://127.0.0.1:$port
  rtsp_port=$port
}

# A relay in front of the RTSP server that drops every connection after
# SECONDS; sets dropping (the URL's host and port).
start_drop_proxy() {
  rm -f "$work/proxy_in"
  mkfifo "$work/proxy_in"
  /usr/bin/python3 "$here/drop_proxy.py" "$rtsp_port" "$1" <"$work/proxy_in" >"$work/proxy_port" &
  server_pids+=($!)
  exec 8>"$work/proxy_in"
  local port
  port=$(read_port "$work/proxy_port") || { echo "the relay did not start"; exit 1; }
  dropping=rtsp://127.0.0.1:$port
}

# Every run against the server is bounded, whatever goes wrong.
live() { run_bounded "$fb" "$@"; }
run_bounded() {
  timeout 60 "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

case_live_limits() {
  start_rtsp
  live info "$rtsp/h264" --frames 20
  [ "$rc" -eq 0 ] && grep -q "seekable: *no" <<<"$out" && grep -q "video packets: *20$" <<<"$out" ||
    fail "info --frames 20: $rc $out $err"
  # Without a limit, info reads a bounded number of a live source's packets.
  live info "$rtsp/mjpeg"
  [ "$rc" -eq 0 ] && grep -q "counting the first 100 packets" <<<"$out" &&
    grep -q "video packets: *100$" <<<"$out" || fail "info on a live source: $rc $out $err"
  # A live source shows how it is carried instead of a duration of 0 ms.
  live info "$rtsp/h264" --seconds 3
  [ "$rc" -eq 0 ] && grep -q "duration: *none (a live source)" <<<"$out" &&
    grep -q "^transport: *rtsp, RTP over UDP" <<<"$out" && grep -q "^bit rate: *[1-9][0-9]* kbit/s" <<<"$out" &&
    grep -q "^keyframe every 25 pictures" <<<"$out" && grep -q "^profile: *[A-Z]" <<<"$out" ||
    fail "info's live facts: $rc $out $err"
  live decode "$rtsp/h264" --frames 10 --format gray
  [ "$rc" -eq 0 ] && grep -q "frames: *10$" <<<"$out" || fail "decode --frames 10: $rc $out $err"
  local before=$SECONDS
  live decode "$rtsp/h264" --seconds 2 --options "rtsp_transport=tcp"
  [ "$rc" -eq 0 ] && grep -q "frames: *[1-9][0-9]*$" <<<"$out" || fail "decode --seconds 2: $rc $out $err"
  [ $((SECONDS - before)) -le 8 ] || fail "decode --seconds 2 took $((SECONDS - before)) s"
  live bench "$rtsp/h264" --frames 10
  [ "$rc" -eq 0 ] && grep -q "10 packets" <<<"$out" || fail "bench --frames 10 on a live source: $rc $out $err"
}

# Ctrl-C (SIGINT) on a program reading a live source: the summary so far,
# then exit 130.
case_live_interrupt() {
  start_rtsp
  for command in "decode $rtsp/h264 --format gray" "info $rtsp/h264 --frames 100000" "watch $rtsp/mjpeg"; do
    # --foreground: timeout passes the one SIGINT on to the program only;
    # without it, it also signals its process group, and the program would
    # see a second Ctrl-C ("stop at once") a moment after the first.
    # shellcheck disable=SC2086
    timeout --foreground 60 "$fb" $command >"$work/out" 2>"$work/err" &
    local pid=$!
    sleep 3
    kill -INT "$pid"
    wait "$pid"
    rc=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    local summary
    case $command in
      decode*) summary="frames: *[1-9]" ;;
      info*) summary="video packets: *[1-9]" ;;
      watch*) summary="  frames: *[1-9]" ;;
    esac
    if [ "$rc" -ne 130 ] || ! grep -q "$summary" <<<"$out" || ! grep -q "interrupted" <<<"$err"; then
      fail "Ctrl-C on ${command%% *}: status $rc, out '$out', err '$err'"
    else
      echo "ok: Ctrl-C on ${command%% *}: 130, $(grep "$summary" <<<"$out" | head -n1)"
    fi
  done
}

case_watch() {
  start_rtsp
  live watch "$rtsp/h264" --seconds 4
  [ "$rc" -eq 0 ] || fail "watch exited $rc: $err"
  [ "$(grep -c " fps .* kbit/s .* reconnects 0$" <<<"$out")" -ge 3 ] || fail "per-second lines: $out"
  grep -q "keyframe every 25 (1.00 s)" <<<"$out" || fail "keyframe interval: $out"
  grep -q "^  frames: *[1-9][0-9]" <<<"$out" && grep -q "^  reconnects: *0$" <<<"$out" &&
    grep -q "^  gaps: *0 " <<<"$out" || fail "summary: $out"
  # A relay that drops every connection after 2 s: watch reconnects.
  start_drop_proxy 2
  live watch "$dropping/h264" --seconds 7 --options "rtsp_transport=tcp" --timeout 2000
  [ "$rc" -eq 0 ] || fail "watch through drops exited $rc: $err"
  grep -q "^  reconnects: *[1-9]" <<<"$out" && grep -q "reconnected" <<<"$err" ||
    fail "no reconnect: $out $err"
  # The first connection's lines count no gap, and a reconnect makes none.
  grep -q "gaps [1-9]" <<<"$out" && fail "a gap without a missing picture: $out"
  # FFmpeg's own lines stay off the table, each marked as FFmpeg's.
  grep -v "^ffmpeg: \|^framebridge: " <<<"$err" | grep -q . && fail "unmarked lines on stderr: $err"
  # A stall (the relay stops passing bytes) shows as lines of 0 fps.
  start_drop_proxy 100
  local relay=${server_pids[-1]}
  timeout 60 "$fb" watch "$dropping/h264" --seconds 7 --options "rtsp_transport=tcp" --timeout 2500 \
    >"$work/out" 2>"$work/err" &
  local watcher=$!
  sleep 2.5
  kill -STOP "$relay"
  sleep 2.5
  kill -CONT "$relay"
  wait "$watcher"
  rc=$?
  out=$(cat "$work/out")
  [ "$rc" -eq 0 ] || fail "watch through a stall exited $rc: $(cat "$work/err")"
  grep -q "  0.0 fps " <<<"$out" || fail "no 0 fps line during the stall: $out"
  [ "$(grep -c " fps " <<<"$out")" -ge 6 ] || fail "a line missing during the stall: $out"
  # A live stream whose pictures change size (a FIFO): the line says so.
  rm -f "$work/size_fifo"
  mkfifo "$work/size_fifo"
  cat "$fixtures/h264_size_change.h264" >"$work/size_fifo" &
  live watch "$work/size_fifo" --seconds 2
  [ "$rc" -eq 0 ] && grep -q "320x240 (size changed)" <<<"$out" && grep -q "^  size: *320x240 (1 changes)" <<<"$out" ||
    fail "a size change: $rc $out $err"
  # Told-apart failures of the first open end the watch with 1.
  live watch "$rtsp/no_such_mount" --seconds 2
  [ "$rc" -eq 1 ] && grep -q "result -9 " <<<"$err" || fail "404: $rc $err"
  live watch "rtsp://127.0.0.1:1/h264" --seconds 2
  [ "$rc" -eq 1 ] && grep -q "result -10 " <<<"$err" || fail "refused: $rc $err"
}

case_reconnect_example() {
  local example=${FRAMEBRIDGE_CAMERA_RECONNECT:-}
  [ -x "$example" ] || { echo "camera_reconnect not built: skipped"; exit 77; }
  start_rtsp
  run_bounded "$example" "$rtsp/h264" 3
  [ "$rc" -eq 0 ] && grep -q "[1-9][0-9]* pictures, [1-9][0-9]* keyframes, 0 reconnects" <<<"$out" ||
    fail "steady source: $rc $out $err"
  start_drop_proxy 2
  local before=$SECONDS
  run_bounded "$example" "$dropping/h264" 6
  [ "$rc" -eq 0 ] && grep -Eq "[1-9][0-9]* pictures, [1-9][0-9]* keyframes, [1-9] reconnects" <<<"$out" ||
    fail "dropping source: $rc $out $err"
  # The old session is closed before the new one is set up: no RTSP
  # sequence error from a session that outlived its connection.
  grep -q "CSeq" <<<"$err" && fail "an RTSP sequence error: $err"
  [ $((SECONDS - before)) -le 12 ] || fail "a 6 s run took $((SECONDS - before)) s"
  # A stall (the relay stops passing bytes for 3 s): the camera comes back.
  # (The connections that opens made during the stall reach the server late,
  # once the relay wakes; GStreamer's shared media may then drop the new
  # session once more, with FFmpeg's "CSeq ... expected" warning: no check
  # on that line here.)
  start_drop_proxy 100
  local relay=${server_pids[-1]}
  timeout 60 "$example" "$dropping/h264" 9 >"$work/out" 2>"$work/err" &
  local host=$!
  sleep 2.5
  kill -STOP "$relay"
  sleep 3
  kill -CONT "$relay"
  wait "$host"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  [ "$rc" -eq 0 ] && grep -Eq "([6-9][0-9]|[1-9][0-9][0-9]) pictures, [1-9][0-9]* keyframes, [1-9] reconnects" <<<"$out" ||
    fail "a stalled source: $rc $out $err"
}

case_sheet_live() {
  start_rtsp
  live sheet "$rtsp/mjpeg" -o "$work/live.png"
  [ "$rc" -eq 1 ] && grep -q "cannot seek" <<<"$err" || fail "sheet on a live source: $rc $err"
  [ -e "$work/live.png" ] && fail "a sheet was written"
  return 0
}

# A source's credentials never show in the program's own lines (headers,
# summaries, failures, reconnects) nor in FFmpeg's, on either stream.
case_credentials() {
  local closed=rtsp://viewer:p@s3cr3t@127.0.0.1:1/live
  local line
  while IFS= read -r line; do
    # shellcheck disable=SC2086
    run $line
    [ "$rc" -ne 0 ] || fail "'$line' exited 0"
    grep -q "s3cr3t\|viewer" <<<"$out$err" && fail "'$line' shows the credentials: $out $err"
    grep -qF "rtsp://***@127.0.0.1:1/live" <<<"$err" || fail "'$line' names no masked source: $err"
  done <<ARGS
info $closed --timeout 2000
watch $closed --seconds 2 --timeout 2000
decode $closed --timeout 2000
bench $closed --timeout 2000
frames $closed --index 0
sheet $closed -o $work/x.png --timeout 2000
$closed
ARGS
  /usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0')" 2>/dev/null ||
    { echo "GStreamer's RTSP server not installed: the live half skipped"; return 0; }
  start_rtsp
  start_drop_proxy 2
  local secret=viewer:p@s3cr3t@
  live info "rtsp://$secret${rtsp#rtsp://}/h264" --frames 5
  [ "$rc" -eq 0 ] && grep -qF "file:          rtsp://***@127.0.0.1:$rtsp_port/h264" <<<"$out" ||
    fail "info header: $rc $out $err"
  grep -q "s3cr3t\|viewer" <<<"$out$err" && fail "info shows the credentials: $out $err"
  live watch "rtsp://$secret${dropping#rtsp://}/h264" --seconds 5 --options "rtsp_transport=tcp" --timeout 2000
  [ "$rc" -eq 0 ] && grep -qF "watching rtsp://***@127.0.0.1:" <<<"$out" &&
    grep -qF "summary of rtsp://***@127.0.0.1:" <<<"$out" &&
    grep -qF "rtsp://***@127.0.0.1:${dropping##*:}/h264: reconnected" <<<"$err" ||
    fail "watch header, summary and reconnects: $rc $out $err"
  grep -q "s3cr3t\|viewer" <<<"$out$err" && fail "watch shows the credentials: $out $err"
  return 0
}

"case_$case_name"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "passed"
