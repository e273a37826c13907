"""What every handle-owning class of the package shares: a context manager
and a finaliser ending in close(), one call at a time on a handle, an
interrupt that is safe at any moment, and a handle's tie to the process
that opened it.

Calls on one object take `_calls` for their whole length, so a second
thread waits instead of entering the library on the same handle, and
close() interrupts (where the class can) and waits for a call in progress. An interrupt must not wait for the
call it stops, so it takes only `_keep`, which close() holds while it takes
the handle away: the handle an interrupt sees is never freed under it.

After fork the child has a copy of the handle (whose source, threads and
devices the parent owns) and of the locks (possibly held by a parent thread
that does not exist in the child). The first use in the child gives the
object fresh locks and lets the class adopt the handle (`_adopt`): reopen
it, or refuse with a clear error. The inherited handle is never released in
the child: the parent still uses its file offset, socket and threads."""
import os
import threading
from contextlib import contextmanager

from .errors import ClosedError

_adopting = threading.Lock()


def _fresh_adopting_lock():
    global _adopting
    _adopting = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_fresh_adopting_lock)


class Closing:
    _what = "object"   # named in the "closed" error

    def _start_guard(self):
        self._calls = threading.RLock()
        self._keep = threading.Lock()
        self._pid = os.getpid()

    def _release(self, handle):
        raise NotImplementedError

    def _stop(self, handle):
        """Makes a call in progress on `handle` return soon; nothing by default
        (the call is then waited for)."""

    def _adopt(self, inherited):
        """Called once in a process other than the opener's, before any call,
        with the parent's handle; returns the handle to use from now on (None:
        none, after setting `_closed_reason`), or raises."""
        raise NotImplementedError

    def _in_this_process(self):
        if self.__dict__.get("_pid", os.getpid()) == os.getpid():
            return
        with _adopting:
            if self._pid == os.getpid():
                return
            self._calls = threading.RLock()
            self._keep = threading.Lock()
            inherited, self._handle = self.__dict__.get("_handle"), None
            try:
                if inherited:
                    self._handle = self._adopt(inherited)
            except BaseException as error:
                self._closed_reason = (f"the {self._what} could not be reopened in this process "
                                       f"(after fork): {error}")
                raise
            finally:
                self._pid = os.getpid()

    @contextmanager
    def _using(self):
        """The live handle for the length of one call."""
        self._in_this_process()
        with self._calls:
            if not self._handle:
                raise ClosedError(self.__dict__.get("_closed_reason")
                                  or f"the {self._what} is closed")
            yield self._handle

    def _interrupt_with(self, function):
        """function(handle) unless the handle is gone; never waits for a call."""
        if "_keep" not in self.__dict__ or self._pid != os.getpid():
            return
        with self._keep:
            handle = self.__dict__.get("_handle")
            if handle:
                function(handle)

    def close(self):
        """Releases the handle; a call in progress on another thread is
        interrupted where the class can interrupt and waited for. Later calls
        raise ClosedError. Harmless when closed."""
        if "_calls" not in self.__dict__:
            return
        if self._pid != os.getpid():
            self._handle = None   # the parent's: left to the parent
            return
        if not self._calls.acquire(blocking=False):
            # Another thread is inside a call: stop it where the class can, so
            # that close() returns soon even on a stalled source.
            self._interrupt_with(self._stop)
            self._calls.acquire()
        try:
            with self._keep:
                handle, self._handle = self.__dict__.get("_handle"), None
            if handle:
                self._release(handle)
        finally:
            self._calls.release()

    def __reduce__(self):
        raise TypeError(f"a {self._what} cannot be pickled (its handle holds a position and "
                        "threads of this process); make one in the process that uses it")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()
