"""VideoDecoder: frames of a video by index and by time, as NumPy arrays,
through the library's fbVideo family."""
import ctypes
import operator
from dataclasses import dataclass
from fractions import Fraction
from typing import Optional

import numpy as np

from . import _capi, _formats
from ._closing import Closing
from ._capi import FAMILY_VIDEO, FB_NO_TIME, check, error, fail, lib, new_struct
from ._facts import StreamInfo
from ._source import Source
from .errors import ClosedError

SEEK_MODES = ("exact", "approximate")


@dataclass(frozen=True)
class VideoMetadata:
    """The stream facts of a VideoDecoder.

    `fps` and the times are None when the container does not state them;
    `num_frames` is exact in exact mode (the open scans the packets) and the
    container's figure, None when it has none, in approximate mode;
    `rotation` is the clockwise turn (0, 90, 180, 270) for upright display;
    `sample_aspect_ratio` is 1 when the stream does not state one;
    `bit_depth` is None when unknown."""
    codec: str
    width: int
    height: int
    fps: Optional[Fraction]
    num_frames: Optional[int]
    start_seconds: Optional[float]
    duration_seconds: Optional[float]
    rotation: int
    sample_aspect_ratio: Fraction
    color_range: Optional[str]
    color_space: Optional[str]
    bit_depth: Optional[int]
    seekable: bool

    @classmethod
    def from_stream_info(cls, info: StreamInfo):
        return cls(codec=info.codec, width=info.width, height=info.height, fps=info.frame_rate,
                   num_frames=info.frame_count or None, start_seconds=info.start_seconds,
                   duration_seconds=info.duration_seconds, rotation=info.rotation,
                   sample_aspect_ratio=info.sample_aspect_ratio or Fraction(1),
                   color_range=_formats.COLOR_RANGE_NAMES.get(info.color_range),
                   color_space=_formats.COLOR_SPACE_NAMES.get(info.color_space),
                   bit_depth=info.bits_per_sample or None, seekable=info.seekable)


def _torch_view(array):
    try:
        import torch
    except ImportError:
        raise ImportError("to_torch() needs PyTorch, which is not installed") from None
    return torch.from_numpy(array)


class Frame:
    """One decoded picture.

    `data`: uint8, H x W x C for rgb24/bgr24 (C 3) and rgba/bgra/argb/abgr
    (C 4), H x W for gray; for planar YUV one contiguous 1-D array of the
    planes one after another, with `planes` the (Y, U, V) 2-D views into it
    (None for the other formats). `pts_seconds` and `duration_seconds` are on
    the stream's own clock (None unknown); `index` is the frame's position in
    presentation order (None for frames fetched by time); `picture_type` 'I',
    'P', 'B', ... or None."""
    __slots__ = ("data", "pts_seconds", "duration_seconds", "index", "key_frame",
                 "picture_type", "_format", "_size")

    def __init__(self, data, pts_seconds, duration_seconds, index, key_frame, picture_type,
                 fmt, size):
        self.data = data
        self.pts_seconds = pts_seconds
        self.duration_seconds = duration_seconds
        self.index = index
        self.key_frame = key_frame
        self.picture_type = picture_type
        self._format = fmt
        self._size = size

    @property
    def planes(self):
        return _formats.planes_of(self._format, *self._size, self.data)

    def to_torch(self):
        """A zero-copy torch tensor of `data` (H x W x C: use
        `.permute(2, 0, 1)` for C x H x W)."""
        return _torch_view(self.data)

    def __repr__(self):
        return (f"Frame(index={self.index}, pts_seconds={self.pts_seconds}, "
                f"shape={self.data.shape}, key_frame={self.key_frame})")


class FrameBatch:
    """Frames in one contiguous array: `data` N x H x W x C (N x bytes for
    planar YUV), `pts_seconds` and `duration_seconds` float64 arrays (NaN
    unknown), `indices` int64 (-1 for frames fetched by time)."""
    __slots__ = ("data", "pts_seconds", "duration_seconds", "indices")

    def __init__(self, data, pts_seconds, duration_seconds, indices):
        self.data = data
        self.pts_seconds = pts_seconds
        self.duration_seconds = duration_seconds
        self.indices = indices

    def __len__(self):
        return len(self.data)

    def to_torch(self):
        """A zero-copy torch tensor of `data` (N x H x W x C: use
        `.permute(0, 3, 1, 2)` for N x C x H x W)."""
        return _torch_view(self.data)

    def __repr__(self):
        return f"FrameBatch(n={len(self)}, shape={self.data.shape})"


