#!/usr/bin/env python3
"""Open time of an RTP stream described by an SDP file: this library
(fbVideoOpen with protocol_whitelist=file,udp,rtp in approximate mode, until
the open returns: its first picture is decoded by then) against PyAV
(av.open with the same whitelist, then its first decoded picture). The
ffmpeg program sends 640x360 H.264 at 25 fps (a keyframe a second) to a
loopback UDP port; rounds interleave the two clients.

Usage: bench/sdp_open.py --library build/libframebridge.so
                         [--python /work/peers-venv/bin/python] [--rounds 6]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import tempfile
import time

PYAV = r"""
import sys, time, av
start = time.monotonic()
container = av.open(sys.argv[1], options={"protocol_whitelist": "file,udp,rtp"})
next(container.decode(video=0))
print(time.monotonic() - start)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--python", default="/work/peers-venv/bin/python")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--port", type=int, default=23456)
    args = parser.parse_args()
    lib = ctypes.CDLL(args.library)
    folder = tempfile.mkdtemp()
    sdp = os.path.join(folder, "camera.sdp")
    sender = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
         "testsrc2=size=640x360:rate=25", "-c:v", "libx264", "-tune", "zerolatency", "-g", "25",
         "-f", "rtp", "rtp://127.0.0.1:%d" % args.port, "-sdp_file", sdp])
    ours, theirs = [], []
    try:
        while not os.path.exists(sdp):
            time.sleep(0.1)
        time.sleep(1)
        for _ in range(args.rounds):
            video = ctypes.c_void_p()
            start = time.monotonic()
            result = lib.fbVideoOpen(sdp.encode(),
                                     b"protocol_whitelist=file,udp,rtp;seek_mode=approximate",
                                     ctypes.byref(video))
            if result == 0:
                ours.append(time.monotonic() - start)
            lib.fbVideoClose(video)
            out = subprocess.run([args.python, "-c", PYAV, sdp], capture_output=True, text=True,
                                 timeout=60)
            theirs.append(float(out.stdout.strip().splitlines()[-1]))
    finally:
        sender.kill()
        sender.wait()
    print("| client | opens | median s | max s |")
    print("| --- | --- | --- | --- |")
    for name, values in (("framebridge", ours), ("PyAV", theirs)):
        print("| %s | %d | %.2f | %.2f |" % (name, len(values), statistics.median(values),
                                            max(values)))


if __name__ == "__main__":
    main()
