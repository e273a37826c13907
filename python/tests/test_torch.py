"""Frames and batches in PyTorch and other frameworks without a copy, and the
DataLoader example with worker processes. The torch tests skip where torch is
not installed; scripts/test-wheel.sh runs them in a venv that has it."""
import gc
import os
import subprocess
import sys

import numpy as np
import pytest

import framebridge
from conftest import PACKAGE_PARENT, ROOT, fixture, need_torch

EXAMPLE = os.path.join(ROOT, "python", "examples", "torch_dataset.py")


def decoded():
    with framebridge.VideoDecoder(fixture("h264_bframes.mp4")) as video:
        return video[7], video[0:40:10]


def test_frames_and_batches_speak_dlpack_without_a_copy():
    frame, batch = decoded()
    assert frame.__dlpack_device__() == batch.__dlpack_device__() == (1, 0)   # host memory
    for item in (frame, batch):
        view = np.from_dlpack(item)
        assert view.shape == item.data.shape and np.shares_memory(view, item.data)
    with pytest.raises(BufferError):
        frame.__dlpack__(stream=3)


@pytest.mark.torch
def test_to_torch_and_from_dlpack_share_the_arrays_memory():
    torch = need_torch()
    frame, batch = decoded()
    for item, shape in ((frame, (144, 176, 3)), (batch, (4, 144, 176, 3))):
        for tensor in (item.to_torch(), torch.from_dlpack(item)):
            assert tuple(tensor.shape) == shape and tensor.dtype == torch.uint8
            assert tensor.device.type == "cpu"
            assert tensor.data_ptr() == item.data.ctypes.data
    tensor = torch.from_dlpack(frame)
    tensor[0, 0, 0] = 255 - int(frame.data[0, 0, 0])   # one memory: the array sees the write
    assert int(frame.data[0, 0, 0]) == int(tensor[0, 0, 0])
    # A tensor keeps the memory alive after the frame is gone.
    expected = frame.data.copy()
    del frame
    gc.collect()
    assert np.array_equal(tensor.numpy(), expected)
    planes = batch.to_torch().permute(0, 3, 1, 2)
    assert tuple(planes.shape) == (4, 3, 144, 176)


@pytest.mark.torch
def test_the_dataset_example_loads_clips_with_four_workers():
    torch = need_torch()
    sys.path.insert(0, os.path.dirname(EXAMPLE))
    try:
        import torch_dataset
    finally:
        sys.path.pop(0)
    clips = [fixture(n) for n in ("sample.mp4", "h264_bframes.mp4", "h264_keyint5.ts",
                                  "h264_bframes.mkv", "mjpeg_full420.avi")]
    dataset = torch_dataset.EvenlySpacedFrames(clips, frames=8, size=(64, 36))
    loader = torch.utils.data.DataLoader(dataset, batch_size=2, num_workers=4)
    seen = {}
    for tensors, numbers in loader:
        assert tuple(tensors.shape[1:]) == (3, 8, 36, 64) and tensors.dtype == torch.uint8
        for tensor, number in zip(tensors, numbers):
            seen[int(number)] = tensor
    assert sorted(seen) == list(range(len(clips)))
    # The workers' frames are the ones this process decodes itself.
    for number, path in enumerate(clips):
        with framebridge.VideoDecoder(path, size=(64, 36)) as video:
            picks = np.linspace(0, len(video) - 1, 8).round().astype(np.int64)
            expected = video.get_frames_at(picks).data
        assert np.array_equal(seen[number].permute(1, 2, 3, 0).numpy(), expected)

    # And the example as a program.
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    done = subprocess.run([sys.executable, EXAMPLE, "--workers", "4", "--size", "64x36", *clips],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["0 1 (2, 3, 8, 36, 64)", "2 3 (2, 3, 8, 36, 64)",
                                        "4 (1, 3, 8, 36, 64)"]
