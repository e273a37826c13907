"""What a host may hand in as a video source."""
import os

import numpy as np

from ._arguments import no_nul
from ._capi import masked


class Source:
    """A path or URL (`path`, bytes for the C call) or a memory block (`block`,
    a uint8 array the library borrows for the life of the object holding it)."""

    def __init__(self, source):
        self.path = None
        self.block = None
        if isinstance(source, (str, os.PathLike)):
            self.path = os.fsencode(source)
            self.name = masked(os.fsdecode(source))   # for messages
        elif isinstance(source, (bytes, bytearray, memoryview)):
            self.block = _block(source)
            self.name = f"<{self.block.size} bytes in memory>"
        elif hasattr(source, "read"):
            data = source.read()
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise TypeError("a file object source must be opened in binary mode")
            self.block = _block(data)
            self.name = getattr(source, "name", None) or f"<{self.block.size} bytes read>"
            if not isinstance(self.name, str):
                self.name = f"<{self.block.size} bytes read>"
        else:
            raise TypeError("source must be a path, a URL, bytes, bytearray, memoryview or a "
                            f"binary file object, not {type(source).__name__}")
        if self.path is not None:
            no_nul(self.path, "the path")   # C would open the path cut at the NUL

    def picklable(self):
        """The source again, for a copy opened elsewhere: the path, or the bytes."""
        return os.fsdecode(self.path) if self.path is not None else self.block.tobytes()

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
