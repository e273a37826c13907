"""One VideoDecoder shared: by threads (calls wait for each other, close and
interrupt at any moment), by forked workers (each reopens its source) and by
spawned workers (decoders travel pickled)."""
import hashlib
import multiprocessing
import os
import pickle
import random
import subprocess
import sys
import threading

import pytest

import framebridge
from conftest import HERE, PACKAGE_PARENT, fixture, framemd5

CLIP = "h264_bframes.mkv"   # 50 frames with B-frames
DATASET_CLIPS = ["h264_bframes.mkv", "sample.mp4", "h264_keyint5.ts"]


def md5(array):
    return hashlib.md5(array).hexdigest()


def isolated(scenario):
    """Runs a scenario of this module in its own interpreter, so a crash
    fails the test instead of ending the test run."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE, PACKAGE_PARENT]))
    done = subprocess.run([sys.executable, "-c", f"import test_sharing; test_sharing.{scenario}()"],
                          capture_output=True, text=True, env=env, timeout=240, cwd=HERE)
    assert done.returncode == 0, (done.returncode, done.stdout[-1500:], done.stderr[-3000:])


def run_threads(*targets):
    failures = []

    def guarded(target):
        try:
            target()
        except BaseException as error:   # reported by the main thread
            failures.append(error)
    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads), "a thread is stuck"
    if failures:
        raise failures[0]


# -- threads -------------------------------------------------------------

def threads_hammering_one_decoder():
    expected = framemd5(fixture(CLIP))
    video = framebridge.VideoDecoder(fixture(CLIP), format="yuv420p")

    def hammer(seed):
        rng = random.Random(seed)
        for _ in range(30):
            pick = rng.randrange(len(expected))
            kind = rng.randrange(3)
            if kind == 0:
                assert md5(video[pick].data) == expected[pick], pick
            elif kind == 1:
                picks = [rng.randrange(len(expected)) for _ in range(3)]
                batch = video.get_frames_at(picks)
                assert [md5(d) for d in batch.data] == [expected[i] for i in picks], picks
            else:
                frame = video.next_frame()
                assert frame is None or frame.index is None or md5(frame.data) == expected[frame.index]
    run_threads(*(lambda s=s: hammer(s) for s in range(4)))
    video.close()


def close_while_another_thread_decodes():
    expected = framemd5(fixture(CLIP))
    for round in range(20):
        video = framebridge.VideoDecoder(fixture(CLIP), format="yuv420p")
        started = threading.Event()

        def decode():
            try:
                for frame in video:
                    started.set()
                    assert md5(frame.data) == expected[frame.index]
            except (framebridge.ClosedError, framebridge.DeadlineError):
                pass   # closed between two frames / interrupted by close()
            finally:
                started.set()

        def close():
            started.wait(10)
            video.close()
        run_threads(decode, close)
        with pytest.raises(framebridge.ClosedError, match="closed"):
            video[0]


def interrupt_racing_close():
    expected = framemd5(fixture(CLIP))
    data = open(fixture(CLIP), "rb").read()
    for round in range(200):
        rng = random.Random(round)
        video = framebridge.VideoDecoder(data, format="yuv420p")
        reader = framebridge.Reader(fixture(CLIP))
        go = threading.Barrier(3)

        def decode():
            go.wait()
            try:
                pick = rng.randrange(len(expected))
                assert md5(video[pick].data) == expected[pick]
                reader.read_packet()
            except (framebridge.DeadlineError, framebridge.ClosedError):
                pass

        def interrupt():
            go.wait()
            for _ in range(3):
                video.interrupt()
                reader.interrupt()

        def close():
            go.wait()
            video.close()
            reader.close()
        run_threads(decode, interrupt, close)
        video.interrupt()   # harmless once closed
        reader.interrupt()


def close_while_a_read_stalls():
    """A reader with no deadline blocked on a server that stops sending:
    close() from another thread stops the read and returns."""
    import http.server
    import time
    data = open(fixture("sample.mp4"), "rb").read()
    release = threading.Event()

    class Stalling(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            release.wait(30)

        def log_message(self, *args):
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stalling)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/sample.mp4"
        reader = framebridge.Reader(url, timeout_ms=0)
        stalled = threading.Event()
        ended = []

        def read():
            try:
                while reader.read_packet() is not None:
                    pass
                ended.append("end")
            except (framebridge.DeadlineError, framebridge.ClosedError) as error:
                ended.append(type(error).__name__)
            finally:
                stalled.set()

        thread = threading.Thread(target=read)
        thread.start()
        time.sleep(0.5)   # the read is waiting for bytes that do not come
        assert not stalled.is_set(), ended
        started = time.monotonic()
        reader.close()
        took = time.monotonic() - started
        thread.join(10)
        assert not thread.is_alive() and ended in (["DeadlineError"], ["ClosedError"]), ended
        assert took < 5, took
    finally:
        release.set()
        server.shutdown()


def test_close_stops_a_read_that_stalls_and_returns():
    isolated("close_while_a_read_stalls")


def test_threads_hammering_one_decoder_get_the_right_frames():
    isolated("threads_hammering_one_decoder")


def test_close_while_another_thread_decodes_stops_it_and_then_closes():
    isolated("close_while_another_thread_decodes")


def test_interrupt_racing_close_is_safe():
    isolated("interrupt_racing_close")


# -- processes ------------------------------------------------------------

class Dataset:
    """A loader's dataset in the common shape: decoders opened in __init__."""

    def __init__(self):
        self.decoders = [framebridge.VideoDecoder(fixture(name), format="yuv420p")
                         for name in DATASET_CLIPS[:2]]
        with open(fixture(DATASET_CLIPS[2]), "rb") as f:   # a memory source too
            self.decoders.append(framebridge.VideoDecoder(f.read(), format="yuv420p"))
        self.items = [(clip, i) for clip, video in enumerate(self.decoders)
                      for i in range(len(video))]
        random.Random(3).shuffle(self.items)

    def __getitem__(self, k):
        clip, index = self.items[k]
        return clip, index, md5(self.decoders[clip][index].data)


