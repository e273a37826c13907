"""The C interface of include/framebridge.h as ctypes declarations: every
struct, constant and function the package uses is declared here, once.

Other modules call `lib.Name(...)`; a function this copy of the library does
not export raises framebridge.Error when called, naming it."""
import ctypes
from ctypes import POINTER, Structure, c_char_p, c_double, c_int32, c_int64, c_void_p

from . import _loader, _logging
from .errors import Error, error_for

FB_NO_TIME = -(2 ** 63)

FB_CODEC_MJPEG = 8
FB_CODEC_MPEG4 = 13
FB_CODEC_H264 = 28
FB_CODEC_MXPEG = 147
FB_CODEC_HEVC = 1211250229

# Every result code of the header, and the family numbers.
from ._results import *  # noqa: E402,F401,F403


class AvpFileInfo(Structure):
    _fields_ = [("codecId", c_int32), ("durationMs", c_double)]


class AvpStreamInfo(Structure):
    _fields_ = [(name, c_int32) for name in (
        "structSize", "codecId", "codecCode", "width", "height", "pixelFormat", "bitsPerSample",
        "sarNum", "sarDen", "frameRateNum", "frameRateDen", "timeBaseNum", "timeBaseDen",
        "rotation", "colorRange", "colorSpace", "colorPrimaries", "colorTransfer", "isSeekable")] + [
        ("frameCount", c_int64), ("startTime", c_int64), ("duration", c_int64),
        ("bitRate", c_int64), ("startTimeMs", c_double), ("durationMs", c_double),
        ("streamIndex", c_int32), ("videoIndex", c_int32)]


class AvpPacket(Structure):
    _fields_ = [("structSize", c_int32), ("size", c_int32), ("data", c_void_p),
                ("pts", c_int64), ("dts", c_int64), ("duration", c_int64),
                ("ptsMs", c_double), ("dtsMs", c_double),
                ("isKeyframe", c_int32), ("isCorrupt", c_int32), ("flags", c_int32),
                ("position", c_int64), ("wallClockUs", c_int64)]


class FbFrameInfo(Structure):
    _fields_ = [("structSize", c_int32), ("width", c_int32), ("height", c_int32),
                ("pixelFormat", c_int32), ("pts", c_int64), ("duration", c_int64)] + [
        (name, c_int32) for name in (
            "isKeyframe", "pictureType", "interlaced", "topFieldFirst", "sarNum", "sarDen",
            "colorRange", "colorSpace", "colorPrimaries", "colorTransfer", "isCorrupt",
            "framesDropped", "reconnected")]


class AvpLiveStats(Structure):
    _fields_ = [("structSize", c_int32), ("width", c_int32), ("height", c_int32)] + [
        (name, c_int64) for name in (
            "sizeChanges", "packets", "bytes", "packetsLost", "pictures", "latePictures",
            "damagedPictures", "droppedPictures", "reconnects")] + [
        ("bitRate", c_double), ("frameRate", c_double), ("firstSenderReportUs", c_int64)]


# The host's I/O callbacks: read(opaque, buffer, size), seek(opaque, offset,
# whence), close(opaque).
READ_CALLBACK = ctypes.CFUNCTYPE(c_int32, c_void_p, c_void_p, c_int32)
SEEK_CALLBACK = ctypes.CFUNCTYPE(c_int64, c_void_p, c_int64, c_int32)
CLOSE_CALLBACK = ctypes.CFUNCTYPE(None, c_void_p)
FB_IO_SEEK_SIZE = 65536


class FbIoCallbacks(Structure):
    _fields_ = [("structSize", c_int32), ("opaque", c_void_p), ("read", READ_CALLBACK),
                ("seek", SEEK_CALLBACK), ("close", CLOSE_CALLBACK)]


def new_struct(cls):
    value = cls()
    value.structSize = ctypes.sizeof(cls)
    return value


_handle_p = POINTER(c_void_p)   # the decoder / converter handle variable's address
_i32, _i64, _ptr = c_int32, c_int64, c_void_p

