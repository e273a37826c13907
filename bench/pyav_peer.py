"""The PyAV peer: every frame decoded and converted to a BGR24 array, the way
a PyAV user decodes a file; on one thread, or with "auto" as the second
argument in PyAV's threaded mode (thread_type AUTO, one thread per core)."""
import json
import resource
import sys
import time

import av


def main() -> int:
    start = time.monotonic()
    with av.open(sys.argv[1]) as container:
        stream = container.streams.video[0]
        if len(sys.argv) > 2 and sys.argv[2] == "auto":
            stream.thread_type = "AUTO"
            stream.codec_context.thread_count = 0
        else:
            stream.codec_context.thread_count = 1
        frames = 0
        for frame in container.decode(stream):
            frame.to_ndarray(format="bgr24")
            frames += 1
    seconds = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"frames": frames, "seconds": seconds, "peak_rss_kib": peak}))
    return 0 if frames else 1


if __name__ == "__main__":
    sys.exit(main())
