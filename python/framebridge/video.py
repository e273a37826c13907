"""VideoDecoder: frames of a video by index and by time, as NumPy arrays,
through the library's fbVideo family."""
import ctypes
import operator
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, Iterable, Iterator, Optional, Sequence, Tuple, Union

import numpy as np

from . import _arguments, _capi, _formats
from ._closing import Closing
from ._capi import FAMILY_VIDEO, FB_NO_TIME, check, error, fail, lib, new_struct
from ._facts import StreamInfo
from ._source import Source
from .errors import ClosedError

SEEK_MODES = ("exact", "approximate")
DIMENSION_ORDERS = ("NHWC", "NCHW")
ROTATIONS = ("auto", None, 0, 90, 180, 270)


@dataclass(frozen=True)
class VideoMetadata:
    """The stream facts of a VideoDecoder.

    `fps` and the times are None when the container does not state them;
    `num_frames` is exact in exact mode (the open scans the packets) and the
    container's figure, None when it has none, in approximate mode;
    `rotation` is the clockwise turn (0, 90, 180, 270) for upright display;
    `width` and `height` are the stored picture's, `display_width` and
    `display_height` the upright picture's (exchanged for 90 and 270);
    `sample_aspect_ratio` is 1 when the stream does not state one;
    `bit_depth` is None when unknown; `pixel_format` is FFmpeg's name
    ("yuv420p10le"); `stream_index` the stream's number among the video
    streams (what stream_index= chose) and `container_stream_index` its
    number among all the container's streams."""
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
    # FFmpeg's name of the decoded pixel format ("yuv420p10le"), None unknown;
    # the stream's number among the video streams (stream_index) and in the
    # container.
    pixel_format: Optional[str] = None
    stream_index: int = 0
    container_stream_index: int = 0
    display_width: int = 0
    display_height: int = 0

    @classmethod
    def from_stream_info(cls, info: StreamInfo, raw: Any = None) -> "VideoMetadata":
        quarter = info.rotation in (90, 270)
        return cls(codec=info.codec, width=info.width, height=info.height, fps=info.frame_rate,
                   display_width=info.height if quarter else info.width,
                   display_height=info.width if quarter else info.height,
                   num_frames=info.frame_count or None, start_seconds=info.start_seconds,
                   duration_seconds=info.duration_seconds, rotation=info.rotation,
                   sample_aspect_ratio=info.sample_aspect_ratio or Fraction(1),
                   color_range=_formats.COLOR_RANGE_NAMES.get(info.color_range),
                   color_space=_formats.COLOR_SPACE_NAMES.get(info.color_space),
                   bit_depth=info.bits_per_sample or None, seekable=info.seekable,
                   pixel_format=pixel_format_name(info.pixel_format),
                   stream_index=raw.videoIndex if raw is not None else 0,
                   container_stream_index=raw.streamIndex if raw is not None else 0)


def pixel_format_name(number):
    """FFmpeg's name of a pixel format number, None when it names none."""
    address = lib.fbPixelFormatName(number)
    return ctypes.string_at(address).decode("ascii") if address else None


def list_video_streams(source, *, options=None):
    """The metadata of every video stream of `source` (as VideoDecoder takes
    it), in the container's order: entry N is what stream_index=N opens.
    Reads the container's header only (a file object that cannot seek is
    consumed as far as that, so list a path, bytes or a seekable object)."""
    from .lowlevel import Reader
    with Reader(source, options=options or {}) as reader:
        with reader._using() as handle:
            count = check(_capi.FAMILY_READER, lib.avpGetVideoStreamCount(handle),
                          "counting the video streams")
            streams = []
            for n in range(count):
                info = new_struct(_capi.AvpStreamInfo)
                check(_capi.FAMILY_READER, lib.avpGetStreamInfoAt(handle, n, ctypes.byref(info)),
                      f"reading video stream {n}")
                streams.append(VideoMetadata.from_stream_info(StreamInfo.from_struct(info), info))
            return streams


def _torch_view(array):
    try:
        import torch
    except ImportError:
        raise ImportError("to_torch() needs PyTorch, which is not installed") from None
    return torch.from_numpy(array)


