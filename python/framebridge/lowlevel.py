"""The low-level layer, for hosts that feed packets themselves (camera
hosts): Reader, Decoder and ColorConverter, each a thin owner of one library
handle."""
import ctypes
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import _capi, _formats
from ._closing import Closing
from ._capi import (FAMILY_COLOR_CONVERTER, FAMILY_DECODING, FAMILY_OUTPUT, FAMILY_READER,
                    FB_NO_TIME, check, fail, lib, new_struct)
from ._facts import FrameInfo, StreamInfo, time_or_none
from ._source import Source
from .errors import ClosedError, DecodeError, OpenError, UnknownOption

CODECS = {"h264": _capi.FB_CODEC_H264, "hevc": _capi.FB_CODEC_HEVC, "mpeg4": _capi.FB_CODEC_MPEG4,
          "mjpeg": _capi.FB_CODEC_MJPEG, "mxpeg": _capi.FB_CODEC_MXPEG}

_INT32_MAX = 2 ** 31 - 1


def _nan_to_none(value):
    return None if value != value else value


@dataclass(frozen=True)
class Packet:
    """One compressed video packet; `data` is a copy the host owns."""
    data: bytes
    pts: Optional[int]
    dts: Optional[int]
    duration: Optional[int]
    pts_ms: Optional[float]
    dts_ms: Optional[float]
    key_frame: bool
    corrupt: bool
    flags: int
    position: int
    # Capture time in microseconds since the Unix epoch where the source says
    # it (RTSP sender reports), else None.
    wall_clock_us: Optional[int] = None


class Reader(Closing):
    """Packets of the first video stream of a path, URL, memory block or binary file.

    `timeout_ms` bounds the open, each read and each seek (None: the
    library's default of 30 s; 0: no deadline). `options` (a dict of str to
    str, for a path or URL) goes to the options open: rtsp_transport, timeout,
    start_at_keyframe, max_pixels, ...; its failures are told apart."""

    def __init__(self, source, *, timeout_ms=None, options=None):
        self._source = Source(source)
        self._handle = ctypes.c_void_p()
        if self._source.path is not None:
            if options is not None:
                text = ";".join(f"{key}={value}" for key, value in options.items())
                code = lib.avpOpenWithOptions(self._source.path, text.encode("utf-8"),
                                              30000 if timeout_ms is None else int(timeout_ms),
                                              ctypes.byref(self._handle))
            elif timeout_ms is None:
                code = lib.avpOpen(self._source.path, ctypes.byref(self._handle))
            else:
                code = lib.avpOpenWithTimeout(self._source.path, int(timeout_ms),
                                              ctypes.byref(self._handle))
        else:
            if self._source.block.size > _INT32_MAX:
                raise ValueError("a memory block for the Reader must be below 2 GiB")
            code = lib.avpOpenMemory(self._source.address, self._source.block.size,
                                     ctypes.byref(self._handle))
        if code != 0:
            self._handle = None
            fail(FAMILY_READER, code, f"opening {self._source.name}",
                 UnknownOption if code == _capi.FB_READER_UNKNOWN_OPTION else OpenError)
        self._packet = new_struct(_capi.AvpPacket)

    def _live(self):
        if not self._handle:
            raise ClosedError("the reader is closed")
        return self._handle

    def interrupt(self):
        """From any thread: the call another thread is making on this reader
        raises DeadlineError soon after; the reader is then only good for close()."""
        lib.avpInterrupt(self._live())

    @property
    def stream_info(self) -> StreamInfo:
        info = new_struct(_capi.AvpStreamInfo)
        check(FAMILY_READER, lib.avpGetStreamInfo(self._live(), ctypes.byref(info)),
              "reading the stream facts")
        return StreamInfo.from_struct(info)

    @property
    def extradata(self) -> bytes:
        data, size = ctypes.c_void_p(), ctypes.c_int32()
        check(FAMILY_READER, lib.avpGetExtradata(self._live(), ctypes.byref(data),
                                                 ctypes.byref(size)), "reading the set-up bytes")
        return ctypes.string_at(data, size.value) if data.value and size.value > 0 else b""

    def read_packet(self) -> Optional[Packet]:
        """The next packet, or None at the end of the stream."""
        p = self._packet
        code = lib.avpReadNextVideoPacket(self._live(), ctypes.byref(p))
        if code == _capi.FB_READER_READ_FAILED:
            return None
        check(FAMILY_READER, code, "reading a packet")
        return Packet(data=ctypes.string_at(p.data, p.size), pts=time_or_none(p.pts),
                      dts=time_or_none(p.dts), duration=time_or_none(p.duration),
                      pts_ms=_nan_to_none(p.ptsMs), dts_ms=_nan_to_none(p.dtsMs),
                      key_frame=bool(p.isKeyframe), corrupt=bool(p.isCorrupt), flags=p.flags,
                      position=p.position, wall_clock_us=time_or_none(p.wallClockUs))

    def __iter__(self):
        while (packet := self.read_packet()) is not None:
            yield packet

    def seek(self, seconds):
        """Repositions at the last keyframe whose decoding time is at or before
        `seconds` (on the stream's own clock); decoders fed from here need
        `flush()` first."""
        check(FAMILY_READER, lib.avpSeekNearestKeyframe(self._live(), float(seconds) * 1000.0),
              f"seeking to {seconds} s")

    def decoder(self, *, cuda_device=None, threads=1):
        """A Decoder for this reader's stream, opened with its set-up bytes."""
        info = self.stream_info
        if not info.codec_code:
            raise OpenError(f"no decoder for codec {info.codec}", "reader", None, None)
        return Decoder(info.codec_code, self.extradata, cuda_device=cuda_device, threads=threads)

    def close(self):
        if getattr(self, "_handle", None):
            lib.avpClose(self._handle)
            self._handle = None


