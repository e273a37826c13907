"""framebridge: video files and camera streams decoded into NumPy arrays.

    import framebridge
    with framebridge.VideoDecoder("clip.mp4") as video:
        print(video.metadata)
        frame = video[10]              # frame.data: H x W x 3 uint8 (RGB)
        batch = video[0:100:10]        # batch.data: 10 x H x W x 3

The library (libframebridge.so / framebridge.dll) is loaded on first use from
$FRAMEBRIDGE_LIBRARY, beside this package (where `pip install` puts it), or
the system loader's search. Its log lines and FFmpeg's go to the `logging`
logger "framebridge" (see set_ffmpeg_log_level)."""
from ._facts import FrameInfo, StreamInfo
from ._formats import FORMATS, RESIZE_METHODS
from .errors import (BadArgument, ClosedError, DamagedFrame, DeadlineError, DecodeError,
                     DeviceUnavailable, Error, IndexTooLarge, LibraryNotFound, NoMemory, NotAFile,
                     NotFound, NoTimes, NotSeekable, NoVideoData, OpenDeadline, OpenError,
                     OutOfRange, OutputError, OutputTooSmall, PacketTooLarge, ReadError, SeekError,
                     Unauthorized, UnknownOption, Unreachable)
from ._logging import set_ffmpeg_log_level
from .lowlevel import CODECS, ColorConverter, Decoder, Packet, Reader, cuda_supported
from .video import Frame, FrameBatch, VideoDecoder, VideoMetadata, list_video_streams

from ._version import package_version

__version__ = package_version()  # the library's version, from its header
del package_version


def describe_result(family: "str | int", code: int) -> str:
    """DescribeResult's text; `family` a name ("decoding", "output",
    "color_converter", "reader", "video", "planes") or number."""
    from . import _arguments, _capi, errors
    number = errors.FAMILY_NUMBERS.get(family, family) if isinstance(family, str) else family
    return _capi.describe(_arguments.int32(number, "family"), _arguments.int32(code, "code"))


__all__ = [
    "VideoDecoder", "VideoMetadata", "Frame", "FrameBatch", "Reader", "Decoder", "ColorConverter",
    "Packet", "FrameInfo", "StreamInfo", "FORMATS", "RESIZE_METHODS", "CODECS", "cuda_supported", "describe_result",
    "set_ffmpeg_log_level", "NotFound", "Unauthorized", "Unreachable", "OpenDeadline",
    "list_video_streams",
    "Error", "LibraryNotFound", "OpenError", "UnknownOption", "SeekError", "DecodeError",
    "ReadError", "DeadlineError", "OutOfRange", "OutputTooSmall", "OutputError", "BadArgument",
    "ClosedError", "NoMemory", "NotAFile", "DeviceUnavailable", "NoTimes", "NotSeekable",
    "DamagedFrame", "PacketTooLarge", "IndexTooLarge", "NoVideoData",
]
