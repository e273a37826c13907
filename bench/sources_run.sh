#!/usr/bin/env bash
# Runs the host's-own-I/O and keyframes-only benchmarks on one CPU and writes
# their block of bench/RESULTS.md, between the sources markers (kept when
# present, appended otherwise): reading through read/seek callbacks against
# the same file by path (packets, and frames of the video family), a
# keyframes-only contact sheet of one hour of 1080p against decoding every
# frame, and the peak memory of a Python file object source.
# Usage: bench/sources_run.sh [ROUNDS] [build-dir]   (default 7 rounds, build-bench)
# Environment: FB_BENCH_CLIPS, FB_BENCH_BUILD as bench/run.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=${1:-7}
clips=${FB_BENCH_CLIPS:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge-bench}
build=${2:-${FB_BENCH_BUILD:-$root/build-bench}}
"$root/scripts/lib/install-packages.sh" ffmpeg cmake ninja-build pkg-config g++ python3-numpy
"$here/make_clips.sh" "$clips" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFRAMEBRIDGE_BUILD_BENCH=ON \
    -DFRAMEBRIDGE_BUILD_TESTS=OFF -DFRAMEBRIDGE_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target fb_bench_sources framebridge_cli >&2

cpu=$(( $(nproc) - 1 ))
pin=(taskset -c "$cpu")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
hour=$clips/h264_1080p_1h.mp4
"${pin[@]}" "$build/bench/fb_bench_sources" "$clips/h264_360p_1h.mp4" --callbacks "$rounds" packets >"$out/packets"
"${pin[@]}" "$build/bench/fb_bench_sources" "$clips/h264_1080p.mp4" --callbacks "$(( (rounds + 1) / 2 ))" frames >"$out/frames"
"${pin[@]}" "$build/bench/fb_bench_sources" "$hour" --sheet 16 1500 >"$out/sheet"
cli=$( { /usr/bin/time -f "cli_s %e" "${pin[@]}" "$build/tools/framebridge" sheet "$hour" \
          -o "$out/sheet.png" --grid 4x4 >/dev/null; } 2>&1 | awk '$1 == "cli_s" {print $2}')
echo "cli_s $cli" >>"$out/sheet"
library=$build/libframebridge.so
FRAMEBRIDGE_LIBRARY=$library "${pin[@]}" /usr/bin/python3 "$here/python_file_object.py" "$hour" >"$out/python"
FRAMEBRIDGE_LIBRARY=$library "${pin[@]}" /usr/bin/python3 "$here/python_file_object.py" "$hour" --whole >"$out/whole"

/usr/bin/python3 - "$out" "$here/RESULTS.md" "$rounds" <<'PY'
import datetime, pathlib, sys
out, results, rounds = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
def read(name, prefix=""):
    return {prefix + k: v for k, _, v in (l.partition(" ") for l in (out / name).read_text().splitlines())}
v = {**read("packets", "p_"), **read("frames", "f_"), **read("sheet"), **read("python", "py_"),
     **read("whole", "whole_")}
f = lambda key: float(v[key])
packets, frames = f("p_packets_cpu_ratio"), f("f_frames_cpu_ratio")
speedup = f("speedup_wall")
peak = f("py_peak_above_mib")
rows = [
    ("Every packet through read/seek callbacks (FILE*) vs the path, 1 hour 360p H.264 MP4",
     f"{v['p_packets']} packets", f"wall ratio {f('p_packets_wall_ratio'):.4f}", f"{packets:.4f} (CPU)",
     "≤ 1.02", "met" if packets <= 1.02 else "not met"),
    ("Every frame (video family, exact mode) through callbacks vs the path, 10 s 1080p H.264",
     f"{v['f_frames']} frames", f"wall ratio {f('f_frames_wall_ratio'):.4f}", f"{frames:.4f} (CPU)",
     "≤ 1.02", "met" if frames <= 1.02 else "not met"),
    ("Keyframes-only sheet, 16 tiles (keyframes_only=1, the open's scan included), 1 hour 1080p "
     f"H.264 ({v['frames']} frames, {v['keyframes']} keyframes)",
     f"{f('sheet_wall_s'):.2f} s (framebridge sheet --grid 4x4: {f('cli_s'):.2f} s)",
     f"every frame decoded: {f('every_wall_s'):.0f} s (rate of the first {v['every_measured_frames']} "
     "frames × the frame count)", f"{speedup:.0f}× faster", "≥ 5×", "met" if speedup >= 5 else "not met"),
    ("Python VideoDecoder on a file object (read on demand), 1 hour 1080p H.264 "
     f"({int(v['py_file_bytes']) / 2**20:.0f} MiB): exact open, 16 keyframes and 10 frames by time "
     "at 320x180", f"peak {peak:.1f} MiB above the interpreter",
     f"f.read() handed in whole: {f('whole_peak_above_mib'):.0f} MiB", "—", "< 64 MiB",
     "met" if peak < 64 else "not met"),
]
stamp = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC")
lines = ["<!-- sources:begin -->", "## The host's own I/O and keyframes-only decoding", "",
         f"Written by `bench/sources_run.sh` on {stamp}: one CPU (taskset). The callback rows read "
         "the same file through a host's `FbIoCallbacks` over stdio and by path, alternating inside "
         f"each of {rounds} rounds (the frame row {(int(rounds) + 1) // 2}) after a warm-up pass; "
         "the ratio is the median of the rounds' CPU-time ratios (callbacks / path). The hour clips "
         "are bench/make_clips.sh's (a 10 s clip looped; GOP 60 at 30 fps). Decoding every frame of "
         "the hour is measured on its first frames (automatic threads: one, on the one CPU) and scaled "
         "to the frame count, not run whole.", "",
         "| Benchmark | Library | Compared with | Ratio | Goal | Status |",
         "| --- | --- | --- | --- | --- | --- |"]
lines += ["| " + " | ".join(row) + " |" for row in rows]
lines += ["<!-- sources:end -->"]
block = "\n".join(lines) + "\n"
text = results.read_text() if results.exists() else ""
import re
pattern = re.compile(r"<!-- sources:begin -->.*?<!-- sources:end -->\n?", re.S)
text = pattern.sub(lambda _: block, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + block
results.write_text(text)
print(block)
PY
