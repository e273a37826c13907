"""The library's and FFmpeg's lines in `logging`: captured at their mapped
levels, silent without a configuration, never deadlocking a thread that holds
or waits for the GIL, and gone before the interpreter shuts down."""
import logging
import os
import subprocess
import sys

import pytest

import framebridge
from conftest import PACKAGE_PARENT, fixture


def _run(script, timeout=120):
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    return subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          timeout=timeout)


def test_lines_reach_the_framebridge_logger_at_their_level(caplog):
    with caplog.at_level(logging.DEBUG, logger="framebridge"):
        with pytest.raises(framebridge.UnknownOption):
            framebridge.VideoDecoder(fixture("sample.mp4"), options={"no_such_option": "1"})
    records = [r for r in caplog.records if "no_such_option" in r.getMessage()]
    assert records and records[0].name == "framebridge"
    assert records[0].levelno == logging.ERROR and records[0].ffmpeg_level == 16


def test_credentials_are_masked_in_the_logged_lines(caplog):
    with caplog.at_level(logging.DEBUG, logger="framebridge"):
        with pytest.raises(framebridge.Unreachable):
            framebridge.VideoDecoder("http://viewer:s3cret@127.0.0.1:1/clip.mp4")
    text = "\n".join(r.getMessage() for r in caplog.records)
    assert "127.0.0.1" in text and "s3cret" not in text and "viewer" not in text


def test_nothing_reaches_standard_error_without_a_logging_configuration():
    done = _run("import framebridge\n"
                "try:\n    framebridge.VideoDecoder('http://127.0.0.1:1/x.mp4')\n"
                "except framebridge.Unreachable as e:\n    print('raised')\n")
    assert done.returncode == 0 and done.stdout == "raised\n"
    assert done.stderr == ""


def test_a_configured_logging_shows_the_lines():
    done = _run("import logging, framebridge\n"
                "logging.basicConfig(format='%(name)s %(levelname)s %(message)s')\n"
                "try:\n    framebridge.VideoDecoder('http://127.0.0.1:1/x.mp4')\n"
                "except framebridge.Unreachable:\n    pass\n")
    assert done.returncode == 0
    assert "framebridge ERROR" in done.stderr and "Connection refused" in done.stderr


LEVEL_CASES = [("quiet", -8), ("error", 16), ("WARNING", 24), (logging.INFO, 32),
               (logging.DEBUG, 48), ("trace", 56), (logging.CRITICAL, 8), (5, 56)]


@pytest.mark.parametrize("level,expected", LEVEL_CASES, ids=[str(c[0]) for c in LEVEL_CASES])
def test_log_levels_map_to_ffmpegs(level, expected):
    from framebridge import _logging
    assert _logging.ffmpeg_level(level) == expected


def test_a_bad_log_level_is_refused():
    with pytest.raises(ValueError):
        framebridge.set_ffmpeg_log_level("loud")
    with pytest.raises(TypeError):
        framebridge.set_ffmpeg_log_level(2.5)


def test_the_ffmpeg_level_decides_which_lines_are_produced():
    # In its own interpreter: the level is the process's.
    done = _run(f"""
import logging, framebridge
seen = []
class Keep(logging.Handler):
    def emit(self, record):
        seen.append(record.levelno)
logging.getLogger("framebridge").addHandler(Keep())
logging.getLogger("framebridge").setLevel(logging.DEBUG)
def decode():
    with framebridge.VideoDecoder({fixture("h264_bframes.mp4")!r}) as video:
        video[10]
framebridge.set_ffmpeg_log_level("quiet")
decode()
quiet = len(seen)
framebridge.set_ffmpeg_log_level(logging.DEBUG)
decode()
print(quiet, len(seen) - quiet, logging.DEBUG in seen)
""")
    assert done.returncode == 0, done.stderr
    quiet, debug, has_debug = done.stdout.split()
    assert quiet == "0" and int(debug) > 0 and has_debug == "True"
    assert done.stderr == ""


def test_lines_from_decoding_threads_never_deadlock_the_gil():
    # Debug level makes FFmpeg's frame threads log while Python threads decode,
    # one spins in pure Python holding the GIL as long as it may, and a handler
    # that itself waits on a lock the spinning thread takes.
    done = _run(f"""
import logging, threading, time, framebridge
lock = threading.Lock()
count = [0]
class Slow(logging.Handler):
    def emit(self, record):
        with lock:
            count[0] += 1
logging.getLogger("framebridge").addHandler(Slow())
logging.getLogger("framebridge").setLevel(logging.DEBUG)
framebridge.set_ffmpeg_log_level("debug")
stop = time.monotonic() + 3
def decode():
    while time.monotonic() < stop:
        with framebridge.VideoDecoder({fixture("h264_bframes.mp4")!r}, threads=4) as video:
            for frame in video:
                pass
def spin():
    while time.monotonic() < stop:
        with lock:
            sum(range(20000))
threads = [threading.Thread(target=decode) for _ in range(3)] + [threading.Thread(target=spin)]
for t in threads: t.start()
for t in threads: t.join(60)
print(all(not t.is_alive() for t in threads), count[0] > 0)
""", timeout=90)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True", "True"]


def test_no_line_reaches_python_after_the_interpreter_starts_shutting_down():
    # Daemon threads still decoding at exit, logging at debug level: the exit
    # takes the callback away first, and the process ends cleanly.
    done = _run(f"""
import logging, threading, framebridge
logging.getLogger("framebridge").addHandler(logging.StreamHandler())
logging.getLogger("framebridge").setLevel(logging.DEBUG)
framebridge.set_ffmpeg_log_level("debug")
started = threading.Barrier(5)
def decode():
    video = framebridge.VideoDecoder({fixture("h264_bframes.mp4")!r}, threads=4)
    started.wait()
    while True:
        for frame in video:
            pass
for _ in range(4):
    threading.Thread(target=decode, daemon=True).start()
started.wait()
print("exiting")
""", timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout == "exiting\n"
    assert "Fatal Python error" not in done.stderr and "Exception ignored" not in done.stderr