def _option_string(seek_mode, device, threads, options):
    if seek_mode not in SEEK_MODES:
        raise ValueError(f"seek_mode must be 'exact' or 'approximate', not {seek_mode!r}")
    if isinstance(device, int):
        device = f"cuda:{device}"
    if device == "cuda":
        device = "cuda:0"
    if not isinstance(device, str) or not (device == "cpu" or device.startswith("cuda:")):
        raise ValueError(f"device must be 'cpu', 'cuda' or 'cuda:N', not {device!r}")
    threads = operator.index(threads)
    if threads < 0:
        raise ValueError("threads must be 0 (FFmpeg's choice) or more")
    pairs = {"seek_mode": seek_mode, "device": device, "threads": str(threads)}
    for key, value in (options or {}).items():
        if not isinstance(key, str) or not isinstance(value, str):
            raise TypeError("options must map str to str")
        if key in pairs:
            raise ValueError(f"give {key} as the keyword argument, not in options")
        if not key or any(c in key for c in ";=") or ";" in value:
            raise ValueError(f"option {key!r}={value!r}: keys cannot hold ';' or '=', values ';'")
        pairs[key] = value
    return ";".join(f"{k}={v}" for k, v in pairs.items()).encode()


def _seconds(value, time_base):
    return None if value == FB_NO_TIME else float(value * time_base)


