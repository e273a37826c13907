"""The exceptions the package raises for the library's result codes.

Every exception raised for a result code carries `family` (the result
family's name: "decoding", "output", "color_converter", "reader" or
"video"), `code` (the library's integer) and `text` (DescribeResult's text
for that code)."""


class Error(Exception):
    """Base of every framebridge exception."""

    def __init__(self, message, family=None, code=None, text=None):
        super().__init__(message)
        self.family = family
        self.code = code
        self.text = text


class LibraryNotFound(Error, OSError):
    """No framebridge shared library could be loaded; `tried` lists the places."""

    def __init__(self, message, tried):
        super().__init__(message)
        self.tried = list(tried)


class OpenError(Error):
    """The source could not be opened or probed."""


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


FAMILY_NUMBERS = {"decoding": 1, "output": 2, "color_converter": 3, "reader": 4, "video": 5}

# (family, code) -> class. Codes that mean "no more" or "try again" are
# handled where they occur and never reach this table.
_CLASSES = {
    ("decoding", -1): DecodeError,
    ("decoding", -3): BadArgument,
    ("decoding", -5): DecodeError,
    ("output", -1): OutputError,
    ("output", -2): OutputError,
    ("output", -3): ClosedError,
    ("output", -5): OutputTooSmall,
    ("output", -6): OutputTooSmall,
    ("color_converter", -1): OutputError,
    ("color_converter", -3): ClosedError,
    ("reader", -1): OutOfRange,
    ("reader", -2): SeekError,
    ("reader", -3): ReadError,
    ("reader", -4): NoMemory,
    ("reader", -5): ClosedError,
    ("reader", -6): OpenError,
    ("reader", -7): ReadError,
    ("reader", -8): DeadlineError,
    # The options open's failures, told apart.
    ("reader", -9): OpenError,
    ("reader", -10): OpenError,
    ("reader", -11): OpenError,
    ("reader", -12): OpenError,
    ("reader", -13): OpenError,
    ("reader", -14): UnknownOption,
    ("video", -1): BadArgument,
    ("video", -2): OutOfRange,
    ("video", -3): OutputTooSmall,
    ("video", -4): NoMemory,
    ("video", -5): ClosedError,
    ("video", -6): OpenError,
    ("video", -7): ReadError,
    ("video", -8): DeadlineError,
    ("video", -9): DecodeError,
    ("video", -10): UnknownOption,
    ("video", -11): OpenError,  # not found
    ("video", -12): OpenError,  # refused or unreachable
    ("video", -13): OpenError,  # unauthorized
    ("video", -14): OpenError,  # not a media container
    ("video", -15): OpenError,  # no usable video stream
    ("video", -16): OpenError,  # not a file
    ("video", -17): OpenError,  # the device asked for is unavailable
    ("video", -18): OutOfRange,  # time access on a stream without times
    ("video", -19): OutOfRange,  # the source cannot seek to the frame
    ("video", -21): ReadError,  # a packet above max_packet_bytes
}


def error_for(family, code, text, doing, cls=None):
    """The exception for a result code: `doing` says what was being done."""
    cls = cls or _CLASSES.get((family, code), Error)
    return cls(f"{doing}: {text} ({family} code {code})", family, code, text)
