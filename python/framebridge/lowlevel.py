"""The low-level layer, for hosts that feed packets themselves (camera
hosts): Reader, Decoder and ColorConverter, each a thin owner of one library
handle."""
import ctypes
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import _arguments, _capi, _formats
from ._closing import Closing
from ._capi import (FAMILY_COLOR_CONVERTER, FAMILY_DECODING, FAMILY_OUTPUT, FAMILY_READER,
                    FB_NO_TIME, check, fail, lib, new_struct)
from ._facts import FrameInfo, StreamInfo, time_or_none
from ._source import Source
from .errors import DecodeError, OpenError, OutputError, OutputTooSmall, open_error_class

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

    _what = "reader"

    def __init__(self, source, *, timeout_ms=None, options=None):
        self._start_guard()
        if timeout_ms is not None:
            timeout_ms = _arguments.int32(timeout_ms, "timeout_ms")
        text = None if options is None else _arguments.option_pairs(options)
        self._source = Source(source)
        self._handle = ctypes.c_void_p()
        if self._source.io is not None:
            code = lib.avpOpenCallbacks(ctypes.byref(self._source.io.struct),
                                        None if text is None else text.encode("utf-8"),
                                        30000 if timeout_ms is None else timeout_ms,
                                        ctypes.byref(self._handle))
        elif self._source.path is not None:
            if text is not None:
                code = lib.avpOpenWithOptions(self._source.path, text.encode("utf-8"),
                                              30000 if timeout_ms is None else timeout_ms,
                                              ctypes.byref(self._handle))
            elif timeout_ms is None:
                code = lib.avpOpen(self._source.path, ctypes.byref(self._handle))
            else:
                code = lib.avpOpenWithTimeout(self._source.path, timeout_ms,
                                              ctypes.byref(self._handle))
        else:
            if self._source.block.size > _INT32_MAX:
                raise ValueError("a memory block for the Reader must be below 2 GiB")
            code = lib.avpOpenMemory(self._source.address, self._source.block.size,
                                     ctypes.byref(self._handle))
        if code != 0:
            self._handle = None
            self._source.raise_kept()
            fail(FAMILY_READER, code, f"opening {self._source.name}", open_error_class(code))
        self._packet = new_struct(_capi.AvpPacket)

    def _release(self, handle):
        lib.avpClose(handle)

    def _stop(self, handle):
        lib.avpInterrupt(handle)

    def _adopt(self, inherited):
        # The parent's reader shares its file offset and connection with the
        # parent, and a reopened one would start again from the first packet.
        self._closed_reason = ("the reader was opened in another process (before fork); open "
                               "a new Reader in this one")
        return None

    def interrupt(self):
        """From any thread, at any moment: the call another thread is making on
        this reader raises DeadlineError soon after; the reader is then only
        good for close(). Harmless on a closed reader."""
        self._interrupt_with(lib.avpInterrupt)

    @property
    def stream_info(self) -> StreamInfo:
        info = new_struct(_capi.AvpStreamInfo)
        with self._using() as handle:
            check(FAMILY_READER, lib.avpGetStreamInfo(handle, ctypes.byref(info)),
                  f"{self._source.name}: reading the stream facts")
        return StreamInfo.from_struct(info)

    @property
    def extradata(self) -> bytes:
        data, size = ctypes.c_void_p(), ctypes.c_int32()
        with self._using() as handle:
            check(FAMILY_READER, lib.avpGetExtradata(handle, ctypes.byref(data),
                                                     ctypes.byref(size)),
                  f"{self._source.name}: reading the set-up bytes")
            return ctypes.string_at(data, size.value) if data.value and size.value > 0 else b""

    def read_packet(self) -> Optional[Packet]:
        """The next packet, or None at the end of the stream."""
        with self._using() as handle:
            return self._read_packet(handle)

    def _read_packet(self, handle):
        p = self._packet
        code = lib.avpReadNextVideoPacket(handle, ctypes.byref(p))
        if code < 0:
            self._source.raise_kept()
        if code == _capi.FB_READER_READ_FAILED:
            return None
        check(FAMILY_READER, code, f"{self._source.name}: reading a packet")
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
        with self._using() as handle:
            check(FAMILY_READER, lib.avpSeekNearestKeyframe(handle, float(seconds) * 1000.0),
                  f"{self._source.name}: seeking to {seconds} s")

    def decoder(self, *, cuda_device=None, threads=1, slices=False):
        """A Decoder for this reader's stream, opened with its set-up bytes."""
        info = self.stream_info
        if not info.codec_code:
            raise OpenError(f"no decoder for codec {info.codec}", "reader", None, None)
        return Decoder(info.codec_code, self.extradata, cuda_device=cuda_device, threads=threads,
                       slices=slices)



