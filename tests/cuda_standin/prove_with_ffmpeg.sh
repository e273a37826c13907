#!/usr/bin/env bash
# Proves the CUDA driver stand-in with Debian's ffmpeg CLI alone: FFmpeg's
# own CUDA code (hwcontext_cuda, NVDEC hwaccels, scale_cuda, hwdownload)
# runs against the stand-in, twice with the same result, with an empty
# ledger at exit. Used by CTest (cuda_standin.prove_with_ffmpeg); exit 77
# means "skipped" (no ffmpeg, or one without the needed parts).
#
#   prove_with_ffmpeg.sh [--standin-dir DIR] [--work-dir DIR] [--ffmpeg PATH] [--keep]
#
# DIR defaults to $CUDA_STANDIN_DIR. Clips are generated in the work dir
# (default: a new folder under /tmp, removed at the end unless --keep).
set -u

standin_dir=${CUDA_STANDIN_DIR:-}
work_dir=
ffmpeg=ffmpeg
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --standin-dir) standin_dir=$2; shift 2 ;;
    --work-dir) work_dir=$2; shift 2 ;;
    --ffmpeg) ffmpeg=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--standin-dir DIR] [--work-dir DIR] [--ffmpeg PATH] [--keep]" >&2; exit 2 ;;
  esac
done

if [ -z "$standin_dir" ] || [ ! -e "$standin_dir/libcuda.so.1" ] || [ ! -e "$standin_dir/libnvcuvid.so.1" ]; then
  echo "no stand-in at '$standin_dir' (give --standin-dir or CUDA_STANDIN_DIR)" >&2
  exit 2
fi
standin_dir=$(cd "$standin_dir" && pwd)
if ! command -v "$ffmpeg" >/dev/null 2>&1; then
  echo "SKIP: no ffmpeg" >&2
  exit 77
fi
for need in "-filters:scale_cuda" "-filters:hwdownload" "-hwaccels:cuda" "-encoders:libx264" "-encoders:mpeg4" "-encoders:mjpeg"; do
  if ! "$ffmpeg" -hide_banner "${need%%:*}" 2>/dev/null | grep -qw -- "${need#*:}"; then
    echo "SKIP: this ffmpeg has no ${need#*:} (${need%%:*})" >&2
    exit 77
  fi
done
have_x265=0
"$ffmpeg" -hide_banner -encoders 2>/dev/null | grep -qw libx265 && have_x265=1

if [ -z "$work_dir" ]; then
  work_dir=$(mktemp -d /tmp/cuda-standin-prove.XXXXXX)
  [ "$keep" = 1 ] || trap 'rm -rf "$work_dir"' EXIT
else
  mkdir -p "$work_dir"
fi
cd "$work_dir" || exit 2

pass=0
fail=0
n=0
ok() { n=$((n + 1)); pass=$((pass + 1)); echo "ok $n - $*"; }
bad() { n=$((n + 1)); fail=$((fail + 1)); echo "not ok $n - $*"; }
# check DESCRIPTION CONDITION: CONDITION is shell text, evaluated.
check() { if eval "$2"; then ok "$1"; else bad "$1"; fi; }

# ---- clips ------------------------------------------------------------------
gen() { "$ffmpeg" -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "$@"; }
clips=()
gen -c:v libx264 -pix_fmt yuv420p h264.mp4 && clips+=(h264.mp4)
if [ $have_x265 = 1 ]; then
  gen -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p hevc.mp4 && clips+=(hevc.mp4)
  gen -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le hevc10.mp4 && clips+=(hevc10.mp4)