class _DLPack:
    """The DLPack protocol over `data`, for torch.from_dlpack, jax.dlpack,
    cupy, numpy.from_dlpack and the rest: the consumer's tensor shares the
    frame's host memory (no copy) and keeps it alive."""
    __slots__ = ()
    data: np.ndarray

    def __dlpack__(self, *, stream: Optional[int] = None, **kwargs: Any) -> Any:
        """A DLPack capsule of `data` (host memory, shared, not copied); a
        CUDA stream does not apply and raises BufferError."""
        if stream is not None and stream != -1:
            raise BufferError("frames are in host memory: no stream applies")
        return self.data.__dlpack__(**kwargs) if kwargs else self.data.__dlpack__()

    def __dlpack_device__(self) -> Tuple[int, int]:
        """(1, 0): DLPack's CPU device."""
        return self.data.__dlpack_device__()


class Frame(_DLPack):
    """One decoded picture.

    `data`: uint8, H x W x C for rgb24/bgr24 (C 3) and rgba/bgra/argb/abgr
    (C 4), H x W for gray; for planar YUV one contiguous 1-D array of the
    planes one after another, with `planes` the (Y, U, V) 2-D views into it
    (None for the other formats). The deep formats give uint16 samples in
    the same shapes (rgb48, bgr48, rgba64, gray16; yuv420p10 with 10-bit
    values 0...1023, yuv444p16 with 16-bit ones) and rgbf32 float32 in
    3 x H x W (FFmpeg's plane order G, B, R, 0.0...1.0; `planes` gives the
    (R, G, B) views). `pts_seconds` and `duration_seconds` are on
    the stream's own clock (None unknown); `index` is the frame's position in
    presentation order (None for frames fetched by time); `picture_type` 'I',
    'P', 'B', ... or None; on a live source `frames_dropped` counts the
    pictures newest_frame mode replaced since the last frame, and
    `reconnected` is True on the first frame after a reconnect."""
    __slots__ = ("data", "pts_seconds", "duration_seconds", "index", "key_frame",
                 "picture_type", "frames_dropped", "reconnected", "_format", "_size")

    def __init__(self, data: np.ndarray, pts_seconds: Optional[float],
                 duration_seconds: Optional[float], index: Optional[int], key_frame: bool,
                 picture_type: Optional[str], fmt, size: Tuple[int, int], frames_dropped: int = 0,
                 reconnected: bool = False):
        self.data = data
        self.pts_seconds = pts_seconds
        self.duration_seconds = duration_seconds
        self.index = index
        self.key_frame = key_frame
        self.picture_type = picture_type
        self.frames_dropped = frames_dropped
        self.reconnected = reconnected
        self._format = fmt
        self._size = size

    @property
    def planes(self) -> Optional[Tuple[np.ndarray, np.ndarray, np.ndarray]]:
        """(Y, U, V) 2-D views into `data` for planar YUV; None otherwise."""
        return _formats.planes_of(self._format, *self._size, self.data)

    def to_torch(self) -> Any:
        """A zero-copy torch tensor of `data`: H x W x C, or C x H x W (a strided
        view of the same pixels) for a decoder opened with
        dimension_order="NCHW"; `.contiguous()` is then the one copy a
        contiguous layout needs."""
        return _torch_view(self.data)

    def __repr__(self):
        return (f"Frame(index={self.index}, pts_seconds={self.pts_seconds}, "
                f"shape={self.data.shape}, key_frame={self.key_frame})")


class FrameBatch(_DLPack):
    """Frames in one contiguous array: `data` N x H x W x C (N x bytes for
    planar YUV), `pts_seconds` and `duration_seconds` float64 arrays (NaN
    unknown), `indices` int64 (-1 for frames fetched by time)."""
    __slots__ = ("data", "pts_seconds", "duration_seconds", "indices")

    def __init__(self, data: np.ndarray, pts_seconds: np.ndarray, duration_seconds: np.ndarray,
                 indices: np.ndarray):
        self.data = data
        self.pts_seconds = pts_seconds
        self.duration_seconds = duration_seconds
        self.indices = indices

    def __len__(self) -> int:
        return len(self.data)

    def to_torch(self) -> Any:
        """A zero-copy torch tensor of `data`: N x H x W x C, or N x C x H x W (a
        strided view) for a decoder opened with dimension_order="NCHW"."""
        return _torch_view(self.data)

    def __repr__(self):
        return f"FrameBatch(n={len(self)}, shape={self.data.shape})"


def _rotate_option(rotation):
    if rotation is None:
        return "none"
    if isinstance(rotation, bool) or rotation not in ROTATIONS:
        raise ValueError(f"rotation must be 'auto', None, 0, 90, 180 or 270, not {rotation!r}")
    return str(rotation)


COLOR_RANGES = ("limited", "full")


