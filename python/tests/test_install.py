"""The package as pip installs it: the library inside the package, found
there first, and a load failure that names what is missing and how to get it."""
import ctypes
import os
import subprocess
import sys

import pytest

import framebridge
from conftest import INSTALLED, package_without_library
from framebridge import _capi, _loader


def test_an_installed_package_loads_the_library_it_carries():
    if not INSTALLED:
        pytest.skip("the tree's package (scripts/test-wheel.sh tests the installed one)")
    package = os.path.dirname(os.path.abspath(framebridge.__file__))
    assert "FRAMEBRIDGE_LIBRARY" not in os.environ
    assert _capi.library()._name == os.path.join(package, "libframebridge.so")
    number = ctypes.CDLL(_capi.library()._name).GetLibraryVersion()
    assert framebridge.__version__ == "%d.%d.%d" % (number // 10000, number // 100 % 100,
                                                    number % 100)


def test_the_system_ffmpeg_is_there():
    assert _loader.missing_ffmpeg() == []


def test_a_failed_load_names_the_missing_ffmpeg_libraries_and_their_packages(tmp_path):
    # A system without FFmpeg 5.1 is stood in for by a soname no system has.
    script = ("import framebridge, framebridge._loader as l\n"
              "l.FFMPEG_LIBRARIES = l.FFMPEG_LIBRARIES + (('libavcodec.so.9999', 'libavcodec9999'),)\n"
              "try:\n    framebridge.VideoDecoder('x.mp4')\n"
              "except framebridge.LibraryNotFound as e:\n"
              "    print(isinstance(e, OSError), e)\n")
    env = dict(os.environ, FRAMEBRIDGE_LIBRARY=str(tmp_path / "none.so"), LD_LIBRARY_PATH="",
               PYTHONPATH=package_without_library(tmp_path))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          cwd=str(tmp_path), timeout=60)
    assert done.returncode == 0, done.stderr
    out = done.stdout
    assert out.startswith("True "), out
    assert "libavcodec.so.9999" in out and "apt-get install libavcodec9999" in out
    assert "libavformat.so.59" not in out   # only what is missing
    assert "FRAMEBRIDGE_LIBRARY" in out