fi
gen -c:v mpeg4 mpeg4.avi && clips+=(mpeg4.avi)
gen -c:v mpeg4 mpeg4.mp4 && clips+=(mpeg4.mp4)
gen -c:v mjpeg mjpeg.avi && clips+=(mjpeg.avi)
echo "# clips: ${clips[*]}"
[ ${#clips[@]} -ge 4 ] || { echo "could not generate the clips" >&2; exit 2; }

VF="scale_cuda=160:120:interp_algo=bilinear:format=yuv420p,hwdownload,format=yuv420p"

# Runs ffmpeg with the stand-in; stdout to $out, stderr to $out.err, ledger
# to $out.ledger. Extra environment first (VAR=value ...), then "--", then
# the ffmpeg arguments.
with_standin() {
  local out=$1; shift
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  env LD_LIBRARY_PATH="$standin_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      CUDA_STANDIN_LEDGER=check CUDA_STANDIN_LEDGER_FILE="$out.ledger" "${envs[@]}" \
      "$ffmpeg" -nostdin -hide_banner -v error "$@" >"$out" 2>"$out.err"
}
frames() { grep -vc '^#' "$1"; }
ledger_live() { sed -n 's/^cuda-standin-ledger: live=\([0-9]*\).*/\1/p' "$1"; }
ledger_field() { sed -n "s/^cuda-standin-ledger: .* $2=\\([0-9]*\\).*/\\1/p" "$1"; }

# ---- ffmpeg decoding on CUDA and scaling with scale_cuda, per clip -----------
for clip in "${clips[@]}"; do
  sw=$("$ffmpeg" -nostdin -v error -i "$clip" -f framemd5 - | grep -vc '^#')
  with_standin "$clip.1" -- -hwaccel cuda -hwaccel_output_format cuda -i "$clip" -vf "$VF" -f framemd5 -
  rc1=$?
  with_standin "$clip.2" -- -hwaccel cuda -hwaccel_output_format cuda -i "$clip" -vf "$VF" -f framemd5 -
  rc2=$?
  with_standin "$clip.t1" CUDA_STANDIN_VERBOSE=1 -- -threads 1 -hwaccel cuda -hwaccel_output_format cuda -i "$clip" -vf "$VF" -f framemd5 -
  rc3=$?
  check "$clip: ffmpeg exits 0 with the stand-in (3 runs)" '[ $rc1 = 0 ] && [ $rc2 = 0 ] && [ $rc3 = 0 ]'
  [ $rc1 = 0 ] || sed 's/^/#   /' "$clip.1.err" | head -20
  check "$clip: nothing on stderr" '[ ! -s "$clip.1.err" ]'
  check "$clip: $(frames "$clip.1") CUDA frames, as many as the software decoder ($sw)" '[ "$(frames "$clip.1")" = "$sw" ] && [ "$sw" -gt 0 ]'
  check "$clip: same framemd5 twice" 'cmp -s "$clip.1" "$clip.2"'
  check "$clip: same framemd5 with -threads 1" 'cmp -s "$clip.1" "$clip.t1"'
  check "$clip: ledger empty at exit" '[ "$(ledger_live "$clip.1.ledger")" = 0 ] && [ "$(ledger_field "$clip.1.ledger" misuse)" = 0 ]'
  check "$clip: decoded by the stand-in's NVDEC (cuvidCreateDecoder seen)" 'grep -q "^cuda-standin: cuvidCreateDecoder: [a-z0-9]* 320x240" "$clip.t1.err"'
done

# ---- the kernels against FFmpeg's CPU scaler, 2:1 -------------------------------
# The decoded pictures downloaded at full size, scaled by libswscale, must
# equal scale_cuda's: Bilinear at 2:1 is the rounded 2x2 mean, as swscale's
# "area"; Nearest picks texel 2x+1, as swscale's "neighbor".
clip=h264.mp4
with_standin full.nv12 -- -hwaccel cuda -hwaccel_output_format cuda -i $clip -vf hwdownload,format=nv12 -f rawvideo -
for pair in bilinear:area nearest:neighbor; do
  alg=${pair%%:*}; flags=${pair#*:}
  with_standin "gpu.$alg" -- -hwaccel cuda -hwaccel_output_format cuda -i $clip \
    -vf "scale_cuda=160:120:interp_algo=$alg:format=yuv420p,hwdownload,format=yuv420p" -f rawvideo -
  "$ffmpeg" -nostdin -v error -f rawvideo -pix_fmt nv12 -s 320x240 -i full.nv12 \
    -vf "scale=160:120:flags=$flags+accurate_rnd+full_chroma_int,format=yuv420p" -f rawvideo - >"cpu.$flags" 2>/dev/null
  check "scale_cuda $alg 320x240->160x120 equals swscale $flags, byte for byte" '[ -s "gpu.$alg" ] && cmp -s "gpu.$alg" "cpu.$flags"'
done

# The same with real content (testsrc2, non-constant chroma) uploaded with
# hwupload (host-to-device copies), for the planar and semi-planar formats.
for fmt in yuv420p nv12 yuv444p; do
  for pair in bilinear:area nearest:neighbor; do
    alg=${pair%%:*}; flags=${pair#*:}
    with_standin "up.$fmt.$alg" -- -init_hw_device cuda=cu -filter_hw_device cu \
      -f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 \
      -vf "format=$fmt,hwupload,scale_cuda=160:120:interp_algo=$alg:format=$fmt,hwdownload,format=$fmt" -f rawvideo -
    rc=$?
    "$ffmpeg" -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 \
      -vf "format=$fmt,scale=160:120:flags=$flags+accurate_rnd+full_chroma_int,format=$fmt" -f rawvideo - \
      >"up.$fmt.$flags" 2>/dev/null
    check "hwupload $fmt, scale_cuda $alg 2:1 equals swscale $flags (real chroma), ledger empty" \
      '[ $rc = 0 ] && [ -s "up.$fmt.$alg" ] && cmp -s "up.$fmt.$alg" "up.$fmt.$flags" && [ "$(ledger_live "up.$fmt.$alg.ledger")" = 0 ]'
  done
done

# ---- every output format the filter offers, odd sizes -------------------------------
for clip in h264.mp4 $([ $have_x265 = 1 ] && echo hevc10.mp4); do
  for fmt in yuv420p nv12 yuv444p p010le p016le yuv444p16le; do
    for alg in nearest bilinear bicubic; do
      with_standin "fmt.$fmt.$alg" -- -hwaccel cuda -hwaccel_output_format cuda -i $clip \
        -vf "scale_cuda=161:121:interp_algo=$alg:format=$fmt,hwdownload,format=$fmt" -f framemd5 -
      rc=$?
      with_standin "fmt.$fmt.$alg.2" -- -hwaccel cuda -hwaccel_output_format cuda -i $clip \
        -vf "scale_cuda=161:121:interp_algo=$alg:format=$fmt,hwdownload,format=$fmt" -f framemd5 -
      check "$clip -> 161x121 $fmt ($alg): 25 frames, same twice, ledger empty" '[ $rc = 0 ] && [ "$(frames "fmt.$fmt.$alg")" = 25 ] && cmp -s "fmt.$fmt.$alg" "fmt.$fmt.$alg.2" && [ "$(ledger_live "fmt.$fmt.$alg.ledger")" = 0 ] && [ "$(ledger_field "fmt.$fmt.$alg.ledger" misuse)" = 0 ]'
    done
  done
done
with_standin upscale -- -hwaccel cuda -hwaccel_output_format cuda -i mjpeg.avi \
  -vf "scale_cuda=641:361:format=yuv420p,hwdownload,format=yuv420p" -f framemd5 -
rc=$?
check "mjpeg.avi -> 641x361 (default bicubic): 25 frames, ledger empty" '[ $rc = 0 ] && [ "$(frames upscale)" = 25 ] && [ "$(ledger_live upscale.ledger)" = 0 ]'
with_standin primary -- -init_hw_device cuda=cu:0,primary_ctx=1 -hwaccel cuda -hwaccel_device cu \
  -hwaccel_output_format cuda -i h264.mp4 -vf "$VF" -f framemd5 -
rc=$?
check "primary_ctx=1: same pictures, ledger empty" '[ $rc = 0 ] && cmp -s primary h264.mp4.1 && [ "$(ledger_live primary.ledger)" = 0 ]'

# ---- knobs: no device, injected failures -------------------------------------------
with_standin nodev CUDA_STANDIN_DEVICES=0 -- -hwaccel cuda -hwaccel_output_format cuda -i h264.mp4 -vf "$VF" -f framemd5 -
rc=$?
check "CUDA_STANDIN_DEVICES=0: ffmpeg fails with CUDA_ERROR_NO_DEVICE, ledger empty" '[ $rc != 0 ] && grep -q "cuInit(0) failed -> CUDA_ERROR_NO_DEVICE" nodev.err && [ "$(ledger_live nodev.ledger)" = 0 ]'

with_standin dec3 CUDA_STANDIN_FAIL=cuvidDecodePicture:3 -- -hwaccel cuda -hwaccel_output_format cuda -i h264.mp4 -vf "$VF" -f framemd5 -
rc=$?
check "cuvidDecodePicture:3: FFmpeg reports it, goes on, fewer frames, ledger empty" '[ $rc = 0 ] && grep -q "cuvidDecodePicture.*failed -> CUDA_ERROR_UNKNOWN" dec3.err && [ "$(frames dec3)" -lt "$(frames h264.mp4.1)" ] && [ "$(frames dec3)" -gt 0 ] && [ "$(ledger_live dec3.ledger)" = 0 ] && [ "$(ledger_field dec3.ledger faults)" = 1 ]'

# When the CLI stops on an error it keeps its CUDA device (5.1 frees it only
# at the end of a successful transcode), so one context is left: checked
# with "print" and the other counters.
fails_cleanly() { # name plan grep
  local name=$1 plan=$2 pattern=$3
  with_standin "$name" CUDA_STANDIN_LEDGER=print CUDA_STANDIN_FAIL="$plan" -- \
    -hwaccel cuda -hwaccel_output_format cuda -i h264.mp4 -vf "$VF" -f framemd5 -
  local rc=$? l="$name.ledger"
  check "$plan: ffmpeg stops with '$pattern'; only its device context is left" '[ $rc != 0 ] && grep -q -- "$pattern" "$name.err" && [ "$(ledger_field "$l" mem_allocs)" = 0 ] && [ "$(ledger_field "$l" textures)" = 0 ] && [ "$(ledger_field "$l" modules)" = 0 ] && [ "$(ledger_field "$l" decoders)" = 0 ] && [ "$(ledger_field "$l" mapped_frames)" = 0 ] && [ "$(ledger_field "$l" pushes)" = 0 ] && [ "$(ledger_field "$l" contexts)" -le 1 ] && [ "$(ledger_field "$l" misuse)" = 0 ]'
}
fails_cleanly launch2 cuLaunchKernel:2 "cuLaunchKernel(.*failed -> CUDA_ERROR_LAUNCH_FAILED"
fails_cleanly tex5 cuTexObjectCreate:5 "cuTexObjectCreate(.*failed -> CUDA_ERROR_INVALID_VALUE"
fails_cleanly mod1 cuModuleLoadData:1 "cuModuleLoadData(.*failed -> CUDA_ERROR_INVALID_IMAGE"
fails_cleanly alloc cuMemAlloc:1- "cuMemAlloc(&data, size) failed -> CUDA_ERROR_OUT_OF_MEMORY"
with_standin nocreate CUDA_STANDIN_FAIL='cuvidCreateDecoder:*' -- -hwaccel cuda -hwaccel_output_format cuda -i h264.mp4 -vf "$VF" -f framemd5 -
check "cuvidCreateDecoder:*: hwaccel set-up fails, FFmpeg says so" 'grep -q "cuvidCreateDecoder.*failed -> CUDA_ERROR_UNKNOWN" nocreate.err'

echo "$pass passed, $fail failed"
[ $fail = 0 ]
