"""Each failure's exception: the package's class, the built-in class Python
code catches for the same condition, and a message that names the source
and, where FFmpeg said why, what it said."""
import http.server
import os
import socket
import threading

import pytest

import framebridge
from conftest import FIXTURES, fixture


class _Server:
    """An HTTP server on loopback answering every request with `status`, or
    (status None) accepting and never answering."""

    def __init__(self, status):
        self.status = status
        if status is None:
            self.socket = socket.socket()
            self.socket.bind(("127.0.0.1", 0))
            self.socket.listen(4)
            self.port = self.socket.getsockname()[1]
            return

        class Answer(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                handler.send_response(status)
                handler.send_header("WWW-Authenticate", 'Basic realm="cam"')
                handler.send_header("Content-Length", "0")
                handler.end_headers()

            def log_message(handler, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        if self.status is None:
            self.socket.close()
        else:
            self.server.shutdown()
            self.server.server_close()


@pytest.fixture
def server(request):
    running = _Server(request.param)
    yield running
    running.close()


def _closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _url(port, user=""):
    return f"http://{user}127.0.0.1:{port}/clip.mp4"


LOCAL_CASES = [
    # name, source, keyword arguments, package class, built-in class, texts in the message
    ("missing file", os.path.join(FIXTURES, "nope.mp4"), {}, framebridge.NotFound,
     FileNotFoundError, [os.path.join(FIXTURES, "nope.mp4"), "not found"]),
    ("a directory", FIXTURES, {}, framebridge.NotAFile, framebridge.OpenError,
     [FIXTURES, "directory"]),
    ("no such device", fixture("sample.mp4"), {"device": "cuda:7"}, framebridge.DeviceUnavailable,
     framebridge.OpenError, ["sample.mp4", "device", "FFmpeg said", "HW device"]),
    ("an option nobody takes", fixture("sample.mp4"), {"options": {"no_such_option": "1"}},
     framebridge.UnknownOption, ValueError, ["sample.mp4", "no_such_option"]),
    ("a bad option value", fixture("sample.mp4"), {"options": {"timeout_ms": "soon"}},
     framebridge.BadArgument, ValueError, ["sample.mp4", "timeout_ms"]),
]


@pytest.mark.parametrize("case", LOCAL_CASES, ids=[c[0] for c in LOCAL_CASES])
def test_a_local_failure_is_the_exception_python_code_catches(case):
    name, source, kwargs, cls, builtin, texts = case
    with pytest.raises(builtin) as caught:
        framebridge.VideoDecoder(source, **kwargs)
    assert isinstance(caught.value, cls)
    for text in texts:
        assert text in str(caught.value)


def test_a_missing_file_is_an_oserror_with_its_own_text():
    with pytest.raises(OSError) as caught:
        framebridge.VideoDecoder(os.path.join(FIXTURES, "nope.mp4"))
    assert str(caught.value).startswith("opening " + os.path.join(FIXTURES, "nope.mp4"))


def test_a_refused_connection_is_a_connection_error_saying_what_ffmpeg_said():
    port = _closed_port()
    with pytest.raises(ConnectionError) as caught:
        framebridge.VideoDecoder(_url(port, "user:s3cret@"))
    error = caught.value
    assert isinstance(error, framebridge.Unreachable)
    message = str(error)
    assert _url(port, "***@") in message
    assert "Connection refused" in message and "FFmpeg said" in message
    assert any("Connection refused" in line for line in error.ffmpeg_messages)
    assert "s3cret" not in message


@pytest.mark.parametrize("server", [401], indirect=True)
def test_a_refused_login_is_a_permission_error(server):
    # (The Reader's plain open keeps its one open code; with options it tells.)
    for open_it, kwargs in ((framebridge.VideoDecoder, {}), (framebridge.Reader, {"options": {}})):
        with pytest.raises(PermissionError) as caught:
            open_it(_url(server.port, "viewer:wrong@"), **kwargs)
        assert isinstance(caught.value, framebridge.Unauthorized)
        assert _url(server.port, "***@") in str(caught.value)
        assert "wrong" not in str(caught.value)


@pytest.mark.parametrize("server", [404], indirect=True)
def test_a_404_is_a_file_not_found_error(server):
    with pytest.raises(FileNotFoundError) as caught:
        framebridge.VideoDecoder(_url(server.port))
    assert isinstance(caught.value, framebridge.NotFound)
    assert _url(server.port) in str(caught.value)


@pytest.mark.parametrize("server", [None], indirect=True)
def test_a_deadline_is_a_timeout_error(server):
    for open_it, kwargs in ((framebridge.VideoDecoder, {"options": {"timeout_ms": "300"}}),
                            (framebridge.Reader, {"timeout_ms": 300, "options": {}})):
        with pytest.raises(TimeoutError) as caught:
            open_it(_url(server.port), **kwargs)
        assert isinstance(caught.value, framebridge.DeadlineError)
        assert isinstance(caught.value, framebridge.OpenError) or open_it is framebridge.VideoDecoder
        assert _url(server.port) in str(caught.value)


def test_errors_after_the_open_name_the_source_and_the_valid_range():
    path = fixture("h264_keyint5.ts")   # 0…49, frames shown from 1.48 s
    with framebridge.VideoDecoder(path) as video:
        count = len(video)
        for action, texts in (
                (lambda: video[count], [f"frame {count} out of range 0…{count - 1}"]),
                (lambda: video.get_frames_at([0, -count - 1]),
                 [f"frame {-count - 1} out of range 0…{count - 1}"]),
                (lambda: video.get_frame_played_at(0.5), ["time 0.5 s outside 1.48 …"])):
            with pytest.raises(IndexError) as caught:
                action()
            assert str(caught.value).startswith(path + ": ")
            for text in texts:
                assert text in str(caught.value)
    with framebridge.Reader(path) as reader:
        with pytest.raises(framebridge.Error) as caught:
            reader.seek(-5)
        assert path in str(caught.value)


def test_exceptions_survive_pickling_with_their_facts():
    import pickle
    with pytest.raises(framebridge.NotFound) as caught:
        framebridge.VideoDecoder(os.path.join(FIXTURES, "nope.mp4"))
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is framebridge.NotFound and str(copy) == str(caught.value)
    assert (copy.family, copy.code, copy.text) == ("video", caught.value.code, caught.value.text)