def _codec_code(codec):
    if isinstance(codec, StreamInfo):
        return codec.codec_code
    if isinstance(codec, str):
        try:
            return CODECS[codec.lower()]
        except KeyError:
            raise ValueError(f"unknown codec {codec!r}; one of {', '.join(CODECS)}") from None
    return int(codec)


def _time(value):
    return FB_NO_TIME if value is None else int(value)


def _buffer(data):
    """(address, size, keep-alive) of packet bytes."""
    if isinstance(data, bytes):
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value, len(data), data
    array = np.frombuffer(data, dtype=np.uint8)
    return array.ctypes.data, array.size, array


class Decoder(Closing):
    """A software decoder, or a CUDA decoder with `cuda_device=N`.

    `codec` is a name ("h264", "hevc", "mpeg4", "mjpeg", "mxpeg"), an
    FB_CODEC_* code or a StreamInfo; `extradata` the stream's set-up bytes.
    `threads` sets software decoding threads (0: FFmpeg's choice)."""

    def __init__(self, codec, extradata=b"", *, cuda_device=None, threads=1):
        code = _codec_code(codec)
        self._handle = ctypes.c_void_p()
        self._info = new_struct(_capi.FbFrameInfo)
        self.cuda = cuda_device is not None
        if self.cuda:
            created = lib.CreateGpuCuda(ctypes.byref(self._handle), code, int(cuda_device))
        else:
            created = lib.CreateEX(ctypes.byref(self._handle), code)
        if created != 0 or not self._handle:
            raise MemoryError("the decoder could not be created")
        try:
            if not self.cuda and threads is not None:
                check(FAMILY_DECODING, lib.SetDecoderThreadCount(self._ref(), int(threads)),
                      "setting the thread count")
            address, size, _keep = _buffer(extradata or b"")
            opened = lib.SetExtradataBuffer(self._ref(), address if size else None, size)
            if opened != 0:
                fail(FAMILY_DECODING, opened, "opening the decoder"
                     + (f" on CUDA device {cuda_device}" if self.cuda else ""), OpenError)
        except BaseException:
            self.close()
            raise
        self.drained = False
        self._format = _formats.output_format("bgr24")
        self._size = None

    def _ref(self):
        if not self._handle:
            raise ClosedError("the decoder is closed")
        return ctypes.byref(self._handle)

    def send(self, packet, pts=None, dts=None, duration=None, flags=0) -> bool:
        """Sends a Packet (its times and flags travel with it) or raw bytes.
        True: accepted; False: receive frames first, then send it again."""
        if isinstance(packet, Packet):
            data, pts, dts, duration, flags = (packet.data, packet.pts, packet.dts,
                                               packet.duration, packet.flags)
        else:
            data = packet
        address, size, _keep = _buffer(data)
        code = lib.SendPacketWithTime(self._ref(), address, size, _time(pts), _time(dts),
                                      _time(duration), int(flags))
        if code == _capi.FB_DECODE_AGAIN:
            return False
        check(FAMILY_DECODING, code, "sending a packet")
        return True

    def receive(self) -> Optional[FrameInfo]:
        """The next frame's description, or None when more packets are needed
        or (with `drained` set) the decoder is drained."""
        code = lib.ReceiveFrame(self._ref())
        if code == _capi.FB_DECODE_AGAIN:
            return None
        if code == _capi.FB_DECODE_END_OF_STREAM:
            self.drained = True
            return None
        check(FAMILY_DECODING, code, "receiving a frame")
        return self.frame_info

    def decode(self, packet):
        """Sends one packet and yields the description of each frame it lets out;
        deliver each frame before asking for the next."""
        while not self.send(packet):
            info = self.receive()
            if info is None:
                raise DecodeError("the decoder takes no packet and gives no frame")
            yield info
        while (info := self.receive()) is not None:
            yield info

    def end_of_stream(self):
        code = lib.SendEndOfStream(self._ref())
        if code != _capi.FB_DECODE_END_OF_STREAM:
            check(FAMILY_DECODING, code, "starting to drain")

    def drain(self):
        """Starts draining and yields the description of every frame held back."""
        self.end_of_stream()
        while (info := self.receive()) is not None:
            yield info

    def flush(self):
        """Drops every held packet and frame (after a seek, or to decode again after draining)."""
        check(FAMILY_DECODING, lib.FlushDecoder(self._ref()), "flushing")
        self.drained = False

    @property
    def frame_info(self) -> Optional[FrameInfo]:
        """The frame last received; None before the first."""
        code = lib.GetFrameInfo(self._ref(), ctypes.byref(self._info))
        return FrameInfo.from_struct(self._info) if code == 0 else None

    def set_output(self, format="bgr24", size=None, scaler_flags=0):
        """The format (a name, see framebridge.FORMATS) and size (width, height;
        None: the decoded size) of what deliver() writes."""
        fmt = _formats.output_format(format)
        width, height = size if size else (0, 0)
        check(FAMILY_OUTPUT, lib.SetOutFrameFormat(self._ref(), int(scaler_flags), fmt.code,
                                                   int(width), int(height)),
              "setting the output format")
        self._format, self._size = fmt, (tuple(size) if size else None)

    def output_shape(self):
        """The array shape of the next deliver() (after a frame was received)."""
        width, height = self._size or (lib.GetOriginalWidth(self._ref()),
                                       lib.GetOriginalHeight(self._ref()))
        if width <= 0 or height <= 0:
            raise DecodeError("no frame received yet", "output", -1, None)
        return _formats.frame_shape(self._format, width, height)

    def deliver(self, out=None):
        """Writes the frame last received into `out` (a uint8 array of
        output_shape(), C-contiguous) or a new array, and returns it. Planar
        YUV formats come as one 1-D array. The library writes the image only
        (laid out at alignment 1), so `out` needs no tail beyond it."""
        shape = self.output_shape()
        if out is None:
            # GetOutBufferSize's size, tail included, viewed as the image.
            size = lib.GetOutBufferSize(self._ref())
            image = int(np.prod(shape))
            out = np.empty(max(size, image), dtype=np.uint8)[:image].reshape(shape)
        else:
            _formats.check_out(out, shape)
        check(FAMILY_OUTPUT, lib.FillOutBuffer(self._ref(), out.ctypes.data), "delivering a frame")
        return out

    def deliver_two(self, first_format, first_size, second_format="yuv420p", second_size=None,
                    out=None, second_out=None):
        """CUDA decoders: the frame last received into two outputs in one call,
        scaled on the GPU (the second yuv420p or yuv444p). Sizes are (width,
        height); None is the decoded size. Returns (first, second)."""
        decoded = (lib.GetOriginalWidth(self._ref()), lib.GetOriginalHeight(self._ref()))
        outputs = []
        for fmt_name, size, given, what in ((first_format, first_size, out, "out"),
                                            (second_format, second_size, second_out,
                                             "second_out")):
            fmt = _formats.output_format(fmt_name)
            width, height = size or decoded
            shape = _formats.frame_shape(fmt, width, height)
            array = np.empty(shape, np.uint8) if given is None else _formats.check_out(given, shape,
                                                                                      what)
            outputs.append((fmt, width, height, array))
        (f1, w1, h1, a1), (f2, w2, h2, a2) = outputs
        check(FAMILY_OUTPUT, lib.FillTwoOutBufferGpu(self._ref(), f1.av_format, w1, h1,
                                                     a1.ctypes.data, f2.av_format, w2, h2,
                                                     a2.ctypes.data), "delivering two outputs")
        return a1, a2

    def close(self):
        if getattr(self, "_handle", None):
            lib.FreeDecoder(ctypes.byref(self._handle))
            self._handle = None


