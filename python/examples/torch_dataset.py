"""Clips for a PyTorch model: a Dataset whose items are N evenly spaced
frames of one clip as a C x N x H x W uint8 tensor, loaded by a DataLoader
with worker processes (each worker opens the clips it is given itself).

    python torch_dataset.py [--workers 4] [--frames 8] [--size 128x72] VIDEO...

Prints one line per batch: the clips' numbers and the batch tensor's shape."""
import argparse

import numpy as np
import torch
from torch.utils.data import DataLoader, Dataset

import framebridge


class EvenlySpacedFrames(Dataset):
    """Item i: (frames of clip i, i), the frames `frames` evenly spaced from
    the first to the last, scaled to `size` (width, height) so that clips of
    any size stack into one batch."""

    def __init__(self, paths, frames=8, size=(128, 72)):
        self.paths = list(paths)
        self.frames = frames
        self.size = size

    def __len__(self):
        return len(self.paths)

    def __getitem__(self, i):
        with framebridge.VideoDecoder(self.paths[i], size=self.size) as video:
            picks = np.linspace(0, len(video) - 1, self.frames).round().astype(np.int64)
            batch = video.get_frames_at(picks)      # one N x H x W x C array
        # DLPack: the tensor shares the batch's memory; the permute is a view.
        return torch.from_dlpack(batch).permute(3, 0, 1, 2), i


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("videos", nargs="+")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--frames", type=int, default=8)
    parser.add_argument("--size", default="128x72")
    parser.add_argument("--batch", type=int, default=2)
    args = parser.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    dataset = EvenlySpacedFrames(args.videos, args.frames, size)
    loader = DataLoader(dataset, batch_size=args.batch, num_workers=args.workers)
    for clips, numbers in loader:
        print(" ".join(str(int(n)) for n in numbers), tuple(clips.shape), flush=True)


if __name__ == "__main__":
    main()
