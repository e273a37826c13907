"""The exceptions the package raises for the library's result codes.

Every exception raised for a result code carries `family` (the result
family's name: "decoding", "output", "color_converter", "reader",
"video" or "planes"), `code` (the library's integer), `text`
(DescribeResult's text for that code) and `ffmpeg_messages` (the error lines
FFmpeg and the library logged during the failed call, also in the message).

The classes are also the built-in exceptions Python code already catches
for the same conditions: a source that is not there is a FileNotFoundError,
a refused login a PermissionError, an unreachable host a ConnectionError, a
deadline a TimeoutError, a refused argument a ValueError, an index or time
outside the video an IndexError."""
from . import _results as R


class Error(Exception):
    """Base of every framebridge exception."""

    def __init__(self, message, family=None, code=None, text=None, ffmpeg_messages=()):
        super().__init__(message)
        self.family = family
        self.code = code
        self.text = text
        self.ffmpeg_messages = list(ffmpeg_messages)

    def __str__(self):
        # OSError's own text would be "[Errno ...]" for the built-in bases.
        return self.args[0] if self.args else ""


class LibraryNotFound(Error, OSError):
    """No framebridge shared library could be loaded; `tried` lists the places."""

    def __init__(self, message, tried):
        super().__init__(message)
        self.tried = list(tried)


class OpenError(Error):
    """The source could not be opened or probed."""


class NotFound(OpenError, FileNotFoundError):
    """No such file, or the server answered 404 (also a FileNotFoundError)."""


class Unauthorized(OpenError, PermissionError):
    """The source refused the credentials, or asked for some (also a PermissionError)."""


class Unreachable(OpenError, ConnectionError):
    """The connection was refused, or the host is unknown or unreachable (also a
    ConnectionError)."""


class UnknownOption(OpenError, ValueError):
    """An option that neither the library nor FFmpeg takes."""


class SeekError(Error):
    """A seek failed."""


class DecodeError(Error):
    """A packet or frame could not be decoded."""


class ReadError(Error):
    """The source failed while reading (a broken connection, an I/O error)."""


class DeadlineError(ReadError, TimeoutError):
    """The source delivered nothing within its timeout."""


class OpenDeadline(OpenError, DeadlineError):
    """The open itself passed its deadline (a Reader's open; also a TimeoutError)."""


class OutOfRange(Error, IndexError):
    """An index or time outside the video (also an IndexError)."""


class OutputTooSmall(Error, ValueError):
    """The output buffer is smaller than one output frame."""


class OutputError(Error):
    """A frame could not be delivered or converted."""


class BadArgument(Error, ValueError):
    """The library refused an argument."""


class ClosedError(Error, ValueError):
    """The object was closed."""


class NoMemory(Error, MemoryError):
    """The library ran out of memory."""


class NotAFile(OpenError):
    """The path names a directory or something else that is not a file."""


class DeviceUnavailable(OpenError):
    """The device asked for (cuda:N) cannot be used here."""


class NoTimes(Error):
    """Time access on a stream whose frames carry no times (use indices)."""


class NotSeekable(SeekError):
    """The source cannot seek back to the frame asked for."""


class DamagedFrame(DecodeError):
    """The frame at this index is in the video but does not decode."""


class PacketTooLarge(ReadError):
    """A packet above the max_packet_bytes limit."""


class IndexTooLarge(OpenError):
    """The exact index would pass the max_index_bytes limit."""


class NoVideoData(OpenError):
    """The session was set up, but no video arrived in time."""


FAMILY_NUMBERS = {"decoding": 1, "output": 2, "color_converter": 3, "reader": 4, "video": 5,
                  "planes": 6}