def cuda_supported(codec="h264", device=0) -> bool:
    """Whether CUDA decoding of the codec can be set up on the device (slow: cache it)."""
    return lib.IsGpuCudaSupported(_codec_code(codec), int(device)) == 1


class ColorConverter(Closing):
    """Converts pictures of one format and size into another with libswscale.

    Formats are names (see framebridge.FORMATS); sizes (width, height)."""

    def __init__(self, in_format, in_size, out_format, out_size=None, scaler_flags=2):
        self.in_format = _formats.output_format(in_format)
        self.out_format = _formats.output_format(out_format)
        self.in_size = tuple(in_size)
        self.out_size = tuple(out_size or in_size)
        self._handle = ctypes.c_void_p()
        code = lib.CreateColorConvertor(ctypes.byref(self._handle), self.in_format.av_format,
                                        *self.in_size, self.out_format.code, *self.out_size,
                                        int(scaler_flags))
        if code != 0:
            raise MemoryError("the colour converter could not be created")
        self.in_bytes = _formats.frame_bytes(self.in_format, *self.in_size)
        self.out_shape = _formats.frame_shape(self.out_format, *self.out_size)

    def convert(self, image, out=None):
        """Converts `image` (bytes-like or an array, laid out without gaps) into
        `out` or a new array, and returns it."""
        if not self._handle:
            raise ClosedError("the converter is closed")
        source = np.ascontiguousarray(np.frombuffer(image, dtype=np.uint8)
                                      if not isinstance(image, np.ndarray) else image)
        if source.dtype != np.uint8 or source.nbytes < self.in_bytes:
            raise ValueError(f"the image must be {self.in_bytes} bytes of uint8, "
                             f"not {source.nbytes} of {source.dtype}")
        out = np.empty(self.out_shape, np.uint8) if out is None else _formats.check_out(
            out, self.out_shape)
        check(FAMILY_COLOR_CONVERTER, lib.Convert(ctypes.byref(self._handle), source.ctypes.data,
                                                  0, out.ctypes.data), "converting")
        return out

    def close(self):
        if getattr(self, "_handle", None):
            lib.FreeColorConvertor(ctypes.byref(self._handle))
            self._handle = None

