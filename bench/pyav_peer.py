"""The PyAV peer: every frame decoded on one thread and converted to a BGR24
array, the way a PyAV user decodes a file."""
import json
import resource
import sys
import time

import av


def main() -> int:
    start = time.monotonic()
    with av.open(sys.argv[1]) as container:
        stream = container.streams.video[0]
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