def _codec_code(codec):
    if isinstance(codec, StreamInfo):
        return codec.codec_code
    if isinstance(codec, str):
        try:
            return CODECS[codec.lower()]
        except KeyError:
            raise ValueError(f"unknown codec {codec!r}; one of {', '.join(CODECS)}") from None
    return int(codec)


def _time(value, what):
    return FB_NO_TIME if value is None else _arguments.int64(value, what)


def _buffer(data):
    """(address, size, keep-alive) of packet bytes."""
    if isinstance(data, bytes):
        address, size, keep = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value, len(data), data
    else:
        array = np.frombuffer(data, dtype=np.uint8)
        address, size, keep = array.ctypes.data, array.size, array
    if size > _INT32_MAX:
        raise ValueError(f"{size} bytes in one packet; the library takes at most {_INT32_MAX}")
    return address, size, keep


class Decoder(Closing):
    """A software decoder, or a CUDA decoder with `cuda_device=N`.

    `codec` is a name ("h264", "hevc", "mpeg4", "mjpeg", "mxpeg"), an
    FB_CODEC_* code or a StreamInfo; `extradata` the stream's set-up bytes.
    `threads` sets software decoding threads (0: FFmpeg's choice).
    `slices=True` (H.264 only) takes packets of single slices or other NAL
    units, as SetDecoderInputMode's FB_DECODER_INPUT_SLICES: a picture
    comes out once the packet holding its last slice was sent."""
    _what = "decoder"

    def __init__(self, codec, extradata=b"", *, cuda_device=None, threads=1, slices=False):
        self._start_guard()
        code = _arguments.int32(_codec_code(codec), "the codec code")
        self._handle = ctypes.c_void_p()
        self._info = new_struct(_capi.FbFrameInfo)
        self.cuda = cuda_device is not None
        self._threads = None if threads is None else _arguments.int32(threads, "threads")
        if self.cuda:
            device = _arguments.int32(cuda_device, "cuda_device")
            created = lib.CreateGpuCuda(ctypes.byref(self._handle), code, device)
        else:
            created = lib.CreateEX(ctypes.byref(self._handle), code)
        if created != 0 or not self._handle:
            raise MemoryError("the decoder could not be created")
        try:
            with self._using() as handle:
                if slices:
                    check(FAMILY_DECODING, lib.SetDecoderInputMode(ctypes.byref(handle), 1),
                          "setting the slice input mode")
                if not self.cuda and self._threads is not None:
                    check(FAMILY_DECODING,
                          lib.SetDecoderThreadCount(ctypes.byref(handle), self._threads),
                          "setting the thread count")
                address, size, _keep = _buffer(extradata or b"")
                opened = lib.SetExtradataBuffer(ctypes.byref(handle), address if size else None,
                                                size)
                if opened != 0:
                    fail(FAMILY_DECODING, opened, "opening the decoder"
                         + (f" on CUDA device {cuda_device}" if self.cuda else ""), OpenError)
        except BaseException:
            self.close()
            raise
        self.drained = False
        self._format = _formats.output_format("bgr24")
        self._size = None

    def _release(self, handle):
        lib.FreeDecoder(ctypes.byref(handle))

    def _adopt(self, inherited):
        # A software decoder on one thread is memory alone and goes on in the
        # child; decoder threads and CUDA contexts stay with the parent.
        if self.cuda or self._threads != 1:
            self._closed_reason = ("the decoder was made in another process (before fork) with "
                                   + ("a CUDA device" if self.cuda else "decoding threads")
                                   + ", which stay there; make a new Decoder in this one")
            return None
        return inherited

    @contextmanager
    def _call(self):
        """The handle variable's address, for one call."""
        with self._using() as handle:
            yield ctypes.byref(handle)

    def send(self, packet, pts=None, dts=None, duration=None, flags=0) -> bool:
        """Sends a Packet (its times and flags travel with it) or raw bytes.
        True: accepted; False: receive frames first, then send it again."""
        if isinstance(packet, Packet):
            data, pts, dts, duration, flags = (packet.data, packet.pts, packet.dts,
                                               packet.duration, packet.flags)
        else:
            data = packet
        address, size, _keep = _buffer(data)
        times = (_time(pts, "pts"), _time(dts, "dts"), _time(duration, "duration"))
        flags = _arguments.int32(flags, "flags")
        with self._call() as handle:
            code = lib.SendPacketWithTime(handle, address, size, *times, flags)
        if code == _capi.FB_DECODE_AGAIN:
            return False
        check(FAMILY_DECODING, code, "sending a packet")
        return True

    def receive(self) -> Optional[FrameInfo]:
        """The next frame's description, or None when more packets are needed
        or (with `drained` set) the decoder is drained."""
        with self._call() as handle:
            code = lib.ReceiveFrame(handle)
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
        with self._call() as handle:
            code = lib.SendEndOfStream(handle)
        if code != _capi.FB_DECODE_END_OF_STREAM:
            check(FAMILY_DECODING, code, "starting to drain")

    def drain(self):
        """Starts draining and yields the description of every frame held back."""
        self.end_of_stream()
        while (info := self.receive()) is not None:
            yield info

    def flush(self):
        """Drops every held packet and frame (after a seek, or to decode again after draining)."""
        with self._call() as handle:
            check(FAMILY_DECODING, lib.FlushDecoder(handle), "flushing")
            self.drained = False

    @property
    def frame_info(self) -> Optional[FrameInfo]:
        """The frame last received; None before the first."""
        with self._call() as handle:
            code = lib.GetFrameInfo(handle, ctypes.byref(self._info))
            return FrameInfo.from_struct(self._info) if code == 0 else None

    def set_output(self, format="bgr24", size=None, scaler_flags=0, rotation=0):
        """The format (a name, see framebridge.FORMATS) and size (width, height;
        None: the size of the first frame delivered, kept when the stream's
        picture size changes later) of what deliver() writes; `rotation`
        turns the picture clockwise by 0, 90, 180 or 270 degrees first (a
        stream's own turn is StreamInfo.rotation), and `size` is then the
        turned picture's."""
        fmt = _formats.output_format(format)
        width, height = _arguments.size(size) if size is not None else (0, 0)
        flags = _arguments.int32(scaler_flags, "scaler_flags")
        turn = _arguments.int32(rotation, "rotation")
        with self._call() as handle:
            check(FAMILY_OUTPUT, lib.SetOutRotation(handle, turn), "setting the rotation")
            check(FAMILY_OUTPUT, lib.SetOutFrameFormat(handle, flags, fmt.code, width, height),
                  "setting the output format")
            self._format, self._size = fmt, ((width, height) if size is not None else None)

    def _output(self, handle):
        """(shape, bytes the library needs) of the next delivery: the image the
        library will write (GetWidth / GetHeight), never the decoded size."""
        width, height = lib.GetWidth(handle), lib.GetHeight(handle)
        needed = lib.GetOutBufferSize(handle)
        if width <= 0 or height <= 0 or needed <= 0:
            raise DecodeError("no frame received yet", "output", -1, None)
        shape = _formats.frame_shape(self._format, width, height)
        if _formats.frame_bytes(self._format, width, height) > needed:
            raise OutputError(f"the library sizes {needed} bytes for a {self._format.name} image "
                              f"of {width}x{height}", "output", -5, None)
        return shape, needed

    def output_shape(self):
        """The array shape of the next deliver() (after a frame was received):
        the stated size, else the first delivered frame's, whatever size the
        stream's pictures have now."""
        with self._call() as handle:
            return self._output(handle)[0]

    @property
    def output_buffer_size(self):
        """Bytes an `out` array for deliver() must hold: the image plus the
        library's tail (after a frame was received)."""
        with self._call() as handle:
            return self._output(handle)[1]

    def deliver(self, out=None):
        """Writes the frame last received into a new array of output_shape(),
        or into `out`, and returns it. `out`, a C-contiguous writeable uint8
        array of at least output_buffer_size bytes, gets the image at its
        start; what is returned is then the view of output_shape() over it.
        Planar YUV formats come as one 1-D array."""
        with self._call() as handle:
            shape, needed = self._output(handle)
            if out is None:
                buffer = np.empty(needed, dtype=np.uint8)
            else:
                buffer = _host_buffer(out, needed, "out")
            check(FAMILY_OUTPUT, lib.FillOutBufferChecked(handle, buffer.ctypes.data, buffer.nbytes),
                  "delivering a frame")
        return _formats.view_as(buffer, self._format, shape)

    def deliver_two(self, first_format, first_size, second_format="yuv420p", second_size=None,
                    out=None, second_out=None):
        """CUDA decoders: the frame last received into two outputs in one call,
        scaled on the GPU (the second yuv420p or yuv444p). Sizes are (width,
        height); None is the decoded size. Returns (first, second)."""
        with self._call() as handle:
            decoded = (lib.GetOriginalWidth(handle), lib.GetOriginalHeight(handle))
            outputs = []
            for fmt_name, size, given, what in ((first_format, first_size, out, "out"),
                                                (second_format, second_size, second_out,
                                                 "second_out")):
                fmt = _formats.output_format(fmt_name)
                width, height = _arguments.size(size, what + " size") if size else decoded
                shape = _formats.frame_shape(fmt, width, height)
                array = np.empty(shape, fmt.dtype) if given is None else _formats.check_out(
                    given, shape, what, fmt.dtype)
                outputs.append((fmt, width, height, array))
            (f1, w1, h1, a1), (f2, w2, h2, a2) = outputs
            check(FAMILY_OUTPUT, lib.FillTwoOutBufferGpu(handle, f1.av_format, w1, h1,
                                                         a1.ctypes.data, f2.av_format, w2, h2,
                                                         a2.ctypes.data), "delivering two outputs")
        return a1, a2