# (family, code) -> class. Codes that mean "no more" or "try again" are
# handled where they occur and never reach this table. The reader and the
# video family share their numbers for the conditions both have.
_SHARED = {
    "OUT_OF_RANGE": OutOfRange,
    "NO_MEMORY": NoMemory,
    "NULL_HANDLE": ClosedError,
    "CANNOT_OPEN": OpenError,
    "READ_ERROR": ReadError,
    "DEADLINE": DeadlineError,
    "NOT_FOUND": NotFound,
    "UNREACHABLE": Unreachable,
    "UNAUTHORIZED": Unauthorized,
    "NOT_MEDIA": OpenError,
    "NO_VIDEO": OpenError,
    "UNKNOWN_OPTION": UnknownOption,
    "NOT_A_FILE": NotAFile,
    "PACKET_TOO_LARGE": PacketTooLarge,
    "NO_VIDEO_DATA": NoVideoData,
    "BAD_ARGUMENT": BadArgument,
    "NO_SUCH_STREAM": OpenError,
}
_CLASSES = {
    ("decoding", R.FB_DECODE_ERROR): DecodeError,
    ("decoding", R.FB_DECODE_INVALID): BadArgument,
    ("decoding", R.FB_DECODE_INVALID_DATA): DecodeError,
    ("planes", R.FB_PLANES_NO_FRAME): OutputError,
    ("planes", R.FB_PLANES_IN_GPU_MEMORY): OutputError,
    ("output", R.FB_OUTPUT_NO_FRAME): OutputError,
    ("output", R.FB_OUTPUT_NOT_CUDA_FRAME): OutputError,
    ("output", R.FB_OUTPUT_EMPTY_HANDLE): ClosedError,
    ("output", R.FB_OUTPUT_BAD_ARGUMENT): BadArgument,
    ("output", R.FB_OUTPUT_BAD_BUFFER): OutputTooSmall,
    ("output", R.FB_OUTPUT_BAD_SECOND_BUFFER): OutputTooSmall,
    ("color_converter", R.FB_CONVERT_FAILED): OutputError,
    ("color_converter", R.FB_CONVERT_EMPTY_HANDLE): ClosedError,
    ("color_converter", R.FB_CONVERT_BAD_ARGUMENT): BadArgument,
    ("reader", R.FB_READER_SEEK_FAILED): SeekError,
    ("reader", R.FB_READER_READ_FAILED): ReadError,
    ("video", R.FB_VIDEO_BUFFER_TOO_SMALL): OutputTooSmall,
    ("video", R.FB_VIDEO_DECODE_FAILED): DecodeError,
    ("video", R.FB_VIDEO_NO_DEVICE): DeviceUnavailable,
    ("video", R.FB_VIDEO_NO_TIMES): NoTimes,
    ("video", R.FB_VIDEO_NOT_SEEKABLE): NotSeekable,
    ("video", R.FB_VIDEO_DAMAGED_FRAME): DamagedFrame,
    ("video", R.FB_VIDEO_INDEX_TOO_LARGE): IndexTooLarge,
}
for _condition, _cls in _SHARED.items():
    _CLASSES[("reader", getattr(R, "FB_READER_" + _condition))] = _cls
    _CLASSES[("video", getattr(R, "FB_VIDEO_" + _condition))] = _cls


def open_error_class(reader_code):
    """The class of a reader open's failure: always an OpenError, the most
    telling one the code has."""
    cls = _CLASSES.get(("reader", reader_code), OpenError)
    if cls is DeadlineError:
        return OpenDeadline
    return cls if issubclass(cls, OpenError) else OpenError


def error_for(family, code, text, doing, cls=None, ffmpeg_messages=()):
    """The exception for a result code: `doing` says what was being done
    (naming the source), `ffmpeg_messages` what FFmpeg logged about it."""
    cls = cls or _CLASSES.get((family, code), Error)
    message = f"{doing}: {text} ({family} code {code})"
    if ffmpeg_messages:
        message += "; FFmpeg said: " + " / ".join(ffmpeg_messages[-3:])
    return cls(message, family, code, text, ffmpeg_messages)
