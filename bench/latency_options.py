#!/usr/bin/env python3
"""The camera options of the README, measured through this library on the
stamped camera of bench/latency.py: time from fbVideoOpen to the first
picture, and the median capture-to-host latency after the first two
seconds. Rounds interleave the option sets; medians over the rounds.

Usage: bench/latency_options.py --library build/libframebridge.so [--rounds 6]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import latency  # noqa: E402

OPTION_SETS = [
    "rtsp_transport=tcp",
    "rtsp_transport=tcp;fflags=nobuffer",
    "rtsp_transport=tcp;probesize=32768;analyzeduration=500000",
    "rtsp_transport=tcp;low_latency=0",
]


def first_picture_and_latency(lib, url, options, seconds):
    video = ctypes.c_void_p()
    start = time.monotonic()
    if lib.fbVideoOpen(url.encode(), options.encode(), ctypes.byref(video)) != 0:
        return None, []
    lib.fbVideoSetOutput(video, 8, latency.WIDTH, latency.HEIGHT, 0)
    size = lib.fbVideoBufferSize(video)
    buffer = (ctypes.c_uint8 * size)()
    first = None
    samples = []
    while time.monotonic() < start + 2 + seconds:
        if lib.fbVideoNextFrame(video, buffer, ctypes.c_int64(size), None) != 0:
            break
        value = latency.latency_ms(memoryview(buffer).cast("B"))
        if first is None:
            first = time.monotonic() - start
        elif time.monotonic() > start + 2:
            samples.append(value)
    lib.fbVideoClose(video)
    return first, samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--seconds", type=float, default=4.0)
    args = parser.parse_args()
    lib = ctypes.CDLL(args.library)
    lib.fbVideoBufferSize.restype = ctypes.c_int64
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(latency.LIVE, "rtsp_server.py"), "--nodelay"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    url = "rtsp://127.0.0.1:%d/slices720" % int(server.stdout.readline())
    firsts = {options: [] for options in OPTION_SETS}
    latencies = {options: [] for options in OPTION_SETS}
    try:
        for _ in range(args.rounds):
            for options in OPTION_SETS:
                first, samples = first_picture_and_latency(lib, url, options, args.seconds)
                if first is not None:
                    firsts[options].append(first * 1000)
                latencies[options].append(statistics.median(samples) if samples else float("nan"))
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    print("| options | first picture ms (median) | latency ms (median of rounds) |")
    print("| --- | --- | --- |")
    for options in OPTION_SETS:
        print("| `%s` | %.0f | %.1f |" % (options, statistics.median(firsts[options]),
                                         statistics.median(latencies[options])))


if __name__ == "__main__":
    main()
