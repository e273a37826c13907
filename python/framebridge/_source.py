"""What a host may hand in as a video source."""
import ctypes
import io
import os

import numpy as np

from ._arguments import no_nul
from . import _capi
from ._capi import masked


class Source:
    """A path or URL (`path`, bytes for the C call), a memory block (`block`,
    a uint8 array the library borrows for the life of the object holding it),
    or a binary file object read on demand through the library's callbacks
    (`io`, a FileCallbacks)."""

    def __init__(self, source):
        self.path = None
        self.block = None
        self.io = None
        if isinstance(source, (str, os.PathLike)):
            self.path = os.fsencode(source)
            self.name = masked(os.fsdecode(source))   # for messages
        elif isinstance(source, (bytes, bytearray, memoryview)):
            self.block = _block(source)
            self.name = f"<{self.block.size} bytes in memory>"
        elif hasattr(source, "read") or hasattr(source, "readinto"):
            if isinstance(source, io.TextIOBase):
                raise TypeError("a file object source must be opened in binary mode")
            self.io = FileCallbacks(source)
            name = getattr(source, "name", None)
            self.name = masked(name) if isinstance(name, str) else f"<{type(source).__name__}>"
        else:
            raise TypeError("source must be a path, a URL, bytes, bytearray, memoryview or a "
                            f"binary file object, not {type(source).__name__}")
        if self.path is not None:
            no_nul(self.path, "the path")   # C would open the path cut at the NUL

    def picklable(self):
        """The source again, for a copy opened elsewhere: the path, or the bytes
        (a file object's, read whole from its start)."""
        if self.io is not None:
            return self.io.whole()
        return os.fsdecode(self.path) if self.path is not None else self.block.tobytes()

    def raise_kept(self):
        """Raises what the file object raised inside the library's last call."""
        if self.io is not None:
            self.io.raise_kept()

    @property
    def address(self):
        return self.block.ctypes.data


def _block(data):
    try:
        block = np.frombuffer(data, dtype=np.uint8)
    except (ValueError, BufferError):
        # Not one contiguous run of bytes: the library needs one.
        block = np.frombuffer(bytes(data), dtype=np.uint8)
    if block.size == 0:
        # A valid address for an empty block: the open then fails as for
        # any other block that holds no video.
        block = np.zeros(1, dtype=np.uint8)[:0]
    return block


# A writable memoryview over the library's buffer, made without a ctypes
# array type per size (ctypes keeps every array type it made, and reads come
# in many sizes).
_memory_view = ctypes.pythonapi.PyMemoryView_FromMemory
_memory_view.restype = ctypes.py_object
_memory_view.argtypes = (ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int)
_PYBUF_WRITE = 0x200


class FileCallbacks:
    """A binary file object as the library's read, seek and close callbacks.

    The library calls them only inside a call on the handle, on the thread
    making it (ctypes takes the GIL back for each callback): read uses `readinto` where
    the object has it (the bytes go straight into the library's buffer), else
    `read(size)`; seek is given when the object can seek (`seekable()` true,
    or a `seek` without `seekable`), and then the library reads the file from
    its start; otherwise it is read as it comes, as a live source. An
    exception inside a callback is kept, the library sees a failed read, and
    the call that made it raises the exception again. The file object stays
    the caller's: the library's close only lets it go."""

    def __init__(self, file):
        self.file = file
        self._kept = None
        self.closes = 0
        self._read = _capi.READ_CALLBACK(self._on_read)
        seekable = hasattr(file, "seek") and hasattr(file, "tell")
        if seekable and hasattr(file, "seekable"):
            try:
                seekable = bool(file.seekable())
            except Exception:
                seekable = False
        if seekable:
            # A container is read from its first byte, wherever the host's
            # own reads left the object.
            file.seek(0)
        self._seek = _capi.SEEK_CALLBACK(self._on_seek) if seekable else _capi.SEEK_CALLBACK()
        self._close = _capi.CLOSE_CALLBACK(self._on_close)
        self.struct = _capi.new_struct(_capi.FbIoCallbacks)
        self.struct.read = self._read
        self.struct.seek = self._seek
        self.struct.close = self._close
        self.seekable = seekable

    def _on_read(self, _opaque, buffer, size):
        try:
            readinto = getattr(self.file, "readinto", None)
            if readinto is not None:
                count = readinto(_memory_view(buffer, size, _PYBUF_WRITE))
                return 0 if count is None else int(count)
            data = self.file.read(size)
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise TypeError("a file object source must be opened in binary mode")
            count = min(len(data), size)
            ctypes.memmove(buffer, bytes(data[:count]), count)
            return count
        except BaseException as raised:   # nothing may unwind through C
            self._kept = self._kept or raised
            return -1

    def _on_seek(self, _opaque, offset, whence):
        try:
            if whence == _capi.FB_IO_SEEK_SIZE:
                here = self.file.tell()
                size = self.file.seek(0, os.SEEK_END)
                if size is None:   # a seek that answers nothing: the end is where it went
                    size = self.file.tell()
                self.file.seek(here)
                return size
            where = self.file.seek(offset, whence)
            return self.file.tell() if where is None else where
        except BaseException:
            # A refused seek (past the end, an unknown size) the library handles.
            return -1

    def _on_close(self, _opaque):
        self.closes += 1

    def raise_kept(self):
        kept, self._kept = self._kept, None
        if kept is not None:
            raise kept

    def whole(self):
        if not self.seekable:
            raise TypeError("a file object that cannot seek cannot be copied to another process")
        here = self.file.tell()
        try:
            self.file.seek(0)
            return self.file.read()
        finally:
            self.file.seek(here)
