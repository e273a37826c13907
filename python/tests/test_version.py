"""The package's version is the library's: the header's FB_VERSION_* numbers,
from the source tree and from a built and installed wheel alike."""
import ctypes
import glob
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
    # Built from a copy laid out as the repository is, so the source tree stays
    # clean; the header there says 7.8.9 to show the number is read, not kept.
    shutil.copytree(os.path.join(ROOT, "python"), tmp_path / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    os.makedirs(tmp_path / "include")
    text = open(HEADER, encoding="utf-8").read()
    for part, value in (("MAJOR", 7), ("MINOR", 8), ("PATCH", 9)):
        text = re.sub(r"(#define FB_VERSION_%s) \d+" % part, r"\g<1> %d" % value, text)
    (tmp_path / "include" / "framebridge.h").write_text(text, encoding="utf-8")
    pip = [sys.executable, "-m", "pip", "--disable-pip-version-check", "--no-cache-dir"]
    subprocess.run(pip + ["wheel", "--no-build-isolation", "--no-index", "--no-deps", "-q", "-w",
                          str(tmp_path / "wheels"), str(tmp_path / "python")], check=True)
    wheels = glob.glob(str(tmp_path / "wheels" / "framebridge-7.8.9-*.whl"))
    assert len(wheels) == 1, os.listdir(tmp_path / "wheels")
    subprocess.run(pip + ["install", "--no-index", "--no-deps", "-q", "--target",
                          str(tmp_path / "site"), wheels[0]], check=True)
    # The installed package, away from any header: it answers what the build read.
    shutil.rmtree(tmp_path / "include")
    shutil.rmtree(tmp_path / "python")
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "site"))
    done = subprocess.run([sys.executable, "-c", "import framebridge; print(framebridge.__version__)"],
                          env=env, cwd=str(tmp_path), capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "7.8.9"
