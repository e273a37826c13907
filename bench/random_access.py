"""Random access side by side: the video family (through
fb_bench_random_access, which also counts the frames its decoder made, the
packets it sent and its seeks) against PyAV and torchcodec's exact mode, on
one CPU, in interleaved rounds; medians of CPU time.

Each program's delivered frames are compared with the library's by pts and by
a coarse signature of their RGB24 pixels (means of 48 x 27 blocks): a frame
from elsewhere in the clip differs in some block by far more than a
converter's rounding, so a "wrong" frame is one whose signature differs by
more than 8 in any block (or whose pts is not the target's).

Run with the peers' Python (numpy, av, torchcodec); FB_BENCH_CPU names the
CPU every program is pinned to (default the last):
  random_access.py CLIP_DIR BUILD_BIN [--rounds N] [--before BIN]
  random_access.py peer pyav|torchcodec CLIP random|all [INDICES]
"""
import os
import random
import statistics
import subprocess
import sys
import time

SEED = 26
COUNT = 100
WRONG_BLOCK_DIFF = 8


def signature(rgb):
    height, width = rgb.shape[0], rgb.shape[1]
    out = bytearray()
    for row in range(27):
        y0, y1 = row * height // 27, (row + 1) * height // 27
        for column in range(48):
            x0, x1 = column * width // 48, (column + 1) * width // 48
            sub = rgb[y0:y1:2, x0:x1:2, :]
            out.append(int(sub.sum()) // sub.size if sub.size else 0)
    return out.hex()


# ---- peers, each run in a process of its own --------------------------------

def frame_pts(path):
    import av
    with av.open(path) as container:
        stream = container.streams.video[0]
        pts = [packet.pts for packet in container.demux(stream)
               if packet.pts is not None and packet.size > 0]
    return sorted(pts)


def peer_pyav(path, mode, indices):
    import av
    pts = frame_pts(path) if mode == "random" else None
    container = av.open(path)
    stream = container.streams.video[0]
    stream.thread_count = 1
    lines, cpu, decoded, seeks = [], 0.0, 0, 0
    if mode == "all":
        start = time.process_time()
        for frame in container.decode(stream):
            frame.to_ndarray(format="rgb24")
            decoded += 1
        cpu = time.process_time() - start
    else:
        for index in indices:
            target = pts[index]
            start = time.process_time()
            container.seek(target, backward=True, any_frame=False, stream=stream)
            seeks += 1
            found = None
            for frame in container.decode(stream):
                decoded += 1
                if frame.pts is not None and frame.pts >= target:
                    found = frame
                    break
            image = found.to_ndarray(format="rgb24") if found is not None else None
            cpu += time.process_time() - start
            if image is not None:
                lines.append(f"frame {index} {found.pts} {signature(image)}")
            else:
                lines.append(f"failed {index}")
    container.close()
    print(f"cpu_s {cpu:.4f}\nframes_decoded {decoded}\nseeks {seeks}")
    print("\n".join(lines))


def peer_torchcodec(path, mode, indices):
    import torch
    from torchcodec.decoders import VideoDecoder
    torch.set_num_threads(1)
    decoder = VideoDecoder(path, seek_mode="exact", num_ffmpeg_threads=1,
                           dimension_order="NHWC")
    lines, cpu = [], 0.0
    if mode == "all":
        start = time.process_time()
        total = len(decoder)
        for first in range(0, total, 30):
            decoder.get_frames_in_range(first, min(total, first + 30))
        cpu = time.process_time() - start
    else:
        for index in indices:
            start = time.process_time()
            frame = decoder.get_frame_at(index)
            cpu += time.process_time() - start
            lines.append(f"frame {index} - {signature(frame.data.numpy())}")
    print(f"cpu_s {cpu:.4f}")
    print("\n".join(lines))


# ---- the runner ---------------------------------------------------------------

def parse(text):
    facts, frames = {}, {}
    for line in text.splitlines():
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "frame":
            frames[int(parts[1])] = (parts[2], bytes.fromhex(parts[3]))
        elif parts[0] == "failed":
            frames[int(parts[1])] = None
        elif len(parts) == 2:
            facts[parts[0]] = float(parts[1])
    return facts, frames


def wrong_frames(frames, reference):
    wrong = 0
    for index, (pts, sig) in reference.items():
        got = frames.get(index)
        if got is None:
            wrong += 1
            continue
        if got[0] != "-" and got[0] != pts:
            wrong += 1
            continue
        if max(abs(a - b) for a, b in zip(got[1], sig)) > WRONG_BLOCK_DIFF:
            wrong += 1
    return wrong


def run(command, cpus=None):
    cpu = cpus or os.environ.get("FB_BENCH_CPU", str(os.cpu_count() - 1))
    done = subprocess.run(["taskset", "-c", cpu] + command, capture_output=True, text=True,
                          check=True)
    return parse(done.stdout)


def main():
    if sys.argv[1] == "peer":
        _, _, name, path, mode = sys.argv[:5]
        indices = [int(i) for i in sys.argv[5].split(",")] if mode == "random" else []
        {"pyav": peer_pyav, "torchcodec": peer_torchcodec}[name](path, mode, indices)
        return
    clips, binary = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 3
    before = sys.argv[sys.argv.index("--before") + 1] if "--before" in sys.argv else None
    libraries = [("library", binary)] + ([("library before", before)] if before else [])
    me = [sys.executable, os.path.abspath(__file__), "peer"]

    for clip in ("h264_1080p.mp4", "hevc_1080p.mp4"):
        path = os.path.join(clips, clip)
        frames = len(frame_pts(path))
        picker = random.Random(SEED)
        indices = ",".join(str(picker.randrange(frames)) for _ in range(COUNT))
        programs = [(name, [exe, path, "random", indices]) for name, exe in libraries]
        programs += [("PyAV", me + ["pyav", path, "random", indices]),
                     ("torchcodec exact", me + ["torchcodec", path, "random", indices])]
        results = {name: [] for name, _ in programs}
        for _ in range(rounds):
            for name, command in programs:
                results[name].append(run(command))
        reference = results["library"][0][1]
        best_peer = min(statistics.median(r[0]["cpu_s"] for r in results[name])
                        for name in ("PyAV", "torchcodec exact"))
        print(f"\n{clip}: {COUNT} random indices (seed {SEED}), one call each, RGB24, one thread")
        print("| program | CPU s (median) | ÷ best peer | frames decoded | seeks | wrong frames |")
        print("|---|---|---|---|---|---|")
        for name, _ in programs:
            cpu = statistics.median(r[0]["cpu_s"] for r in results[name])
            facts = results[name][0][0]
            decoded = int(facts["frames_decoded"]) if "frames_decoded" in facts else "–"
            seeks = int(facts["seeks"]) if "seeks" in facts else "–"
            wrong = wrong_frames(results[name][0][1], reference)
            print(f"| {name} | {cpu:.2f} | {cpu / best_peer:.2f} | {decoded} | {seeks} | {wrong} |")

    print("\nEvery frame to RGB24, one thread")
    print("| clip | " + " | ".join(name for name, _ in libraries) + " | PyAV | torchcodec exact |")
    print("|---|" + "---|" * (len(libraries) + 2))
    for clip in ("h264_1080p.mp4", "hevc_1080p.mp4"):
        path = os.path.join(clips, clip)
        programs = [(name, [exe, path, "all"]) for name, exe in libraries]
        programs += [("PyAV", me + ["pyav", path, "all"]),
                     ("torchcodec exact", me + ["torchcodec", path, "all"])]
        results = {name: [] for name, _ in programs}
        for _ in range(rounds):
            for name, command in programs:
                results[name].append(run(command)[0]["cpu_s"])
        cells = [f"{statistics.median(results[name]):.2f} s" for name, _ in programs]
        print(f"| {clip} | " + " | ".join(cells) + " |")

    print("\nEvery index in order, one fbVideoFrameAtIndex each, RGB24, one thread")
    print("| clip | " + " | ".join(f"{n} CPU s (frames decoded)" for n, _ in libraries) + " |")
    print("|---|" + "---|" * len(libraries))
    for clip in ("h264_1080p.mp4", "hevc_1080p.mp4"):
        path = os.path.join(clips, clip)
        cpu, decoded = {n: [] for n, _ in libraries}, {}
        for _ in range(rounds):
            for name, exe in libraries:
                facts = run([exe, path, "inorder"])[0]
                cpu[name].append(facts["cpu_s"])
                decoded[name] = int(facts["frames_decoded"])
        cells = [f"{statistics.median(cpu[n]):.2f} ({decoded[n]})" for n, _ in libraries]
        print(f"| {clip} | " + " | ".join(cells) + " |")

    print("\nThe same 100 random indices on 4 decoding threads (4 CPUs: FB_BENCH_CPUS)")
    print("| clip | " + " | ".join(f"{n} wall s / CPU s" for n, _ in libraries) + " |")
    print("|---|" + "---|" * len(libraries))
    for clip in ("h264_1080p.mp4", "hevc_1080p.mp4"):
        path = os.path.join(clips, clip)
        frames = len(frame_pts(path))
        picker = random.Random(SEED)
        indices = ",".join(str(picker.randrange(frames)) for _ in range(COUNT))
        wall, cpu = {n: [] for n, _ in libraries}, {n: [] for n, _ in libraries}
        for _ in range(rounds):
            for name, exe in libraries:
                facts = run([exe, path, "random", indices, "threads=4"],
                            os.environ.get("FB_BENCH_CPUS", "8-11"))[0]
                wall[name].append(facts["wall_s"])
                cpu[name].append(facts["cpu_s"])
        cells = [f"{statistics.median(wall[n]):.2f} / {statistics.median(cpu[n]):.2f}"
                 for n, _ in libraries]
        print(f"| {clip} | " + " | ".join(cells) + " |")

    print("\nOpen of exact mode against a demux-only scan (the reader reading every packet)")
    print("| clip | scan CPU s | " + " | ".join(f"{n} open CPU s (÷ scan, frames decoded)"
                                              for n, _ in libraries) + " |")
    print("|---|---|" + "---|" * len(libraries))
    for clip in ("hevc_1080p.mp4", "h264_1080p.mp4"):
        path = os.path.join(clips, clip)
        scans, opens = [], {name: [] for name, _ in libraries}
        decoded = {}
        for _ in range(max(rounds, 5)):
            scans.append(run([binary, path, "scan"])[0]["cpu_s"])
            for name, exe in libraries:
                facts = run([exe, path, "open"])[0]
                opens[name].append(facts["cpu_s"])
                decoded[name] = int(facts["frames_decoded"])
        scan = statistics.median(scans)
        cells = [f"{statistics.median(opens[n]):.3f} ({statistics.median(opens[n]) / scan:.2f}×, "
                 f"{decoded[n]})" for n, _ in libraries]
        print(f"| {clip} | {scan:.3f} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
