"""Peak memory of a VideoDecoder reading a long clip through a Python file
object (the library's callbacks), above the interpreter with NumPy and the
package loaded: the file is read on demand, never whole (frames are
delivered at 320x180, so the output arrays stay small).
Usage: python3 bench/python_file_object.py CLIP [--whole]
(--whole hands the decoder f.read() instead, as the package did before it
read file objects on demand.) Prints "name value" lines."""
import os
import resource
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import numpy as np  # noqa: E402

import framebridge  # noqa: E402


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main(clip, whole=False):
    framebridge.describe_result("video", 0)   # the library loaded
    baseline = peak_mib()
    started = time.monotonic()
    with open(clip, "rb") as f, framebridge.VideoDecoder(f.read() if whole else f, format="rgb24",
                                                         size=(320, 180)) as video:
        count = len(video)
        keyframes = video.keyframe_indices
        picked = keyframes[:: max(1, len(keyframes) // 16)][:16]
        batch = video.get_frames_at(picked)
        middle = video.get_frames_played_in_range(video.pts_seconds[count // 2],
                                                  video.pts_seconds[count // 2 + 10])
        assert len(batch) == len(picked) and len(middle) == 10
    elapsed = time.monotonic() - started
    print(f"file_bytes {os.path.getsize(clip)}")
    print(f"frames {count}")
    print(f"seconds {elapsed:.2f}")
    print(f"baseline_mib {baseline:.1f}")
    print(f"peak_above_mib {peak_mib() - baseline:.1f}")


if __name__ == "__main__":
    main(sys.argv[1], "--whole" in sys.argv[2:])