def _color_options(color_space, color_range):
    own = {}
    if color_space is not None:
        if not isinstance(color_space, str) or not color_space:
            raise ValueError(f"color_space must be FFmpeg's name of a colour space (bt709, "
                             f"bt470bg, smpte170m, bt2020nc, ...), not {color_space!r}")
        own["color_space"] = _arguments.no_nul(color_space, "color_space")
    if color_range is not None:
        if color_range not in COLOR_RANGES:
            raise ValueError(f"color_range must be 'limited' or 'full', not {color_range!r}")
        own["color_range"] = color_range
    return own


def _option_string(seek_mode, device, threads, options, stream_index=None, rotation="auto",
                   color=None, newest_frame=False, reconnect=False):
    if seek_mode not in SEEK_MODES:
        raise ValueError(f"seek_mode must be 'exact' or 'approximate', not {seek_mode!r}")
    if isinstance(device, int):
        device = f"cuda:{device}"
    if device == "cuda":
        device = "cuda:0"
    if not isinstance(device, str) or not (device == "cpu" or device.startswith("cuda:")):
        raise ValueError(f"device must be 'cpu', 'cuda' or 'cuda:N', not {device!r}")
    _arguments.no_nul(device, "device")
    threads = operator.index(threads)
    if threads < 0:
        raise ValueError("threads must be 0 (FFmpeg's choice) or more")
    own = {"seek_mode": seek_mode, "device": device, "threads": str(threads),
           "rotate": _rotate_option(rotation), **(color or {})}
    # One count for both: the decoder's own threads and a batch's workers,
    # unless the options state the workers apart.
    if "batch_threads" not in (options or {}):
        own["batch_threads"] = str(threads)
    if stream_index is not None:
        stream_index = operator.index(stream_index)
        if stream_index < 0:
            raise ValueError("stream_index counts the video streams from 0")
        own["stream"] = str(stream_index)
    # Live sources only; left out unless asked for, as the library's default.
    if newest_frame:
        own["newest_frame"] = "1"
    if reconnect:
        own["reconnect"] = "1"
    text = ";".join(f"{k}={v}" for k, v in own.items())
    more = _arguments.option_pairs(options, reserved=own)
    return (text + ";" + more if more else text).encode()


def _reopened(source, arguments):
    return VideoDecoder(source, **arguments)


def _seconds(value, time_base):
    return None if value == FB_NO_TIME else float(value * time_base)


