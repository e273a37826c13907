"""Finds and loads the framebridge shared library.

Order: the FRAMEBRIDGE_LIBRARY environment variable, a library beside this
package, then the system loader's own search. Every place tried is named in
the error when none of them gives a library."""
import ctypes
import ctypes.util
import os
import sys

from .errors import LibraryNotFound

_FILE_NAME = "framebridge.dll" if sys.platform == "win32" else "libframebridge.so"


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
                          ". Set FRAMEBRIDGE_LIBRARY to the path of " + _FILE_NAME + ".",
                          tried)
