"""Shared fixtures: the repository's clips and the ffmpeg / ffprobe oracles.

Run from the repository root: /usr/bin/python3 -m pytest -q python/tests
(with FRAMEBRIDGE_LIBRARY naming the library to test, as ctest does). With
FRAMEBRIDGE_TEST_INSTALLED=1 the tests take the installed package (a wheel
in a venv, as scripts/test-wheel.sh runs them) instead of this tree's."""
import functools
import json
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
SAMPLE = os.path.join(ROOT, "samples", "sample.mp4")

INSTALLED = os.environ.get("FRAMEBRIDGE_TEST_INSTALLED") == "1"
if not INSTALLED:
    # The package from this tree, whether or not it is installed.
    sys.path.insert(0, os.path.dirname(HERE))
import framebridge  # noqa: E402

# The folder holding the package under test, for the interpreters the tests
# start (their PYTHONPATH).
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(framebridge.__file__)))


def fixture(name):
    return SAMPLE if name == "sample.mp4" else os.path.join(FIXTURES, name)


def _need(program):
    if shutil.which(program) is None:
        pytest.skip(f"the {program} program is not installed")


def cli_framemd5(input_options, path, output_options=()):
    """md5 of each frame the CLI writes for the first video stream, in
    presentation order, with the given options before and after the input."""
    _need("ffmpeg")
    command = (["ffmpeg", "-v", "error", *input_options, "-i", path, "-map", "0:v:0",
                "-fps_mode", "passthrough", *output_options, "-f", "framemd5", "-"])
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return [line.rsplit(",", 1)[1].strip() for line in done.stdout.splitlines()
            if line and not line.startswith("#")]


@functools.lru_cache(maxsize=None)
def framemd5(path, pix_fmt=None):
    """md5 of each frame the CLI decodes, in presentation order."""
    return cli_framemd5(["-threads", "1"], path, ["-pix_fmt", pix_fmt] if pix_fmt else [])


@functools.lru_cache(maxsize=None)
def ffprobe(path, section, entries):
    """One ffprobe section ("streams", "frames", "packets") of the first video stream."""
    _need("ffprobe")
    what = {"streams": "stream", "frames": "frame", "packets": "packet"}[section]
    command = ["ffprobe", "-v", "error", "-select_streams", "v:0", "-threads", "1",
               "-show_entries", f"{what}={entries}", "-of", "json"]
    if section == "frames":
        command.append("-show_frames")
    if section == "packets":
        command.append("-show_packets")
    done = subprocess.run(command + [path], capture_output=True, text=True, check=True)
    return json.loads(done.stdout).get(section, [])


# Whether CUDA decoding can be set up here: true where the tests run with the
# CUDA driver stand-in on the library path (ctest does so), false on a
# machine without a driver.
@functools.lru_cache(maxsize=None)
def cuda_available():
    import framebridge
    return framebridge.cuda_supported("h264", 0)


@pytest.fixture
def cuda():
    if not cuda_available():
        pytest.skip("no CUDA driver here (ctest runs this with the stand-in on LD_LIBRARY_PATH)")


def pytest_configure(config):
    config.addinivalue_line("markers", "torch: needs PyTorch (scripts/test-wheel.sh runs these "
                                       "in its torch venv)")


def need_torch():
    """The torch module; the test skips where it is not installed, except in
    the run that is there for it (FRAMEBRIDGE_NEED_TORCH=1), where that fails."""
    if os.environ.get("FRAMEBRIDGE_NEED_TORCH") == "1":
        import torch
        return torch
    return pytest.importorskip("torch")


def package_without_library(tmp_path):
    """A PYTHONPATH folder whose framebridge package has no library inside, so
    that the loader goes on to its other places."""
    if not INSTALLED:
        return PACKAGE_PARENT
    copy = os.path.join(str(tmp_path), "site")
    shutil.copytree(os.path.join(PACKAGE_PARENT, "framebridge"), os.path.join(copy, "framebridge"),
                    ignore=shutil.ignore_patterns("*.so", "*.dll"))
    return copy