class VideoDecoder(Closing):
    """Frames of one video by index and by time.

    `source`: a path, a URL, bytes / bytearray / memoryview holding a whole
    file, or a binary file object with `read(size)` or `readinto` (read on
    demand through the library's callbacks, never whole; with `seek` and
    `tell` it is read from its start and can seek, without them it is a live
    source; an exception it raises is raised again from the call that read).
    `stream_index` N opens the N-th video stream (from 0, as
    list_video_streams lists them; None the first). `dimension_order` "NHWC"
    (the library's layout) or "NCHW": frames and batches (and to_torch) are
    then channels-first views of the same pixels, no copy (`out` arrays keep
    the NHWC frame_shape). `seek_mode` "exact" scans
    the packets at open so indices, times and the frame count are exact;
    "approximate" maps index to time through the frame rate (wrong on
    variable-rate video). `device` "cpu" or "cuda:N". `format` the output
    format (see framebridge.FORMATS), `size` (width, height) to scale to
    (None: the decoded size), `threads` software decoding threads (0:
    FFmpeg's choice), which is also the library's batch_threads (0: one per
    core): get_frames_at and slices spread groups of pictures over that many
    workers, each with its own reader and one decoding thread, or give a
    batch inside one group of pictures that many frame threads; options'
    "batch_threads" sets the workers apart. `options` further str -> str options for the library
    and FFmpeg's open (e.g. {"rtsp_transport": "tcp", "timeout_ms": "5000"}).
    `rotation` "auto" (the default) delivers pictures upright by the
    stream's display matrix (metadata.rotation), None the stored picture, and
    0, 90, 180, 270 that clockwise turn; `size` is the size after the turn.
    `crop` (x, y, width, height) a rectangle of the stored picture, cut
    before the turn and the scaling with no copy (an odd origin moves left
    and up onto 4:2:0's even grid, as FFmpeg's crop filter places it).
    `color_space` (FFmpeg's name: "bt709", "bt470bg", "smpte170m",
    "bt2020nc", ...) and `color_range` ("limited" or "full") state what the
    pictures really are when their tags are missing or wrong (None: as
    tagged).
    `resize` the filter `size` scales with (see framebridge.RESIZE_METHODS;
    default "bilinear"); without `size` the library's conversion is used.
    For live sources: `newest_frame` True has a thread of the library's
    decode as the camera sends and next_frame() deliver the newest picture;
    `reconnect` True opens a source that ends, fails or stalls again;
    `live_stats` gives the handle's counts (AvpLiveStats) as a dict.

    Calls from several threads on one decoder run one at a time (open one
    per thread, or per Dask task, to decode in parallel); interrupt() may
    come from any thread at any moment. Used in a forked child, the decoder
    opens its source again there on first use (a memory source from the
    child's copy of the bytes) and goes on from the frame it was at; pickled,
    it carries its source and arguments and opens again when unpickled."""

    _what = "video decoder"

    def __init__(self, source, *, seek_mode="exact", device="cpu", format="rgb24", size=None,
                 threads=1, options=None, stream_index=None, dimension_order="NHWC",
                 rotation="auto", resize="bilinear", crop=None, color_space=None,
                 color_range=None, newest_frame=False, reconnect=False):
        self._start_guard()
        self._crop = _arguments.rectangle(crop) if crop is not None else None
        option_string = _option_string(seek_mode, device, threads, options, stream_index,
                                       rotation, _color_options(color_space, color_range),
                                       newest_frame, reconnect)
        if dimension_order not in DIMENSION_ORDERS:
            raise ValueError(f"dimension_order must be 'NHWC' or 'NCHW', not {dimension_order!r}")
        self._channels_first = dimension_order == "NCHW"
        self._frame_pts = None   # every frame's pts (exact mode), read once when needed
        self._format = _formats.output_format(format)
        self._out_size = _arguments.size(size) if size is not None else (0, 0)
        self._scaler_flags = _formats.resize_flags(resize) if size is not None else 0
        self._source = Source(source)
        self._arguments = dict(seek_mode=seek_mode, device=device, format=format, size=size,
                               threads=threads, options=dict(options or {}),
                               stream_index=stream_index, dimension_order=dimension_order,
                               rotation=rotation, resize=resize, crop=crop,
                               color_space=color_space, color_range=color_range,
                               newest_frame=newest_frame, reconnect=reconnect)
        self._option_string = option_string
        self._handle = ctypes.c_void_p()
        if self._source.block is not None and self._source.block.size == 0:
            code = _capi.FB_VIDEO_CANNOT_OPEN
            raise error(FAMILY_VIDEO, code, f"opening {self._source.name}: it is empty")
        self._next_index = 0   # what fbVideoNextFrame gives next; None when not known
        self._last_time = None  # the time last asked for, when that set the position
        self._resume = None     # where fbVideoNextFrame must go on from after a reopen
        self._time_range = None
        self._handle = self._open()
        try:
            info = new_struct(_capi.AvpStreamInfo)
            self._check(lib.fbVideoGetStreamInfo(self._handle, ctypes.byref(info)),
                        "reading the stream facts")
            self.stream_info = StreamInfo.from_struct(info)
            self.metadata = VideoMetadata.from_stream_info(self.stream_info, info)
            self.seek_mode = seek_mode
            self._frame_bytes = self._set_output(self._handle)
            self._turned = self._applied_turn(rotation) in (90, 270)
            self._size = self._out_size if size is not None else self._upright(
                *(self._crop[2:] if self._crop else (self.stream_info.width,
                                                     self.stream_info.height)))
            if size is None and _formats.frame_bytes(self._format, *self._size) != self._frame_bytes:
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

    def _open(self):
        """A new handle on the source with the decoder's options."""
        handle = ctypes.c_void_p()
        if self._source.path is not None:
            code = lib.fbVideoOpen(self._source.path, self._option_string, ctypes.byref(handle))
        elif self._source.io is not None:
            code = lib.fbVideoOpenCallbacks(ctypes.byref(self._source.io.struct),
                                            self._option_string, ctypes.byref(handle))
        else:
            code = lib.fbVideoOpenMemory(self._source.address, self._source.block.size,
                                         self._option_string, ctypes.byref(handle))
        if code != 0:
            self._source.raise_kept()
            fail(FAMILY_VIDEO, code, f"opening {self._source.name}")
        return handle

    @property
    def live_stats(self):
        """The handle's counts of what it received and decoded, as a dict of
        AvpLiveStats' members (structSize left out)."""
        stats = new_struct(_capi.AvpLiveStats)
        # Safe beside a call on another thread, as the C call is; close()
        # cannot free the handle while it is read.
        codes = []
        self._interrupt_with(
            lambda handle: codes.append(lib.fbVideoGetLiveStats(handle, ctypes.byref(stats))))
        if not codes:
            raise ClosedError(self.__dict__.get("_closed_reason") or f"the {self._what} is closed")
        self._check(codes[0], "reading the live statistics")
        return {name: getattr(stats, name) for name, _ in stats._fields_ if name != "structSize"}

    def _set_output(self, handle):
        if self._crop is not None:
            self._check(lib.fbVideoSetCrop(handle, *self._crop), f"cropping to {self._crop}")
        self._check(lib.fbVideoSetOutput(handle, self._format.code, *self._out_size,
                                         self._scaler_flags),
                    "setting the output")
        return self._check(lib.fbVideoBufferSize(handle), "sizing the output")

    def _release(self, handle):
        lib.fbVideoClose(handle)

    def _stop(self, handle):
        lib.fbVideoInterrupt(handle)

    def _adopt(self, inherited):
        # The library opens the source again on the handle's first use in this
        # process and keeps its index, output and position: the handle is ours.
        # A file object's offset is the parent's too: reading it here would
        # move the parent's reads.
        if self._source.io is not None:
            self._closed_reason = ("the decoder reads a file object, whose file offset is "
                                   "shared with the parent process; open a new VideoDecoder "
                                   "in this one")
            return None
        return inherited

    def _position(self):
        """Where fbVideoNextFrame goes on from, as far as it is known."""
        if self._next_index:
            return ("index", self._next_index - 1)
        if self._next_index is None and self._last_time is not None:
            return ("time", self._last_time)
        return None

    def _go_on_from(self, handle, position):
        kind, where = position
        scratch = np.empty(self._frame_bytes, dtype=np.uint8)
        if kind == "index":
            code = lib.fbVideoFrameAtIndex(handle, where, scratch.ctypes.data, self._frame_bytes,
                                           None)
        else:
            code = lib.fbVideoFrameAtTime(handle, where, scratch.ctypes.data, self._frame_bytes,
                                          None)
        self._check(code, "finding the position again")

    def __reduce__(self):
        """A copy that opens the same source with the same arguments (a memory
        source carries its bytes), for worker processes that are spawned."""
        if not self._handle:
            raise ClosedError("a closed video decoder cannot be pickled")
        return (_reopened, (self._source.picklable(), self._arguments))

    # -- helpers ---------------------------------------------------------
    def _first_frame_size(self):
        scratch = np.empty(self._frame_bytes, dtype=np.uint8)
        info = new_struct(_capi.FbFrameInfo)
        with self._using() as handle:
            self._check(lib.fbVideoFrameAtIndex(handle, 0, scratch.ctypes.data,
                                                self._frame_bytes, ctypes.byref(info)),
                        "decoding the first frame")
        self._next_index = 1
        return self._upright(*(self._crop[2:] if self._crop else (info.width, info.height)))

    def _check(self, code, doing):
        if code < 0:
            self._source.raise_kept()
            raise self._error(code, doing)
        return code

    def _error(self, code, doing):
        """The exception for a result code, its message naming the source."""
        return error(FAMILY_VIDEO, code, f"{self._source.name}: {doing}")

    def _applied_turn(self, rotation):
        return self.metadata.rotation if rotation == "auto" else (rotation or 0)

    def _upright(self, width, height):
        return (height, width) if self._turned else (width, height)

    @property
    def frame_shape(self) -> Tuple[int, ...]:
        """The shape of one frame's `data`."""
        return self._shape

    def _checked(self, out, shape):
        needed = int(np.prod(shape)) * self._format.dtype.itemsize
        if isinstance(out, np.ndarray) and out.nbytes < needed:
            code = _capi.FB_VIDEO_BUFFER_TOO_SMALL
            raise self._error(code,
                              f"out holds {out.nbytes} bytes, a frame needs {needed}"
                              f" (shape {tuple(shape)})")
        return _formats.check_out(out, shape, dtype=self._format.dtype)

    def _out_frame(self, out):
        if out is None:
            return np.empty(self._shape, dtype=self._format.dtype)
        return self._checked(out, self._shape)

    def _frame(self, data, index, info=None):
        i = info or self._info
        if index is None:
            index = self._index_of_pts(i.pts)
        return Frame(self._ordered(data, 0), _seconds(i.pts, self._time_base),
                     _seconds(i.duration, self._time_base),
                     index, bool(i.isKeyframe), chr(i.pictureType) if i.pictureType else None,
                     self._format, self._size, i.framesDropped, bool(i.reconnected))

    def _ordered(self, data, leading):
        """`data` (with `leading` batch axes) in the decoder's dimension order:
        NCHW is a view of the library's NHWC pixels, strided, never a copy
        (np.ascontiguousarray makes the one copy a contiguous layout needs).
        Planar YUV keeps its one-dimensional layout."""
        if not self._channels_first or self._format.channels == 0:
            return data
        if self._format.channels == 1:
            return np.expand_dims(data, leading)
        axes = tuple(range(leading))
        return data.transpose(axes + (leading + 2, leading, leading + 1))

    def _list(self, function, doing):
        count = ctypes.c_int64()
        with self._using() as handle:
            code = function(handle, None, 0, ctypes.byref(count))
            if code not in (0, _capi.FB_VIDEO_BUFFER_TOO_SMALL):
                self._check(code, doing)
            values = np.empty(count.value, dtype=np.int64)
            self._check(function(handle, values.ctypes.data, count.value, ctypes.byref(count)),
                        doing)
        return values

    def _index_of_pts(self, pts):
        """The index of the frame with this pts, where exact mode knows it."""
        if pts == FB_NO_TIME or self.seek_mode != "exact" or not self.metadata.seekable:
            return None
        try:
            times = self._times_list()
        except Exception:
            return None
        at = int(np.searchsorted(times, pts))
        return at if at < len(times) and times[at] == pts else None

    def _times_list(self):
        if self._frame_pts is None:
            self._frame_pts = self._list(lib.fbVideoFrameTimes, "listing the frame times")
        return self._frame_pts

    def _range_text(self):
        count = self.metadata.num_frames
        return f"out of range 0…{count - 1}" if count else "out of range (the frame count is not known)"

    def _index(self, index):
        try:
            index = operator.index(index)
        except TypeError:
            raise TypeError(f"a frame index must be an integer, not {type(index).__name__}") from None
        count = self.metadata.num_frames
        if count is not None and not -count <= index < count:
            raise self._out_of_range(f"frame {index} {self._range_text()}"
                                     + (f" (or {-count}…-1 from the end)" if index < 0 else ""))
        if index < 0:
            if count is None:
                raise self._out_of_range(f"frame {index} (the frame count is not known)")
            index += count
        return _arguments.int64(index, "a frame index")

    def _out_of_range(self, what):
        code = _capi.FB_VIDEO_OUT_OF_RANGE
        return self._error(code, what)

    def _index_failed(self, code, index):
        """The exception for a failed delivery of frame `index`."""
        self._source.raise_kept()
        if code == _capi.FB_VIDEO_NOT_SEEKABLE:
            return self._error(code, f"frame {index}: a live source delivers its frames "
                         "in order through next_frame")
        if code == _capi.FB_VIDEO_OUT_OF_RANGE:
            return self._out_of_range(f"frame {index} {self._range_text()}")
        return self._error(code, f"decoding frame {index}")

    def _times(self, handle):
        """(first frame's time, end of the last frame) in seconds, None when the
        frames carry no times; found once by decoding both ends."""
        if self._time_range is None:
            scratch = np.empty(self._frame_bytes, dtype=np.uint8)
            first, last = new_struct(_capi.FbFrameInfo), new_struct(_capi.FbFrameInfo)
            count = self.metadata.num_frames
            found = None
            if count and all(
                    lib.fbVideoFrameAtIndex(handle, i, scratch.ctypes.data, self._frame_bytes,
                                            ctypes.byref(info)) == 0
                    for i, info in ((0, first), (count - 1, last))):
                start = _seconds(first.pts, self._time_base)
                end = _seconds(last.pts, self._time_base)
                if start is not None and end is not None:
                    found = (start, end + (_seconds(last.duration, self._time_base) or 0.0))
            self._time_range = (found,)
            self._resume = self._position()
        return self._time_range[0]

    def _time_failed(self, code, seconds, handle):
        self._source.raise_kept()
        if code == _capi.FB_VIDEO_NOT_SEEKABLE:
            return self._error(code, f"time {seconds} s: a live source delivers its "
                         "frames in order through next_frame")
        if code == _capi.FB_VIDEO_NO_TIMES:
            return self._error(code, f"time {seconds} s: this stream's frames carry "
                         "no times; use frame indices")
        if code == _capi.FB_VIDEO_OUT_OF_RANGE:
            times = self._times(handle)
            if times is None:
                return self._out_of_range(f"time {seconds} s")
            return self._out_of_range(f"time {seconds} s outside {times[0]:g} … {times[1]:g} s")
        return self._error(code, f"decoding the frame shown at {seconds} s")

    # -- the Python protocols ---------------------------------------------
    def __len__(self) -> int:
        if self.metadata.num_frames is None:
            raise TypeError("the frame count of this video is not known (approximate mode "
                            "without a count in the container)")
        return self.metadata.num_frames

    def __getitem__(self, key: Union[int, slice]) -> Union[Frame, FrameBatch]:
        if isinstance(key, slice):
            return self.get_frames_at(range(*key.indices(len(self))))
        return self.get_frame_at(key)

    def __iter__(self) -> Iterator[Frame]:
        return self.frames()

    def interrupt(self) -> None:
        """From any thread, at any moment: the call another thread is making on
        this decoder raises DeadlineError soon after; the decoder is then only
        good for close(). Harmless on a closed decoder."""
        self._interrupt_with(lib.fbVideoInterrupt)

    # -- frames -------------------------------------------------------------
    def frames(self, out: Optional[np.ndarray] = None) -> Iterator[Frame]:
        """Yields every frame from the first, in presentation order. With `out`
        (a uint8 array of frame_shape) every frame is written into it and its
        Frame's `data` is that array: nothing is allocated per frame."""
        if out is not None:
            self._checked(out, self._shape)
        if self._next_index != 0:
            yield self.get_frame_at(0, out)
        while (frame := self.next_frame(out)) is not None:
            yield frame

    def next_frame(self, out: Optional[np.ndarray] = None) -> Optional[Frame]:
        """The frame after the one last delivered (frame 0 after the open), or
        None at the end of the video. A picture of a damaged file that does not
        decode raises DamagedFrame, and the next call goes on after it."""
        data = self._out_frame(out)
        with self._using() as handle:
            if self._resume is not None:
                self._go_on_from(handle, self._resume)
                self._resume = None
            code = lib.fbVideoNextFrame(handle, data.ctypes.data, self._frame_bytes,
                                        ctypes.byref(self._info))
            if code == _capi.FB_VIDEO_OUT_OF_RANGE:
                return None
            index = self._next_index
            if code == _capi.FB_VIDEO_DAMAGED_FRAME:
                # The library has stepped over the damaged picture: the next
                # call goes on with the one after it.
                self._next_index = None if index is None else index + 1
                self._check(code, "decoding the next frame" if index is None
                            else f"decoding frame {index}")
            self._check(code, "decoding the next frame")
            self._next_index = None if index is None else index + 1
            return self._frame(data, index)

    def get_frame_at(self, index: int, out: Optional[np.ndarray] = None) -> Frame:
        """Frame `index` in presentation order (negative counts from the end)."""
        index = self._index(index)
        data = self._out_frame(out)
        with self._using() as handle:
            code = lib.fbVideoFrameAtIndex(handle, index, data.ctypes.data, self._frame_bytes,
                                           ctypes.byref(self._info))
            if code != 0:
                raise self._index_failed(code, index)
            self._next_index, self._resume = index + 1, None
            return self._frame(data, index)

    def get_frame_played_at(self, seconds: float, out: Optional[np.ndarray] = None) -> Frame:
        """The frame displayed at `seconds` on the stream's own clock (the last
        one whose pts is at or before it)."""
        seconds = float(seconds)
        data = self._out_frame(out)
        with self._using() as handle:
            code = lib.fbVideoFrameAtTime(handle, seconds, data.ctypes.data,
                                          self._frame_bytes, ctypes.byref(self._info))
            if code != 0:
                raise self._time_failed(code, seconds, handle)
            self._next_index, self._last_time, self._resume = None, seconds, None
            return self._frame(data, None)

    def _batch_out(self, count, out):
        shape = (count,) + tuple(self._shape)
        if out is None:
            return np.empty(shape, dtype=self._format.dtype)
        return self._checked(out, shape)

    def _batch(self, data, infos, indices):
        tb = self._time_base
        pts = np.array([np.nan if i.pts == FB_NO_TIME else float(i.pts * tb) for i in infos])
        durations = np.array([np.nan if i.duration == FB_NO_TIME else float(i.duration * tb)
                              for i in infos])
        if len(indices) and indices.min() < 0:
            indices = np.array([self._index_of_pts(i.pts) if n < 0 else n
                                for n, i in zip(indices.tolist(), infos)], dtype=object)
            indices = np.array([-1 if n is None else n for n in indices], dtype=np.int64)
        return FrameBatch(self._ordered(data, 1), pts, durations, indices)

    def get_frames_at(self, indices: Iterable[int], out: Optional[np.ndarray] = None) -> FrameBatch:
        """The frames at `indices` (any order, repeats allowed; negative count
        from the end) in one N x ... array, decoded with one pass per group of
        pictures."""
        wanted = np.array([self._index(i) for i in indices], dtype=np.int64)
        if len(wanted) > _arguments.INT32_MAX:
            raise ValueError(f"{len(wanted)} frames in one call; at most {_arguments.INT32_MAX}")
        data = self._batch_out(len(wanted), out)
        infos = (_capi.FbFrameInfo * len(wanted))()
        for i in infos:
            i.structSize = ctypes.sizeof(_capi.FbFrameInfo)
        if len(wanted):
            with self._using() as handle:
                code = lib.fbVideoFramesAtIndices(handle, wanted.ctypes.data, len(wanted),
                                                  data.ctypes.data, self._frame_bytes, infos)
                if code != 0:
                    raise self._index_failed(code, wanted.tolist()[:8])
                # Frames are decoded in ascending order: the next frame follows the last.
                self._next_index, self._resume = int(wanted.max()) + 1, None
        return self._batch(data, infos, wanted)

    def get_frames_played_at(self, seconds: Union[float, Sequence[float], np.ndarray],
                             out: Optional[np.ndarray] = None) -> FrameBatch:
        """The frames displayed at each of `seconds`, in one N x ... array."""
        times = np.asarray(seconds, dtype=np.float64).reshape(-1)
        data = self._batch_out(len(times), out)
        infos = (_capi.FbFrameInfo * len(times))()
        base = data.ctypes.data
        with self._using() as handle:
            # In time order, so the decoder only moves forward between seeks.
            for k in np.argsort(times, kind="stable"):
                info = infos[k]
                info.structSize = ctypes.sizeof(_capi.FbFrameInfo)
                code = lib.fbVideoFrameAtTime(handle, float(times[k]),
                                              base + int(k) * self._frame_bytes,
                                              self._frame_bytes, ctypes.byref(info))
                if code != 0:
                    self._next_index, self._last_time, self._resume = None, None, None
                    raise self._time_failed(code, float(times[k]), handle)
            self._next_index, self._resume = None, None
            self._last_time = float(times.max()) if len(times) else self._last_time
        return self._batch(data, infos, np.full(len(times), -1, dtype=np.int64))

    # -- the exact index's lists and ranges ---------------------------------
    @property
    def keyframe_indices(self):
        """The indices of the keyframes (where decoding can start), ascending,
        as an int64 array; from the exact index, nothing decoded."""
        return self._list(lib.fbVideoKeyframeIndices, "listing the keyframes")

    @property
    def pts_seconds(self):
        """Every frame's presentation time in seconds on the stream's own
        clock, frame 0 first, as a float64 array; from the exact index."""
        return self._times_list() * float(self._time_base)

    def get_frames_in_range(self, start, stop, step=1, out=None) -> FrameBatch:
        """Frames start, start + step, ... below stop (0 <= start <= stop <=
        the frame count, step >= 1), in one batch."""
        start, stop, step = (operator.index(v) for v in (start, stop, step))
        count = len(self)
        if step < 1:
            raise ValueError("step must be 1 or more")
        if not 0 <= start <= stop <= count:
            raise self._out_of_range(f"frames {start} … {stop} outside 0 … {count}")
        return self.get_frames_at(range(start, stop, step), out)

    def get_frames_played_in_range(self, start_seconds, stop_seconds, out=None) -> FrameBatch:
        """The frames whose presentation time lies in [start_seconds,
        stop_seconds), in one batch (empty when none does)."""
        start_seconds, stop_seconds = float(start_seconds), float(stop_seconds)
        if not start_seconds <= stop_seconds:
            raise ValueError(f"start_seconds {start_seconds} is after stop_seconds {stop_seconds}")
        times = self.pts_seconds
        wanted = np.nonzero((times >= start_seconds) & (times < stop_seconds))[0]
        return self.get_frames_at(wanted, out)

    def __repr__(self):
        m = self.metadata
        return (f"VideoDecoder({self._source.name!r}, {m.codec} {m.width}x{m.height}, "
                f"{m.num_frames} frames, format={self._format.name})")
