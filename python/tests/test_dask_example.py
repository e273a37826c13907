"""The Dask example on a LocalCluster of two workers over three fixture files."""
import json
import os
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib

import numpy as np
import pytest

import framebridge
from conftest import HERE, PACKAGE_PARENT, fixture

EXAMPLE = os.path.join(os.path.dirname(HERE), "examples", "thumbnails_dask.py")


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    idat, offset = b"", 8
    while offset < len(data):
        (length,), kind = struct.unpack(">I", data[offset:offset + 4]), data[offset + 4:offset + 8]
        if kind == b"IDAT":
            idat += data[offset + 8:offset + 8 + length]
        offset += 12 + length
    rows = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, 1 + width * 3)
    assert not rows[:, 0].any()   # filter 0 on every row
    return rows[:, 1:].reshape(height, width, 3)


class ListeningAddresses:
    """Every (pid, address) a process and its descendants listen on, sampled
    until stop()."""

    def __init__(self, pid):
        import psutil
        self.psutil, self.root, self.seen = psutil, psutil.Process(pid), set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def sample(self):
        try:
            processes = [self.root] + self.root.children(recursive=True)
        except self.psutil.Error:
            return
        for process in processes:
            try:
                connections = process.connections(kind="inet")
            except self.psutil.Error:
                continue
            self.seen.update((process.pid, tuple(c.laddr)) for c in connections
                             if c.status == self.psutil.CONN_LISTEN)

    def watch(self):
        while not self.done.is_set():
            self.sample()
            time.sleep(0.05)

    def stop(self):
        self.done.set()
        self.thread.join()


def test_contact_sheets_of_three_files_on_two_workers(tmp_path):
    pytest.importorskip("distributed")
    pytest.importorskip("psutil")
    videos = tmp_path / "videos"
    videos.mkdir()
    names = ["sample.mp4", "h264_bframes.mkv", "h264_keyint5.ts", "h264_rotate90.mp4"]
    for name in names:
        shutil.copy(fixture(name), videos / name)
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT + os.pathsep +
               os.environ.get("PYTHONPATH", ""))
    process = subprocess.Popen([sys.executable, EXAMPLE, str(videos), str(tmp_path / "sheets"),
                                "--workers", "2", "--tiles", "4", "--tile-width", "64"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    listening = ListeningAddresses(process.pid)
    try:
        stdout, stderr = process.communicate(timeout=300)
    finally:
        process.kill()
        listening.stop()
    assert process.returncode == 0, stderr
    # The scheduler, both workers and their nannies listen; on loopback only.
    assert len({pid for pid, _ in listening.seen}) >= 3, listening.seen
    assert {ip for _, (ip, _port) in listening.seen} == {"127.0.0.1"}, listening.seen
    results = {os.path.basename(r["video"]): r for r in map(json.loads, stdout.splitlines())}
    assert sorted(results) == sorted(names)
    for name in names:
        result = results[name]
        sheet = read_png(result["sheet"])
        tile_width, tile_height = result["tile"]
        assert sheet.shape == (2 * tile_height, 2 * tile_width, 3)
        # The phone clip's sheet is upright: portrait tiles.
        assert (tile_height > tile_width) == (name == "h264_rotate90.mp4")
        with framebridge.VideoDecoder(fixture(name), size=(tile_width, tile_height)) as video:
            count = len(video)
            last = video[result["indices"][-1]]
            assert result["indices"] == [0, count // 4, count // 2, 3 * count // 4]
            assert np.array_equal(sheet[tile_height:, tile_width:], last.data)
            assert result["pts_seconds"][-1] == pytest.approx(last.pts_seconds)
