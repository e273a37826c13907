"""The Dask example on a LocalCluster of two workers over three fixture files."""
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

import framebridge
from conftest import HERE, fixture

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


def test_contact_sheets_of_three_files_on_two_workers(tmp_path):
    pytest.importorskip("distributed")
    videos = tmp_path / "videos"
    videos.mkdir()
    names = ["sample.mp4", "h264_bframes.mkv", "h264_keyint5.ts"]
    for name in names:
        shutil.copy(fixture(name), videos / name)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE) + os.pathsep +
               os.environ.get("PYTHONPATH", ""))
    done = subprocess.run([sys.executable, EXAMPLE, str(videos), str(tmp_path / "sheets"),
                           "--workers", "2", "--tiles", "4", "--tile-width", "64"],
                          capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    results = {os.path.basename(r["video"]): r for r in map(json.loads, done.stdout.splitlines())}
    assert sorted(results) == sorted(names)
    for name in names:
        result = results[name]
        sheet = read_png(result["sheet"])
        tile_width, tile_height = result["tile"]
        assert sheet.shape == (2 * tile_height, 2 * tile_width, 3)
        with framebridge.VideoDecoder(fixture(name), size=(tile_width, tile_height)) as video:
            count = len(video)
            last = video[result["indices"][-1]]
            assert result["indices"] == [0, count // 4, count // 2, 3 * count // 4]
            assert np.array_equal(sheet[tile_height:, tile_width:], last.data)
            assert result["pts_seconds"][-1] == pytest.approx(last.pts_seconds)
