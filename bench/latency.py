#!/usr/bin/env python3
"""Capture-to-host latency of a stamped RTSP camera, side by side: this
library (ctypes on libframebridge.so, with and without low_latency=1), PyAV
and the ffmpeg program. The camera is tests/live/rtsp_server.py's /slices720
(1280x720, 25 fps, H.264, 8 slices a picture), which writes its wall clock
into every picture (tests/live/stamp_code.py); a client's latency for a
picture is its wall clock when the picture reached the host minus the stamp.

Rounds interleave the clients; each round reads for --seconds after skipping
the first --settle seconds (what the open buffered). Prints one row per
client: pictures, median, p99 (ms), and the open time.

Usage: bench/latency.py --library build/libframebridge.so [--nodelay]
                         [--python /work/peers-venv/bin/python] [--rounds 3]
"""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LIVE = os.path.join(HERE, "..", "tests", "live")
sys.path.insert(0, LIVE)
import stamp_code  # noqa: E402

WIDTH, HEIGHT = 1280, 720
MASK = (1 << stamp_code.BITS) - 1


def latency_ms(luma, stride=None):
    stamp = stamp_code.read(luma, WIDTH, HEIGHT, stride)
    now = (time.time_ns() // 1000) & MASK
    return ((now - stamp) & MASK) / 1000.0


def run_library(url, library, options, seconds, settle):
    lib = ctypes.CDLL(library)
    video = ctypes.c_void_p()
    start = time.monotonic()
    result = lib.fbVideoOpen(url.encode(), options.encode(), ctypes.byref(video))
    opened = time.monotonic() - start
    if result != 0:
        raise RuntimeError("fbVideoOpen answered %d" % result)
    lib.fbVideoSetOutput(video, 8, WIDTH, HEIGHT, 0)  # GRAY8
    lib.fbVideoBufferSize.restype = ctypes.c_int64
    size = lib.fbVideoBufferSize(video)
    buffer = (ctypes.c_uint8 * size)()
    samples = []
    end = time.monotonic() + settle + seconds
    while time.monotonic() < end:
        if lib.fbVideoNextFrame(video, buffer, ctypes.c_int64(size), None) != 0:
            break
        value = latency_ms(memoryview(buffer).cast("B"))
        if time.monotonic() > start + opened + settle:
            samples.append(value)
    lib.fbVideoClose(video)
    return samples, opened


PYAV = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
import av, stamp_code
url, seconds, settle = sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
mask = (1 << stamp_code.BITS) - 1
start = time.monotonic()
container = av.open(url, options={"rtsp_transport": "tcp"})
opened = time.monotonic() - start
samples = []
end = time.monotonic() + settle + seconds
for frame in container.decode(video=0):
    plane = frame.planes[0]
    luma = memoryview(plane)
    stamp = stamp_code.read(luma, frame.width, frame.height, plane.line_size)
    now = (time.time_ns() // 1000) & mask
    if time.monotonic() > start + opened + settle:
        samples.append(((now - stamp) & mask) / 1000.0)
    if time.monotonic() > end:
        break
container.close()
print(json.dumps({"samples": samples, "opened": opened}))
"""


def run_pyav(url, python, seconds, settle):
    out = subprocess.run([python, "-c", PYAV, LIVE, url, str(seconds), str(settle)],
                         capture_output=True, text=True, timeout=seconds + settle + 30)
    answer = json.loads(out.stdout.strip().splitlines()[-1])
    return answer["samples"], answer["opened"]


def run_cli(url, seconds, settle):
    frame_bytes = WIDTH * HEIGHT
    start = time.monotonic()
    process = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url,
         "-f", "rawvideo", "-pix_fmt", "gray", "-"], stdout=subprocess.PIPE)
    samples = []
    opened = None
    end = None
    try:
        while True:
            picture = process.stdout.read(frame_bytes)
            if len(picture) < frame_bytes:
                break
            value = latency_ms(picture)
            if opened is None:
                opened = time.monotonic() - start
                end = time.monotonic() + settle + seconds
            if time.monotonic() > start + opened + settle:
                samples.append(value)
            if time.monotonic() > end:
                break
    finally:
        process.kill()
        process.wait()
    return samples, opened or 0.0


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--python", default="/work/peers-venv/bin/python")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--mount", default="/slices720")
    parser.add_argument("--nodelay", action="store_true",
                        help="the camera sends without Nagle's algorithm (TCP_NODELAY)")
    args = parser.parse_args()

    server = subprocess.Popen(["/usr/bin/python3", os.path.join(LIVE, "rtsp_server.py")] +
                              (["--nodelay"] if args.nodelay else []),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    url = "rtsp://127.0.0.1:%d%s" % (port, args.mount)
    clients = {
        "framebridge (default: low_latency=1)": lambda: run_library(
            url, args.library, "rtsp_transport=tcp", args.seconds, args.settle),
        "framebridge low_latency=0": lambda: run_library(
            url, args.library, "rtsp_transport=tcp;low_latency=0", args.seconds, args.settle),
        "PyAV": lambda: run_pyav(url, args.python, args.seconds, args.settle),
        "ffmpeg CLI": lambda: run_cli(url, args.seconds, args.settle),
    }
    results = {name: ([], []) for name in clients}
    try:
        for _ in range(args.rounds):
            for name, client in clients.items():
                samples, opened = client()
                results[name][0].extend(samples)
                results[name][1].append(opened)
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    print("| client | pictures | median ms | p99 ms | open s (median) |")
    print("| --- | --- | --- | --- | --- |")
    for name, (samples, opens) in results.items():
        if not samples:
            print("| %s | 0 | - | - | - |" % name)
            continue
        print("| %s | %d | %.1f | %.1f | %.2f |" % (
            name, len(samples), statistics.median(samples), percentile(samples, 0.99),
            statistics.median(opens)))


if __name__ == "__main__":
    main()
