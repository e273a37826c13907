"""Contact sheets for a folder of videos, one Dask task per file.

    /usr/bin/python3 python/examples/thumbnails_dask.py VIDEOS_DIR SHEETS_DIR [--workers 2]
    /usr/bin/python3 python/examples/thumbnails_dask.py VIDEOS_DIR SHEETS_DIR --scheduler tcp://host:8786

Without --scheduler the script starts a LocalCluster on this machine, listening
on 127.0.0.1 only (its dashboard, with --dashboard, at 127.0.0.1:8787); with
it the same tasks run on an existing Dask cluster (whose workers can import
framebridge and read the paths). Each sheet is a PNG of `--tiles` frames at
exactly spaced indices, `--tile-width` pixels wide each."""
import argparse
import json
import math
import os
import struct
import sys
import zlib

import numpy as np

VIDEO_EXTENSIONS = (".mp4", ".mkv", ".mov", ".avi", ".ts", ".m2ts", ".webm", ".h264", ".hevc")


def write_png(path, image):
    """An RGB uint8 H x W x 3 array as a PNG file (no imaging library needed)."""
    height, width, _ = image.shape
    rows = np.concatenate([np.zeros((height, 1), np.uint8), image.reshape(height, -1)], axis=1)

    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload +
                struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)))
        f.write(chunk(b"IEND", b""))


def sheet_indices(count, tiles):
    """`tiles` frame indices spread evenly over `count` frames, first frame included."""
    return [min(count - 1, (k * count) // tiles) for k in range(min(tiles, count))]


def contact_sheet(path, out_dir, tiles=9, tile_width=320):
    """Runs on a worker: decodes the sheet's frames of one video, writes the PNG."""
    import framebridge
    # Frames come out upright (a phone's portrait clip as portrait tiles), so
    # the tiles take the displayed size's shape, not the stored one's.
    with framebridge.VideoDecoder(path, format="rgb24") as probe:
        width, height = probe.metadata.display_width, probe.metadata.display_height
    tile_height = max(2, round(tile_width * height / width / 2) * 2)
    with framebridge.VideoDecoder(path, format="rgb24", size=(tile_width, tile_height)) as video:
        indices = sheet_indices(len(video), tiles)
        batch = video.get_frames_at(indices)
    columns = math.ceil(math.sqrt(len(indices)))
    rows = math.ceil(len(indices) / columns)
    sheet = np.zeros((rows * tile_height, columns * tile_width, 3), np.uint8)
    for k, tile in enumerate(batch.data):
        r, c = divmod(k, columns)
        sheet[r * tile_height:(r + 1) * tile_height, c * tile_width:(c + 1) * tile_width] = tile
    out = os.path.join(out_dir, os.path.basename(path) + ".png")
    write_png(out, sheet)
    return {"video": path, "sheet": out, "indices": indices,
            "pts_seconds": [round(float(t), 6) for t in batch.pts_seconds],
            "tile": [tile_width, tile_height]}


def local_cluster_options(workers, dashboard=False):
    """A LocalCluster reachable from this machine only. Every listener is
    given 127.0.0.1 explicitly: with `host` alone the scheduler's and the
    workers' HTTP servers still listen on every interface."""
    loopback = "127.0.0.1"
    return dict(
        # One decoding thread per worker process: the workers are the parallelism.
        n_workers=workers, threads_per_worker=1, processes=True,
        host=loopback,
        dashboard_address=None,
        scheduler_kwargs={"dashboard": dashboard,
                          "dashboard_address": f"{loopback}:{8787 if dashboard else 0}"},
        # Each worker's HTTP server (health and metrics; with bokeh installed also its
        # pages) on a free loopback port.
        worker_dashboard_address=f"{loopback}:0")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("videos")
    parser.add_argument("sheets")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster workers (default 2)")
    parser.add_argument("--tiles", type=int, default=9)
    parser.add_argument("--tile-width", type=int, default=320)
    parser.add_argument("--dashboard", action="store_true",
                        help="serve the LocalCluster's dashboard on 127.0.0.1:8787")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster
    paths = sorted(os.path.join(args.videos, name) for name in os.listdir(args.videos)
                   if name.lower().endswith(VIDEO_EXTENSIONS))
    os.makedirs(args.sheets, exist_ok=True)
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(**local_cluster_options(args.workers, args.dashboard))
        client = Client(cluster)
    try:
        futures = [client.submit(contact_sheet, path, os.path.abspath(args.sheets), args.tiles,
                                 args.tile_width, pure=False) for path in paths]
        failed = 0
        for future, path in zip(futures, paths):
            try:
                print(json.dumps(future.result()), flush=True)
            except Exception as error:   # one bad file does not stop the others
                failed += 1
                print(json.dumps({"video": path, "error": str(error)}), flush=True)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
