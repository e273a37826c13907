#!/usr/bin/env bash
# Runs the exact-frame benchmarks (the video family against a raw FFmpeg
# program, PyAV and OpenCV) on one CPU and writes their block of
# bench/RESULTS.md, between the video-family markers (kept when present,
# appended otherwise).
# Usage: bench/video_run.sh [ROUNDS] [build-dir]   (default 3 rounds, build-bench)
# Environment: FB_BENCH_CLIPS, FB_BENCH_BUILD as bench/run.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=${1:-3}
clips=${FB_BENCH_CLIPS:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge-bench}
build=${2:-${FB_BENCH_BUILD:-$root/build-bench}}
"$root/scripts/lib/install-packages.sh" ffmpeg libopencv-dev python3-av cmake ninja-build pkg-config g++
"$here/make_clips.sh" "$clips" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFRAMEBRIDGE_BUILD_BENCH=ON \
    -DFRAMEBRIDGE_BUILD_TESTS=OFF -DFRAMEBRIDGE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target fb_bench_video fb_bench_opencv_video >&2

cpu=$(( $(nproc) - 1 ))
pin=(taskset -c "$cpu")
clip=$clips/h264_1080p.mp4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"${pin[@]}" "$build/bench/fb_bench_video" "$clip" "$rounds" >"$out/lib"
"${pin[@]}" "$build/bench/fb_bench_video" "$clips/h264_360p_10s.mp4" --open >"$out/open10"
"${pin[@]}" "$build/bench/fb_bench_video" "$clips/h264_360p_1h.mp4" --open >"$out/open1h"
indices=$(awk '$1 == "indices" {print $2}' "$out/lib")
"${pin[@]}" /usr/bin/python3 "$here/pyav_video_peer.py" "$clip" "$indices" >"$out/pyav"
OPENCV_FFMPEG_CAPTURE_OPTIONS="threads;1" "${pin[@]}" "$build/bench/fb_bench_opencv_video" "$clip" "$indices" >"$out/opencv"

/usr/bin/python3 - "$out" "$here/RESULTS.md" "$rounds" <<'PY'
import datetime, pathlib, re, sys
out, results, rounds = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
values = {}
for name in ("lib", "pyav", "opencv"):
    for line in (out / name).read_text().splitlines():
        key, _, value = line.partition(" ")
        values[key] = value
for name, prefix in (("open10", "short_"), ("open1h", "hour_")):
    for line in (out / name).read_text().splitlines():
        key, _, value = line.partition(" ")
        values[prefix + key] = value
f = lambda key: float(values[key])
def status(ratio, limit):
    return "met" if ratio <= limit else "not met"
batch, single = f("batch_ratio"), f("single_ratio")
seq = f("sequential_ratio")
pyav, opencv = f("pyav_s"), f("opencv_s")
rows = [
    ("100 random indices, one fbVideoFramesAtIndices call, H.264 1080p GOP 60 B-frames, 1 thread",
     f"{f('batch_lib_s'):.2f} s", f"{f('batch_raw_s'):.2f} s (same frames: {'yes' if values['frames_equal'] == '1' else 'no'})",
     f"{batch:.4f}", "≤ 1.05", status(batch, 1.05)),
    ("100 fbVideoFrameAtIndex calls in random order, same clip",
     f"{f('single_lib_s'):.2f} s", f"{f('single_raw_s'):.2f} s", f"{single:.4f}", "≤ 1.05", status(single, 1.05)),
    ("PyAV 10 (seek to the pts, decode until it), same 100 indices in random order",
     f"{f('single_lib_s'):.2f} s", f"PyAV {pyav:.2f} s, {values['pyav_wrong']} wrong frames",
     f"{f('single_lib_s') / pyav:.4f}", "< 1 (ahead)", "met" if f('single_lib_s') < pyav else "not met"),
    ("OpenCV 4.6 CAP_PROP_POS_FRAMES, same 100 indices in random order",
     f"{f('single_lib_s'):.2f} s", f"OpenCV {opencv:.2f} s, {values['opencv_wrong']} of 100 frames wrong (up to {values['opencv_farthest_off']} frames off)",
     f"{f('single_lib_s') / opencv:.4f}", "< 1 (ahead) and exact", "met" if f('single_lib_s') < opencv else "exact, not faster"),
    ("Sequential fbVideoNextFrame over the clip vs the low-level loop (reader, SendPacketWithTime, FillOutBuffer)",
     f"{f('sequential_video_fps'):.1f} fps", f"{f('sequential_lowlevel_fps'):.1f} fps (low-level)", f"{seq:.4f}", "≤ 1.01",
     status(seq, 1.01)),
    ("Exact-mode open (the scan), 10 s 360p H.264, vs one decoding pass",
     f"{f('short_open_exact_ms'):.1f} ms (approximate {f('short_open_approximate_ms'):.1f} ms)",
     f"pass {f('short_decode_pass_s'):.2f} s", f"{f('short_open_exact_ms') / 1000 / f('short_decode_pass_s'):.4f}",
     "small fraction", "report"),
    ("Exact-mode open (the scan), 1 hour 360p H.264 (10 s clip looped), vs one decoding pass",
     f"{f('hour_open_exact_ms'):.0f} ms (approximate {f('hour_open_approximate_ms'):.1f} ms)",
     f"pass {f('hour_decode_pass_s'):.1f} s", f"{f('hour_open_exact_ms') / 1000 / f('hour_decode_pass_s'):.4f}",
     "small fraction", "report"),
]
stamp = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC")
lines = ["<!-- video-family:begin -->", "## Exact frames (the video family)", "",
         f"Written by `bench/video_run.sh` on {stamp}: one CPU (taskset), one decoding thread, "
         f"BGR24 at the decoded size, median of {rounds} alternating rounds for the ratios against "
         "the raw program (wall time; the machine is shared, so a few per cent of drift is noise; "
         "PyAV and OpenCV run once each, after the library's rounds). The raw FFmpeg "
         "program does the same work: a demuxing scan before the clock starts, then for each frame "
         "a seek to the keyframe it needs unless decoding forward reaches it, decoding to its pts "
         "and libswscale's conversion. The clip is bench/make_clips.sh's h264_1080p.mp4 (10 s, "
         "30 fps, GOP 60, 3 B-frames).", "",
         "| Benchmark | Library | Peer | Ratio (library / peer) | Goal | Status |",
         "| --- | --- | --- | --- | --- | --- |"]
lines += ["| " + " | ".join(row) + " |" for row in rows]
lines += ["<!-- video-family:end -->"]
block = "\n".join(lines) + "\n"
text = results.read_text() if results.exists() else ""
pattern = re.compile(r"<!-- video-family:begin -->.*?<!-- video-family:end -->\n?", re.S)
text = pattern.sub(lambda _: block, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + block
results.write_text(text)
print(block)
PY