# name: (restype, argtypes). Buffers are c_void_p so a NumPy array's
# address (array.ctypes.data, an int) passes without conversion.
_FUNCTIONS = {
    # decoders
    "CreateEX": (_i32, [_handle_p, _i32]),
    "CreateGpuCuda": (_i32, [_handle_p, _i32, _i32]),
    "IsGpuCudaSupported": (_i32, [_i32, _i32]),
    "SetExtradataBuffer": (_i32, [_handle_p, _ptr, _i32]),
    "SetDecoderThreadCount": (_i32, [_handle_p, _i32]),
    "SetDecoderInputMode": (_i32, [_handle_p, _i32]),
    "SendPacket": (_i32, [_handle_p, _ptr, _i32]),
    "SendPacketWithTime": (_i32, [_handle_p, _ptr, _i32, _i64, _i64, _i64, _i32]),
    "ReceiveFrame": (_i32, [_handle_p]),
    "SendEndOfStream": (_i32, [_handle_p]),
    "FlushDecoder": (_i32, [_handle_p]),
    "FreeDecoder": (_i32, [_handle_p]),
    "GetOriginalWidth": (_i32, [_handle_p]),
    "GetOriginalHeight": (_i32, [_handle_p]),
    "GetFrameInfo": (_i32, [_handle_p, POINTER(FbFrameInfo)]),
    # output
    "SetOutFrameFormat": (_i32, [_handle_p, _i32, _i32, _i32, _i32]),
    "SetOutRotation": (_i32, [_handle_p, _i32]),
    "SetOutCrop": (_i32, [_handle_p, _i32, _i32, _i32, _i32]),
    "SetOutColorOverride": (_i32, [_handle_p, _i32, _i32, _i32]),
    "GetOutBufferSize": (_i32, [_handle_p]),
    "GetWidth": (_i32, [_handle_p]),
    "GetHeight": (_i32, [_handle_p]),
    "GetOutPixelFormat": (_i32, [_handle_p]),
    "CalculateBufferSize": (_i32, [_i32, _i32, _i32]),
    "FillOutBuffer": (_i32, [_handle_p, _ptr]),
    "FillOutBufferChecked": (_i32, [_handle_p, _ptr, _i64]),
    "FillTwoOutBufferGpu": (_i32, [_handle_p, _i32, _i32, _i32, _ptr, _i32, _i32, _i32, _ptr]),
    # colour converter
    "CreateColorConvertor": (_i32, [_handle_p, _i32, _i32, _i32, _i32, _i32, _i32, _i32]),
    "Convert": (_i32, [_handle_p, _ptr, ctypes.c_ssize_t, _ptr]),
    "FreeColorConvertor": (None, [_handle_p]),
    "SetColorConvertorCrop": (_i32, [_handle_p, _i32, _i32, _i32, _i32]),
    # reader
    "avpInitialize": (None, []),
    "avpOpen": (_i32, [c_char_p, _handle_p]),
    "avpOpenWithTimeout": (_i32, [c_char_p, _i32, _handle_p]),
    "avpOpenMemory": (_i32, [_ptr, _i32, _handle_p]),
    "avpGetFileInfo": (_i32, [_ptr, POINTER(AvpFileInfo)]),
    "avpGetStreamInfo": (_i32, [_ptr, POINTER(AvpStreamInfo)]),
    "avpGetLiveStats": (_i32, [_ptr, POINTER(AvpLiveStats)]),
    "avpGetExtradata": (_i32, [_ptr, POINTER(c_void_p), POINTER(c_int32)]),
    "avpSeekNearestKeyframe": (_i32, [_ptr, c_double]),
    "avpReadNextVideoPacket": (_i32, [_ptr, POINTER(AvpPacket)]),
    "avpIsKeyframe": (_i32, [_ptr]),
    "avpClose": (_i32, [_ptr]),
    "avpOpenWithOptions": (_i32, [c_char_p, c_char_p, _i32, _handle_p]),
    "avpInterrupt": (_i32, [_ptr]),
    "avpOpenCallbacks": (_i32, [POINTER(FbIoCallbacks), c_char_p, _i32, _handle_p]),
    "avpGetVideoStreamCount": (_i32, [_ptr]),
    "avpGetStreamInfoAt": (_i32, [_ptr, _i32, POINTER(AvpStreamInfo)]),
    # the video family (frames by index and time)
    "fbVideoOpen": (_i32, [c_char_p, c_char_p, _handle_p]),
    "fbVideoOpenMemory": (_i32, [_ptr, _i64, c_char_p, _handle_p]),
    "fbVideoGetStreamInfo": (_i32, [_ptr, POINTER(AvpStreamInfo)]),
    "fbVideoGetLiveStats": (_i32, [_ptr, POINTER(AvpLiveStats)]),
    "fbVideoSetOutput": (_i32, [_ptr, _i32, _i32, _i32, _i32]),
    "fbVideoBufferSize": (_i64, [_ptr]),
    "fbVideoSetRotation": (_i32, [_ptr, _i32]),
    "fbVideoSetCrop": (_i32, [_ptr, _i32, _i32, _i32, _i32]),
    "fbVideoSetColorOverride": (_i32, [_ptr, _i32, _i32, _i32]),
    "fbVideoNextFrame": (_i32, [_ptr, _ptr, _i64, POINTER(FbFrameInfo)]),
    "fbVideoFrameAtIndex": (_i32, [_ptr, _i64, _ptr, _i64, POINTER(FbFrameInfo)]),
    "fbVideoFrameAtTime": (_i32, [_ptr, c_double, _ptr, _i64, POINTER(FbFrameInfo)]),
    "fbVideoFramesAtIndices": (_i32, [_ptr, _ptr, _i32, _ptr, _i64, POINTER(FbFrameInfo)]),
    "fbVideoClose": (_i32, [_ptr]),
    "fbVideoInterrupt": (_i32, [_ptr]),
    "fbVideoOpenCallbacks": (_i32, [POINTER(FbIoCallbacks), c_char_p, _handle_p]),
    "fbVideoKeyframeIndices": (_i32, [_ptr, _ptr, _i64, POINTER(c_int64)]),
    "fbVideoFrameTimes": (_i32, [_ptr, _ptr, _i64, POINTER(c_int64)]),
    # a static string owned by the library, as DescribeResult's
    "fbPixelFormatName": (c_void_p, [_i32]),
    # diagnostics: a static string owned by the library. c_void_p so ctypes
    # never takes (or frees) it; describe() copies it out.
    "DescribeResult": (c_void_p, [_i32, _i32]),
    "fbMaskCredentials": (_i32, [c_char_p, c_void_p, _i32]),
    "fbSetLogCallback": (None, [_logging._CALLBACK, c_void_p]),
    "fbSetLogLevel": (None, [_i32]),
}
# Calls that make no FFmpeg work of their own: the lines an error reports
# are those of the call before them.
_NOT_A_CALL = {"DescribeResult", "fbMaskCredentials", "fbSetLogCallback", "fbSetLogLevel"}


