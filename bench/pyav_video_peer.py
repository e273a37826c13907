#!/usr/bin/python3
"""The PyAV peer for exact frames: for each index, the usual correct way
(seek backward to the frame's pts, which lands on a keyframe at or before
it, then decode until the frame with that pts comes out) and a BGR24
ndarray, one decoding thread. The pts of each index comes from a demuxing
pass made before the clock starts, as exact mode's scan.
Usage: pyav_video_peer.py CLIP INDEX,INDEX,...
"""
import sys
import time

import av


def frame_pts(path):
    with av.open(path) as container:
        stream = container.streams.video[0]
        pts = [packet.pts for packet in container.demux(stream)
               if packet.pts is not None and packet.size > 0]
    return sorted(pts)


def main():
    path, listed = sys.argv[1], sys.argv[2]
    indices = [int(item) for item in listed.split(",")]
    pts = frame_pts(path)
    container = av.open(path)
    stream = container.streams.video[0]
    stream.thread_count = 1
    wrong = 0
    start = time.perf_counter()
    for index in indices:
        target = pts[index]
        container.seek(target, backward=True, any_frame=False, stream=stream)
        found = None
        for frame in container.decode(stream):
            if frame.pts is not None and frame.pts >= target:
                found = frame
                break
        if found is None or found.pts != target:
            wrong += 1
        if found is not None:
            found.to_ndarray(format="bgr24")
    seconds = time.perf_counter() - start
    container.close()
    print(f"pyav_s {seconds:.4f}")
    print(f"pyav_wrong {wrong}")


if __name__ == "__main__":
    main()
