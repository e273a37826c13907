"""framebridge: video files and camera streams decoded into NumPy arrays.

    import framebridge
    with framebridge.VideoDecoder("clip.mp4") as video:
        print(video.metadata)
        frame = video[10]              # frame.data: H x W x 3 uint8 (RGB)
        batch = video[0:100:10]        # batch.data: 10 x H x W x 3

The library (libframebridge.so / framebridge.dll) is loaded on first use from
$FRAMEBRIDGE_LIBRARY, beside this package, or the system loader's search."""
from ._facts import FrameInfo, StreamInfo
from ._formats import FORMATS, RESIZE_METHODS
from .errors import (BadArgument, ClosedError, DamagedFrame, DeadlineError, DecodeError,
                     DeviceUnavailable, Error, IndexTooLarge, LibraryNotFound, NoMemory, NotAFile,
                     NoTimes, NotSeekable, NoVideoData, OpenError, OutOfRange, OutputError,
                     OutputTooSmall, PacketTooLarge, ReadError, SeekError, UnknownOption)
from .lowlevel import CODECS, ColorConverter, Decoder, Packet, Reader, cuda_supported
from .video import Frame, FrameBatch, VideoDecoder, VideoMetadata

from ._version import package_version

__version__ = package_version()  # the library's version, from its header
del package_version


def describe_result(family, code):
    """DescribeResult's text; `family` a name ("decoding", "output",
    "color_converter", "reader", "video", "planes") or number."""
    from . import _arguments, _capi, errors
    number = errors.FAMILY_NUMBERS.get(family, family)
    return _capi.describe(_arguments.int32(number, "family"), _arguments.int32(code, "code"))


__all__ = [
    "VideoDecoder", "VideoMetadata", "Frame", "FrameBatch", "Reader", "Decoder", "ColorConverter",
    "Packet", "FrameInfo", "StreamInfo", "FORMATS", "RESIZE_METHODS", "CODECS", "cuda_supported", "describe_result",
    "Error", "LibraryNotFound", "OpenError", "UnknownOption", "SeekError", "DecodeError",
    "ReadError", "DeadlineError", "OutOfRange", "OutputTooSmall", "OutputError", "BadArgument",
    "ClosedError", "NoMemory", "NotAFile", "DeviceUnavailable", "NoTimes", "NotSeekable",
    "DamagedFrame", "PacketTooLarge", "IndexTooLarge", "NoVideoData",
]