def _starting(function):
    def call(*args):
        _logging.call_starts()
        return function(*args)
    call.__name__ = function.__name__
    return call


class _Missing:
    def __init__(self, name):
        self.name = name

    def __call__(self, *args):
        raise Error(f"{self.name} is not exported by this framebridge library "
                    f"({_library._name}); it is older than this package")


class _Library:
    """The loaded library with every function of _FUNCTIONS as an attribute."""

    def __init__(self, cdll):
        self._name = cdll._name
        for name, (restype, argtypes) in _FUNCTIONS.items():
            try:
                function = getattr(cdll, name)
            except AttributeError:
                setattr(self, name, _Missing(name))
                continue
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function if name in _NOT_A_CALL else _starting(function))

    def has(self, name):
        return not isinstance(getattr(self, name), _Missing)


_library = None


def library():
    """The library, loaded on first use."""
    global _library
    if _library is None:
        loaded = _Library(_loader.load())
        if loaded.has("fbSetLogCallback"):
            _logging.install(loaded)
        loaded.avpInitialize()
        _library = loaded
    return _library


class _LazyLibrary:
    def __getattr__(self, name):
        return getattr(library(), name)


lib = _LazyLibrary()

FAMILY_NAMES = {FAMILY_DECODING: "decoding", FAMILY_OUTPUT: "output",
                FAMILY_COLOR_CONVERTER: "color_converter", FAMILY_READER: "reader",
                FAMILY_VIDEO: "video", FAMILY_PLANES: "planes"}


def describe(family, code):
    """DescribeResult's text for a result code."""
    address = lib.DescribeResult(family, code)
    return ctypes.string_at(address).decode("utf-8", "replace") if address else ""


def error(family, code, doing, cls=None):
    """The exception for a result code of a family, with DescribeResult's text
    and what FFmpeg said about it on this thread during the failed call."""
    return error_for(FAMILY_NAMES[family], code, describe(family, code), doing, cls,
                     _logging.causes())


def masked(text):
    """`text` with its credentials (a URL's user information, ...) masked by
    the library, for every message that names a source."""
    encoded = text.encode("utf-8", "surrogateescape")
    length = lib.fbMaskCredentials(encoded, None, 0)
    if length < 0:
        return "***"
    out = ctypes.create_string_buffer(length + 1)
    lib.fbMaskCredentials(encoded, ctypes.addressof(out), length + 1)
    return out.raw[:length].decode("utf-8", "surrogateescape")


def fail(family, code, doing, cls=None):
    """Raises the exception for a result code of a family."""
    raise error(family, code, doing, cls)


def check(family, code, doing):
    if code < 0:
        fail(family, code, doing)
    return code
