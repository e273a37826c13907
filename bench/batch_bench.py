"""100 random frames as one batch call, RGB24, on a 60 s 1080p H.264 clip and a
10 s 1080p HEVC clip: the library's batch on one thread, over 4 workers and
one per core (batch_threads), against every peer's batch call.

Run with the peers' interpreter (torchcodec, decord, av, numpy):
    /work/peers-venv/bin/python bench/batch_bench.py --library build-bench-batch/libframebridge.so

Rounds interleave the programs, each with new random indices (the same for
every program within a round); a program's figure is the median over rounds.
Every handle is opened outside the timing. CPU is the process's CPU time over
the call (all threads). The library's worker figures are given twice: the
first batch on a new handle (its workers are opened then) and a later batch
on the same handle (the workers kept). Frames of each program are compared
with the library's one-thread batch (identical bytes)."""
import argparse
import hashlib
import os
import random
import statistics
import subprocess
import sys
import time

os.environ.setdefault("NUMPY_MADVISE_HUGEPAGE", "0")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))

import numpy as np  # noqa: E402

CLIPS = {
    "H.264 1080p 60 s": ("h264_1080p_60s.mp4",
                         ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60",
                          "-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-bf", "3",
                          "-g", "60", "-keyint_min", "60", "-sc_threshold", "0", "-b:v", "8M"]),
    "HEVC 1080p 10 s": ("hevc_1080p.mp4",
                        ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
                         "-c:v", "libx265", "-preset", "fast", "-pix_fmt", "yuv420p", "-x265-params",
                         "keyint=60:min-keyint=60:bframes=4:log-level=error", "-b:v", "4M",
                         "-tag:v", "hvc1"]),
}


def make_clip(folder, name, arguments):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        temporary = path + ".tmp.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *arguments, temporary],
                       check=True)
        os.replace(temporary, path)
    return path


# ---- programs: open(path) -> state (untimed); batch(state, indices) -> N x H x W x 3

def framebridge_program(options):
    import framebridge

    def opened(path):
        return framebridge.VideoDecoder(path, format="rgb24", threads=1, options=options)

    def batch(video, indices):
        return video.get_frames_at(indices).data
    return opened, batch, lambda video: video.close()


def torchcodec_program(threads):
    from torchcodec.decoders import VideoDecoder

    def opened(path):
        return VideoDecoder(path, seek_mode="exact", dimension_order="NHWC",
                            num_ffmpeg_threads=threads)

    def batch(video, indices):
        return video.get_frames_at(indices).data.numpy()
    return opened, batch, lambda video: None


def decord_program(threads):
    import decord

    def opened(path):
        return decord.VideoReader(path, ctx=decord.cpu(0), num_threads=threads)

    def batch(video, indices):
        return video.get_batch(indices).asnumpy()
    return opened, batch, lambda video: None


def pyav_program(thread_type, threads=0):
    """By hand: the frames' times and keyframes from one demux pass at the
    open; then, in ascending order, a seek to the target's keyframe when it is
    not reachable by decoding on, and decoding to the target's time."""
    import av

    def opened(path):
        container = av.open(path)
        stream = container.streams.video[0]
        stream.thread_type = thread_type
        stream.codec_context.thread_count = threads
        packets = [(p.pts, p.is_keyframe) for p in container.demux(stream) if p.pts is not None]
        times = sorted(pts for pts, _ in packets)
        keys = sorted(pts for pts, key in packets if key)
        container.seek(0, stream=stream)
        return {"container": container, "stream": stream, "times": times, "keys": keys}

    def batch(state, indices):
        container, stream, times, keys = (state["container"], state["stream"], state["times"],
                                          state["keys"])
        got = {}
        frames, last = None, None
        for index in sorted(set(indices)):
            pts = times[index]
            key = key_at(keys, pts)
            # Decoding on is cheaper than a seek while the target's keyframe
            # is at most the next one after the frame last decoded.
            if frames is None or pts <= last or key > next_key(keys, key_at(keys, last)):
                container.seek(key, stream=stream, backward=True, any_frame=False)
                frames = container.decode(stream)
            for frame in frames:
                last = frame.pts
                if frame.pts >= pts:
                    break
            if last != pts:
                raise RuntimeError(f"PyAV by hand missed frame {index}")
            got[index] = frame.to_ndarray(format="rgb24")
        return np.stack([got[i] for i in indices])
    return opened, batch, lambda state: state["container"].close()


