"""Finds and loads the framebridge shared library.

Order: the FRAMEBRIDGE_LIBRARY environment variable, the library inside
this package (where `pip install` puts it), then the system loader's own
search. Every place tried is named in the error when none of them gives a
library, and so are the system's FFmpeg libraries that are missing."""
import ctypes
import ctypes.util
import os
import sys

from .errors import LibraryNotFound

_FILE_NAME = "framebridge.dll" if sys.platform == "win32" else "libframebridge.so"

# The FFmpeg 5.1 libraries the library links (their sonames), with the
# Debian / Ubuntu packages that carry them.
FFMPEG_LIBRARIES = (("libavcodec.so.59", "libavcodec59"), ("libavformat.so.59", "libavformat59"),
                    ("libavfilter.so.8", "libavfilter8"), ("libavutil.so.57", "libavutil57"),
                    ("libswscale.so.6", "libswscale6"))


def _candidates():
    """(description, path-or-name) in the order they are tried."""
    found = []
    from_env = os.environ.get("FRAMEBRIDGE_LIBRARY")
    if from_env:
        found.append(("FRAMEBRIDGE_LIBRARY", from_env))
    found.append(("beside the package", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     _FILE_NAME)))
    # The bare file name makes dlopen / LoadLibrary search LD_LIBRARY_PATH, the
    # loader cache and the default folders; find_library adds ldconfig's view.
    found.append(("the loader's search", _FILE_NAME))
    by_name = ctypes.util.find_library("framebridge")
    if by_name and by_name != _FILE_NAME:
        found.append(("the loader's search", by_name))
    return found


def missing_ffmpeg():
    """The (soname, package) pairs of FFmpeg that the system loader cannot load."""
    if sys.platform == "win32":
        return []
    missing = []
    for soname, package in FFMPEG_LIBRARIES:
        try:
            ctypes.CDLL(soname)
        except OSError:
            missing.append((soname, package))
    return missing


def _ffmpeg_advice():
    missing = missing_ffmpeg()
    if not missing:
        return ""
    return (" The system's FFmpeg 5.1 is missing " + ", ".join(s for s, _ in missing) +
            ": install it with `sudo apt-get install " + " ".join(p for _, p in missing) +
            "` (Debian 12 carries FFmpeg 5.1 as these packages).")


def load():
    tried = []
    for where, path in _candidates():
        if os.sep in path or (os.altsep and os.altsep in path):
            if not os.path.exists(path):
                tried.append(f"{path} ({where}: no such file)")
                continue
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"{path} ({where}: {error})")
    raise LibraryNotFound("the framebridge library was not found; tried: " + "; ".join(tried) +
                          "." + _ffmpeg_advice() + " Set FRAMEBRIDGE_LIBRARY to the path of " +
                          _FILE_NAME + ", or install the package with `pip install ./python`.",
                          tried)