def expected_items(dataset):
    expected = [framemd5(fixture(name)) for name in DATASET_CLIPS]
    return [(clip, index, expected[clip][index]) for clip, index in dataset.items]


_dataset = None


def _use(dataset):
    global _dataset
    _dataset = dataset


def _item(k):
    return _dataset[k]


def _next_frames(count):
    return [(f.index, md5(f.data)) for f in (_dataset.decoders[0].next_frame()
                                            for _ in range(count))]


def test_decoders_opened_before_fork_give_every_item_right_in_four_workers():
    dataset = Dataset()
    _use(dataset)
    single = [dataset[k] for k in range(len(dataset.items))]
    assert single == expected_items(dataset)
    with multiprocessing.get_context("fork").Pool(4) as pool:
        assert pool.map_async(_item, range(len(dataset.items)), chunksize=3).get(120) == single
    dataset.decoders[0].get_frame_at(9)
    with multiprocessing.get_context("fork").Pool(1) as pool:
        # A child's next frame follows the last one the parent delivered.
        expected = framemd5(fixture(DATASET_CLIPS[0]))
        assert pool.apply_async(_next_frames, (3,)).get(60) == \
            [(i, expected[i]) for i in (10, 11, 12)]
    # The parent's decoders are untouched by what the workers did.
    assert [dataset[k] for k in range(0, len(dataset.items), 7)] == single[::7]


def test_pickled_decoders_give_every_item_right_in_spawned_workers():
    dataset = Dataset()
    single = [dataset[k] for k in range(0, len(dataset.items), 5)]
    with multiprocessing.get_context("spawn").Pool(2, initializer=_use,
                                                   initargs=(dataset,)) as pool:
        assert pool.map(_item, range(0, len(dataset.items), 5)) == single


def test_a_pickled_decoder_reopens_its_source_with_its_arguments():
    path = fixture(CLIP)
    expected = framemd5(path)
    with open(path, "rb") as f:
        data = f.read()
    for source in (path, data):
        with framebridge.VideoDecoder(source, format="yuv420p", size=(88, 72),
                                      seek_mode="approximate") as video:
            copy = pickle.loads(pickle.dumps(video))
        with copy:
            assert copy.frame_shape == video.frame_shape and copy.seek_mode == "approximate"
            assert md5(copy[7].data) == md5(framebridge.VideoDecoder(source, format="yuv420p",
                                                                   size=(88, 72))[7].data)
    with framebridge.VideoDecoder(data, format="yuv420p") as video:
        copy = pickle.loads(pickle.dumps(video))
        assert [md5(f.data) for f in copy] == expected
    with pytest.raises(framebridge.ClosedError):
        pickle.dumps(video)


_reader = None


def _child_reads():
    try:
        _reader.read_packet()
    except framebridge.ClosedError as error:
        return str(error)
    return "read"


def test_a_reader_opened_before_fork_refuses_in_the_child():
    global _reader
    _reader = framebridge.Reader(fixture(CLIP))
    with multiprocessing.get_context("fork").Pool(1) as pool:
        answer = pool.apply_async(_child_reads, ()).get(60)
    assert "another process" in answer
    assert _reader.read_packet() is not None   # the parent's reader goes on
    _reader.close()