def _host_buffer(out, needed, what):
    """`out` as one run of bytes the library may write `needed` of."""
    if not isinstance(out, np.ndarray):
        raise ValueError(f"{what} must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != np.uint8:
        raise ValueError(f"{what} must have dtype uint8, not {out.dtype}")
    if not out.flags.c_contiguous:
        raise ValueError(f"{what} must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError(f"{what} must be writeable")
    if out.nbytes < needed:
        raise OutputTooSmall(f"{what} holds {out.nbytes} bytes; the library needs {needed} "
                             "(the image and its tail: allocate output_buffer_size bytes)",
                             "output", _capi.FB_OUTPUT_BAD_BUFFER, None)
    return out


def cuda_supported(codec="h264", device=0) -> bool:
    """Whether CUDA decoding of the codec can be set up on the device (slow: cache it)."""
    return lib.IsGpuCudaSupported(_arguments.int32(_codec_code(codec), "the codec code"),
                                  _arguments.int32(device, "device")) == 1


class ColorConverter(Closing):
    """Converts pictures of one format and size into another with libswscale.

    Formats are names (see framebridge.FORMATS); sizes (width, height)."""
    _what = "colour converter"

    def __init__(self, in_format, in_size, out_format, out_size=None, scaler_flags=2):
        self._start_guard()
        self.in_format = _formats.output_format(in_format)
        self.out_format = _formats.output_format(out_format)
        self.in_size = _arguments.size(in_size, "in_size")
        self.out_size = _arguments.size(out_size, "out_size") if out_size else self.in_size
        flags = _arguments.int32(scaler_flags, "scaler_flags")
        self._handle = ctypes.c_void_p()
        code = lib.CreateColorConvertor(ctypes.byref(self._handle), self.in_format.av_format,
                                        *self.in_size, self.out_format.code, *self.out_size,
                                        flags)
        if code != 0:
            raise MemoryError("the colour converter could not be created")
        self.in_bytes = _formats.frame_bytes(self.in_format, *self.in_size)
        self.out_shape = _formats.frame_shape(self.out_format, *self.out_size)
        # What Convert may write: the image and the library's tail.
        self.out_buffer_size = lib.CalculateBufferSize(self.out_format.code, *self.out_size)
        if self.out_buffer_size < int(np.prod(self.out_shape)):
            self.close()
            raise ValueError(f"{self.out_format.name} at {self.out_size} cannot be laid out")

    def _release(self, handle):
        lib.FreeColorConvertor(ctypes.byref(handle))

    def _adopt(self, inherited):
        return inherited

    def convert(self, image, out=None):
        """Converts `image` (bytes-like or an array, laid out without gaps) into
        a new array of out_shape, or into `out` (a C-contiguous writeable uint8
        array of at least out_buffer_size bytes: the image lands at its start
        and its view of out_shape is returned)."""
        source = np.ascontiguousarray(np.frombuffer(image, dtype=np.uint8)
                                      if not isinstance(image, np.ndarray) else image)
        if source.dtype == self.in_format.dtype:
            source = source.reshape(-1).view(np.uint8)
        if source.dtype != np.uint8 or source.nbytes < self.in_bytes:
            raise ValueError(f"the image must be {self.in_bytes} bytes of uint8, "
                             f"not {source.nbytes} of {source.dtype}")
        if out is None:
            buffer = np.empty(self.out_buffer_size, np.uint8)
        else:
            buffer = _host_buffer(out, self.out_buffer_size, "out")
        with self._using() as handle:
            check(FAMILY_COLOR_CONVERTER, lib.Convert(ctypes.byref(handle), source.ctypes.data,
                                                      0, buffer.ctypes.data), "converting")
        return _formats.view_as(buffer, self.out_format, self.out_shape)
