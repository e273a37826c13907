"""The library's and FFmpeg's log lines in Python's `logging`.

Every line goes to the logger "framebridge" at the level it maps to (FFmpeg's
error and below as ERROR or CRITICAL, warning as WARNING, info as INFO, the
rest as DEBUG), already masked by the library as fbMaskCredentials masks
text; the record's `ffmpeg_level` holds FFmpeg's own number. The logger has a
NullHandler, so nothing reaches standard error unless the application's
logging configuration sends it there.

Lines come from whatever thread produced them, decoding threads included.
The library calls back one line at a time and never with the GIL held by
the thread that calls, since ctypes releases it around every call into the
library; the callback takes the GIL, hands the line to `logging` and
returns, and swallows anything that goes wrong there, so nothing escapes
into C. At interpreter exit FFmpeg is quietened and the callback taken away
before anything else of the package or of `logging` goes (the library
promises no call is running or starts once that returns), so no line arrives
in an interpreter that is shutting down.

The error-level lines a thread's library call produced are also kept for
that thread until its next call, so that an exception can say what FFmpeg
said (a missing device, a refused connection)."""
import atexit
import ctypes
import logging
import numbers
import threading

logger = logging.getLogger("framebridge")
logger.addHandler(logging.NullHandler())

# FFmpeg's levels (libavutil/log.h).
FFMPEG_LEVELS = {"quiet": -8, "panic": 0, "fatal": 8, "error": 16, "warning": 24, "info": 32,
                 "verbose": 40, "debug": 48, "trace": 56}
_ERROR = FFMPEG_LEVELS["error"]
_KEPT_CAUSES = 8

_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p)
_calls = threading.local()
_installed: list = []   # [the library, the ctypes callback object] while installed


def python_level(ffmpeg_level: int) -> int:
    """The `logging` level of an FFmpeg level."""
    if ffmpeg_level <= FFMPEG_LEVELS["fatal"]:
        return logging.CRITICAL
    if ffmpeg_level <= _ERROR:
        return logging.ERROR
    if ffmpeg_level <= FFMPEG_LEVELS["warning"]:
        return logging.WARNING
    if ffmpeg_level <= FFMPEG_LEVELS["info"]:
        return logging.INFO
    return logging.DEBUG


def ffmpeg_level(level) -> int:
    """FFmpeg's level for a `logging` level (a number, or a name such as
    "WARNING") or one of FFmpeg's names ("quiet", "error", ..., "trace")."""
    if isinstance(level, str):
        name = level.strip().lower()
        if name in FFMPEG_LEVELS:
            return FFMPEG_LEVELS[name]
        number = logging.getLevelName(name.upper())
        if not isinstance(number, int):
            raise ValueError(f"unknown log level {level!r}: a logging level or one of "
                             f"{', '.join(FFMPEG_LEVELS)}")
        level = number
    if isinstance(level, bool) or not isinstance(level, numbers.Integral):
        raise TypeError(f"a log level is a logging level or its name, not {type(level).__name__}")
    level = int(level)
    if level >= logging.CRITICAL:
        return FFMPEG_LEVELS["fatal"]
    if level >= logging.ERROR:
        return _ERROR
    if level >= logging.WARNING:
        return FFMPEG_LEVELS["warning"]
    if level >= logging.INFO:
        return FFMPEG_LEVELS["info"]
    if level >= logging.DEBUG:
        return FFMPEG_LEVELS["debug"]
    return FFMPEG_LEVELS["trace"]


def _on_line(level, line, _user):
    try:
        text = line.decode("utf-8", "replace") if line else ""
        if level <= _ERROR:
            causes = _calls.__dict__.setdefault("causes", [])
            causes.append(text)
            del causes[:-_KEPT_CAUSES]
        logger.log(python_level(level), "%s", text, extra={"ffmpeg_level": level})
    except BaseException:   # noqa: B036 - nothing may unwind into the library
        pass


def install(library):
    """Routes the library's lines here; called once the library is loaded."""
    callback = _CALLBACK(_on_line)
    library.fbSetLogCallback(callback, None)
    _installed[:] = [library, callback]
    atexit.register(_uninstall)


def _uninstall():
    if _installed:
        library = _installed[0]
        # Without the callback the library writes to standard error: lines of
        # threads still decoding while the process ends are dropped instead.
        library.fbSetLogLevel(FFMPEG_LEVELS["quiet"])
        library.fbSetLogCallback(ctypes.cast(None, _CALLBACK), None)
        del _installed[:]


def call_starts():
    """Forgets the lines of this thread's previous library call."""
    _calls.causes = []


def causes():
    """The error-level lines of this thread's current or last library call."""
    return list(_calls.__dict__.get("causes", ()))


def set_ffmpeg_log_level(level) -> None:
    """Which of FFmpeg's and the library's lines are produced at all: `level`
    a `logging` level (logging.DEBUG, "INFO", ...) or one of FFmpeg's names
    ("quiet", "panic", "fatal", "error", "warning", "info", "verbose",
    "debug", "trace"). Until it is called FFmpeg logs errors only. Lines
    that are produced go to the logger "framebridge", whose own level and
    handlers then decide what is shown."""
    number = ffmpeg_level(level)
    from ._capi import lib
    lib.fbSetLogLevel(number)