def key_at(keys, pts):
    return max((k for k in keys if k <= pts), default=keys[0])


def next_key(keys, key):
    return min((k for k in keys if k > key), default=float("inf"))


def digest(frames):
    return [hashlib.md5(np.ascontiguousarray(f)).hexdigest() for f in frames]


def run(arguments):
    if arguments.library:
        os.environ["FRAMEBRIDGE_LIBRARY"] = os.path.abspath(arguments.library)
    cores = os.cpu_count()
    programs = [
        ("library, one thread", framebridge_program(None), False),
        ("library, batch_threads=4", framebridge_program({"batch_threads": "4"}), True),
        (f"library, batch_threads=0 ({cores} cores)", framebridge_program({"batch_threads": "0"}),
         True),
        ("torchcodec get_frames_at, 1 thread", torchcodec_program(1), False),
        ("torchcodec get_frames_at, 4 threads", torchcodec_program(4), False),
        ("torchcodec get_frames_at, threads 0 (auto)", torchcodec_program(0), False),
        ("decord get_batch, 4 threads", decord_program(4), False),
        ("decord get_batch, threads 0 (its default)", decord_program(0), False),
        ("PyAV by hand, 1 thread", pyav_program("SLICE", 1), False),
        ("PyAV by hand, thread_type AUTO, 4 threads", pyav_program("AUTO", 4), False),
        ("PyAV by hand, thread_type AUTO, threads 0", pyav_program("AUTO", 0), False),
    ]
    rows = []
    for title, (name, make) in CLIPS.items():
        if arguments.only and arguments.only not in title:
            continue
        path = make_clip(arguments.clips, name, make)
        import framebridge
        with framebridge.VideoDecoder(path, threads=1) as probe:
            count = len(probe)
        figures = {label: {"wall": [], "cpu": [], "wall_warm": [], "cpu_warm": [], "same": []}
                   for label, _, _ in programs}
        for round_ in range(arguments.rounds):
            rng = random.Random(1000 + round_)
            indices = rng.sample(range(count), 100)
            later = rng.sample(range(count), 100)
            reference = None
            for label, (opened, batch, close), warm in programs:
                state = opened(path)
                try:
                    wall, cpu = time.perf_counter(), time.process_time()
                    frames = batch(state, indices)
                    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
                    sums = digest(frames)
                    del frames
                    if reference is None:
                        reference = sums
                    figures[label]["wall"].append(wall)
                    figures[label]["cpu"].append(cpu)
                    figures[label]["same"].append(sum(a == b for a, b in zip(sums, reference)))
                    if warm:
                        wall, cpu = time.perf_counter(), time.process_time()
                        frames = batch(state, later)
                        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
                        del frames
                        figures[label]["wall_warm"].append(wall)
                        figures[label]["cpu_warm"].append(cpu)
                finally:
                    close(state)
                print(f"{title} round {round_ + 1}: {label}: {figures[label]['wall'][-1]:.2f} s "
                      f"wall, {figures[label]['cpu'][-1]:.2f} s CPU", file=sys.stderr, flush=True)
        base_wall = statistics.median(figures["library, one thread"]["wall"])
        base_cpu = statistics.median(figures["library, one thread"]["cpu"])
        for label, _, warm in programs:
            f = figures[label]
            wall, cpu = statistics.median(f["wall"]), statistics.median(f["cpu"])
            row = (f"| {title} | {label} | {wall:.2f} s | {cpu:.2f} s | {base_wall / wall:.2f}× | "
                   f"{cpu / base_cpu:.2f}× | {min(f['same'])}/100 |")
            rows.append(row)
            if warm:
                wall, cpu = statistics.median(f["wall_warm"]), statistics.median(f["cpu_warm"])
                rows.append(f"| {title} | {label}, later batch (workers kept) | {wall:.2f} s | "
                            f"{cpu:.2f} s | {base_wall / wall:.2f}× | {cpu / base_cpu:.2f}× | — |")
    print("| Clip | Program | Wall (median) | CPU (median) | Speed ÷ one-thread batch | "
          "CPU ÷ one-thread batch | Frames equal to the library's |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for row in rows:
        print(row)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", help="libframebridge.so to load (a Release build)")
    parser.add_argument("--clips", default=os.environ.get(
        "FB_BENCH_CLIPS", os.path.join(os.path.expanduser("~"), ".cache", "framebridge-bench")))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", help="run only the clips whose title holds this text")
    run(parser.parse_args())


if __name__ == "__main__":
    main()