class VideoDecoder(Closing):
    """Frames of one video by index and by time.

    `source`: a path, a URL, bytes / bytearray / memoryview holding a whole
    file, or a binary file object (read whole). `seek_mode` "exact" scans
    the packets at open so indices, times and the frame count are exact;
    "approximate" maps index to time through the frame rate (wrong on
    variable-rate video). `device` "cpu" or "cuda:N". `format` the output
    format (see framebridge.FORMATS), `size` (width, height) to scale to
    (None: the decoded size), `threads` software decoding threads (0:
    FFmpeg's choice), `options` further str -> str options for the library
    and FFmpeg's open (e.g. {"rtsp_transport": "tcp", "timeout_ms": "5000"}).

    One decoder is used by one thread at a time; open one per thread (or
    per Dask task) to decode in parallel."""

    def __init__(self, source, *, seek_mode="exact", device="cpu", format="rgb24", size=None,
                 threads=1, options=None):
        option_string = _option_string(seek_mode, device, threads, options)
        self._format = _formats.output_format(format)
        self._source = Source(source)
        self._handle = ctypes.c_void_p()
        if self._source.block is not None and self._source.block.size == 0:
            code = _capi.FB_VIDEO_CANNOT_OPEN
            raise error(FAMILY_VIDEO, code, "opening an empty source")
        self._next_index = 0   # what fbVideoNextFrame gives next; None when not known
        if self._source.path is not None:
            code = lib.fbVideoOpen(self._source.path, option_string, ctypes.byref(self._handle))
        else:
            code = lib.fbVideoOpenMemory(self._source.address, self._source.block.size,
                                         option_string, ctypes.byref(self._handle))
        if code != 0:
            self._handle = None
            fail(FAMILY_VIDEO, code, f"opening {self._source.name}")
        try:
            info = new_struct(_capi.AvpStreamInfo)
            self._check(lib.fbVideoGetStreamInfo(self._handle, ctypes.byref(info)),
                        "reading the stream facts")
            self.stream_info = StreamInfo.from_struct(info)
            self.metadata = VideoMetadata.from_stream_info(self.stream_info)
            self.seek_mode = seek_mode
            width, height = (int(v) for v in size) if size else (0, 0)
            self._check(lib.fbVideoSetOutput(self._handle, self._format.code, width, height, 0),
                        "setting the output")
            self._frame_bytes = self._check(lib.fbVideoBufferSize(self._handle),
                                            "sizing the output")
            self._size = (width, height) if size else (self.stream_info.width,
                                                       self.stream_info.height)
            if not size and _formats.frame_bytes(self._format, *self._size) != self._frame_bytes:
                # The first frame's decoded size differs from the container's.
                self._size = self._first_frame_size()
            self._shape = _formats.frame_shape(self._format, *self._size)
            if _formats.frame_bytes(self._format, *self._size) != self._frame_bytes:
                raise ValueError(f"the library's output size {self._frame_bytes} does not match "
                                 f"{self._format.name} at {self._size}")
        except BaseException:
            self.close()
            raise
        self._time_base = self.stream_info.time_base
        self._info = new_struct(_capi.FbFrameInfo)

    # -- helpers ---------------------------------------------------------
    def _first_frame_size(self):
        scratch = np.empty(self._frame_bytes, dtype=np.uint8)
        info = new_struct(_capi.FbFrameInfo)
        self._check(lib.fbVideoFrameAtIndex(self._handle, 0, scratch.ctypes.data,
                                            self._frame_bytes, ctypes.byref(info)),
                    "decoding the first frame")
        self._next_index = 1
        return (info.width, info.height)

    def _check(self, code, doing):
        return check(FAMILY_VIDEO, code, doing)

    def _live(self):
        if not self._handle:
            raise ClosedError("the video decoder is closed")
        return self._handle

    @property
    def frame_shape(self):
        """The shape of one frame's `data`."""
        return self._shape

    def _checked(self, out, shape):
        if isinstance(out, np.ndarray) and out.nbytes < int(np.prod(shape)):
            code = _capi.FB_VIDEO_BUFFER_TOO_SMALL
            raise error(FAMILY_VIDEO, code,
                        f"out holds {out.nbytes} bytes, a frame needs {int(np.prod(shape))}"
                        f" (shape {tuple(shape)})")
        return _formats.check_out(out, shape)

    def _out_frame(self, out):
        if out is None:
            return np.empty(self._shape, dtype=np.uint8)
        return self._checked(out, self._shape)

    def _frame(self, data, index):
        i = self._info
        return Frame(data, _seconds(i.pts, self._time_base), _seconds(i.duration, self._time_base),
                     index, bool(i.isKeyframe), chr(i.pictureType) if i.pictureType else None,
                     self._format, self._size)

    def _out_of_range(self, what):
        code = _capi.FB_VIDEO_OUT_OF_RANGE
        return error(FAMILY_VIDEO, code, what)

    def _index(self, index):
        index = operator.index(index)
        if index < 0:
            count = self.metadata.num_frames
            if count is None:
                raise self._out_of_range(f"frame {index} (the frame count is not known)")
            index += count
            if index < 0:
                raise self._out_of_range(f"frame {index - count} of {count}")
        return index

    # -- the Python protocols ---------------------------------------------
    def __len__(self):
        if self.metadata.num_frames is None:
            raise TypeError("the frame count of this video is not known (approximate mode "
                            "without a count in the container)")
        return self.metadata.num_frames

    def __getitem__(self, key):
        if isinstance(key, slice):
            return self.get_frames_at(range(*key.indices(len(self))))
        return self.get_frame_at(key)

    def __iter__(self):
        return self.frames()

    def close(self):
        if getattr(self, "_handle", None):
            lib.fbVideoClose(self._handle)
            self._handle = None

    def interrupt(self):
        """From any thread: the call another thread is making on this decoder
        raises DeadlineError soon after; the decoder is then only good for close()."""
        if getattr(self, "_handle", None):
            lib.fbVideoInterrupt(self._handle)

    # -- frames -------------------------------------------------------------
    def frames(self, out=None):
        """Yields every frame from the first, in presentation order. With `out`
        (a uint8 array of frame_shape) every frame is written into it and its
        Frame's `data` is that array: nothing is allocated per frame."""
        if out is not None:
            self._checked(out, self._shape)
        if self._next_index != 0:
            yield self.get_frame_at(0, out)
        while (frame := self.next_frame(out)) is not None:
            yield frame

    def next_frame(self, out=None) -> Optional[Frame]:
        """The frame after the one last delivered (frame 0 after the open), or
        None at the end of the video."""
        data = self._out_frame(out)
        code = lib.fbVideoNextFrame(self._live(), data.ctypes.data, self._frame_bytes,
                                    ctypes.byref(self._info))
        if code == _capi.FB_VIDEO_OUT_OF_RANGE:
            return None
        self._check(code, "decoding the next frame")
        index = self._next_index
        self._next_index = None if index is None else index + 1
        return self._frame(data, index)

    def get_frame_at(self, index, out=None) -> Frame:
        """Frame `index` in presentation order (negative counts from the end)."""
        index = self._index(index)
        data = self._out_frame(out)
        code = lib.fbVideoFrameAtIndex(self._live(), index, data.ctypes.data, self._frame_bytes,
                                       ctypes.byref(self._info))
        self._check(code, f"decoding frame {index}")
        self._next_index = index + 1
        return self._frame(data, index)

    def get_frame_played_at(self, seconds, out=None) -> Frame:
        """The frame displayed at `seconds` on the stream's own clock (the last
        one whose pts is at or before it)."""
        data = self._out_frame(out)
        code = lib.fbVideoFrameAtTime(self._live(), float(seconds), data.ctypes.data,
                                      self._frame_bytes, ctypes.byref(self._info))
        self._check(code, f"decoding the frame shown at {seconds} s")
        self._next_index = None
        return self._frame(data, None)

    def _batch_out(self, count, out):
        shape = (count,) + tuple(self._shape)
        if out is None:
            return np.empty(shape, dtype=np.uint8)
        return self._checked(out, shape)

    def _batch(self, data, infos, indices):
        tb = self._time_base
        pts = np.array([np.nan if i.pts == FB_NO_TIME else float(i.pts * tb) for i in infos])
        durations = np.array([np.nan if i.duration == FB_NO_TIME else float(i.duration * tb)
                              for i in infos])
        return FrameBatch(data, pts, durations, indices)

    def get_frames_at(self, indices, out=None) -> FrameBatch:
        """The frames at `indices` (any order, repeats allowed; negative count
        from the end) in one N x ... array, decoded with one pass per group of
        pictures."""
        wanted = np.array([self._index(i) for i in indices], dtype=np.int64)
        data = self._batch_out(len(wanted), out)
        infos = (_capi.FbFrameInfo * len(wanted))()
        for i in infos:
            i.structSize = ctypes.sizeof(_capi.FbFrameInfo)
        if len(wanted):
            code = lib.fbVideoFramesAtIndices(self._live(), wanted.ctypes.data, len(wanted),
                                              data.ctypes.data, self._frame_bytes, infos)
            self._check(code, f"decoding frames {wanted.tolist()[:8]}")
            # Frames are decoded in ascending order: the next frame follows the last.
            self._next_index = int(wanted.max()) + 1
        return self._batch(data, infos, wanted)

    def get_frames_played_at(self, seconds, out=None) -> FrameBatch:
        """The frames displayed at each of `seconds`, in one N x ... array."""
        times = np.asarray(seconds, dtype=np.float64).reshape(-1)
        data = self._batch_out(len(times), out)
        infos = (_capi.FbFrameInfo * len(times))()
        base = data.ctypes.data
        # In time order, so the decoder only moves forward between seeks.
        for k in np.argsort(times, kind="stable"):
            info = infos[k]
            info.structSize = ctypes.sizeof(_capi.FbFrameInfo)
            code = lib.fbVideoFrameAtTime(self._live(), float(times[k]),
                                          base + int(k) * self._frame_bytes, self._frame_bytes,
                                          ctypes.byref(info))
            self._check(code, f"decoding the frame shown at {times[k]} s")
        self._next_index = None
        return self._batch(data, infos, np.full(len(times), -1, dtype=np.int64))

    def __repr__(self):
        m = self.metadata
        return (f"VideoDecoder({self._source.name!r}, {m.codec} {m.width}x{m.height}, "
                f"{m.num_frames} frames, format={self._format.name})")
