"""The package's version is the library's: the header's FB_VERSION_* numbers,
from the source tree and from a built and installed wheel alike."""
import ctypes
import os
import re
import shutil
import subprocess
import sys

import pytest

import framebridge
from conftest import ROOT

HEADER = os.path.join(ROOT, "include", "framebridge.h")


def header_numbers():
    text = open(HEADER, encoding="utf-8").read()
    return tuple(int(re.search(r"#define FB_VERSION_%s (\d+)" % part, text).group(1))
                 for part in ("MAJOR", "MINOR", "PATCH"))


def test_version_is_the_headers():
    assert framebridge.__version__ == "%d.%d.%d" % header_numbers()


def test_version_is_the_loaded_librarys():
    library = os.environ.get("FRAMEBRIDGE_LIBRARY")
    if not library:
        pytest.skip("FRAMEBRIDGE_LIBRARY is not set")
    number = ctypes.CDLL(library).GetLibraryVersion()
    assert framebridge.__version__ == "%d.%d.%d" % (number // 10000, number // 100 % 100, number % 100)


def test_a_built_wheel_carries_the_headers_version(tmp_path):
    # The build backend's metadata for a copy laid out as the repository is,
    # whose header says 7.8.9 to show the number is read, not kept (asking
    # for the metadata builds nothing).
    pytest.importorskip("scikit_build_core")
    shutil.copytree(os.path.join(ROOT, "python"), tmp_path / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    os.makedirs(tmp_path / "include")
    text = open(HEADER, encoding="utf-8").read()
    for part, value in (("MAJOR", 7), ("MINOR", 8), ("PATCH", 9)):
        text = re.sub(r"(#define FB_VERSION_%s) \d+" % part, r"\g<1> %d" % value, text)
    (tmp_path / "include" / "framebridge.h").write_text(text, encoding="utf-8")
    script = ("import sys\nfrom scikit_build_core import build\n"
              "print(build.prepare_metadata_for_build_wheel(sys.argv[1]))")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "meta")],
                          cwd=str(tmp_path / "python"), capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    dist_info = done.stdout.strip().splitlines()[-1]
    assert dist_info == "framebridge-7.8.9.dist-info"
    metadata = (tmp_path / "meta" / dist_info / "METADATA").read_text(encoding="utf-8")
    assert "\nVersion: 7.8.9\n" in metadata
    assert "\nRequires-Dist: numpy\n" in metadata
