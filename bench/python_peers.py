"""The peer jobs of bench/python_bench.py's `peers` command: the Python
package against the decoders from PyPI that users compare first
(torchcodec, PyAV, OpenCV's headless wheel, decord), each job a function
run in a child process of the benchmark's venv (bench/peers_venv.sh).

Every job returns the number of frames it delivered as 8-bit RGB arrays or
tensors, in the form each library hands out: NumPy arrays (the package,
PyAV, OpenCV after cvtColor), torch tensors (torchcodec, NHWC), decord's
NDArray turned into NumPy (asnumpy(), as users of its native bridge do).
`threads` is 1 for one decoding thread, None for the library's default."""
import os

import numpy as np


def evenly_spaced(count, n=8):
    return [int(i) for i in np.linspace(0, count - 1, n).round()]


# -- framebridge ---------------------------------------------------------------
def fb_open(path, threads):
    import framebridge
    return framebridge.VideoDecoder(path, threads=0 if threads is None else threads)


def fb_all(path, threads, _):
    with fb_open(path, threads) as video:
        out = np.empty(video.frame_shape, np.uint8)
        return sum(1 for _ in video.frames(out=out))


def fb_each(path, threads, indices):
    with fb_open(path, threads) as video:
        return sum(1 for i in indices if video[i] is not None)


def fb_batch(path, threads, indices):
    with fb_open(path, threads) as video:
        return len(video.get_frames_at(indices))


def fb_clips(paths, threads, _):
    frames = 0
    for path in paths:
        with fb_open(path, threads) as video:
            frames += len(video.get_frames_at(evenly_spaced(len(video))))
    return frames


# -- torchcodec ----------------------------------------------------------------
def tc_open(path, threads):
    from torchcodec.decoders import VideoDecoder
    # Its default is one FFmpeg thread already; NHWC is the arrays' layout.
    return VideoDecoder(path, dimension_order="NHWC", seek_mode="exact",
                        **({} if threads is None else {"num_ffmpeg_threads": threads}))


def tc_all(path, threads, _):
    decoder = tc_open(path, threads)
    count, frames = len(decoder), 0
    for start in range(0, count, 30):   # a second's batch at a time: all 300 would be 1.8 GB
        frames += len(decoder.get_frames_in_range(start, min(count, start + 30)).data)
    return frames


def tc_each(path, threads, indices):
    decoder = tc_open(path, threads)
    return sum(1 for i in indices if decoder[i] is not None)


def tc_batch(path, threads, indices):
    return len(tc_open(path, threads).get_frames_at(indices).data)


def tc_clips(paths, threads, _):
    frames = 0
    for path in paths:
        decoder = tc_open(path, threads)
        frames += len(decoder.get_frames_at(evenly_spaced(len(decoder))).data)
    return frames


# -- PyAV ------------------------------------------------------------------------
def _av_stream(container, threads):
    stream = container.streams.video[0]
    if threads is not None:
        stream.codec_context.thread_count = threads
    return stream


def av_all(path, threads, _):
    import av
    with av.open(path) as container:
        stream = _av_stream(container, threads)
        return sum(1 for frame in container.decode(stream)
                   if frame.to_ndarray(format="rgb24") is not None)


def _av_frames_at(container, stream, indices):
    """The usual correct way: seek to the keyframe at or before the frame's
    time, decode until the frame with that pts (exact on constant-rate clips)."""
    rate, base = stream.average_rate, stream.time_base
    start = stream.start_time or 0
    frames = 0
    for index in indices:
        target = start + round(index / rate / base)
        container.seek(target, stream=stream, backward=True, any_frame=False)
        for frame in container.decode(stream):
            if frame.pts is not None and frame.pts >= target:
                frame.to_ndarray(format="rgb24")
                frames += 1
                break
    return frames


def av_each(path, threads, indices):
    import av
    with av.open(path) as container:
        return _av_frames_at(container, _av_stream(container, threads), indices)


def av_batch(path, threads, indices):
    # No batch call: the indices in ascending order, so each seek goes forward.
    import av
    with av.open(path) as container:
        return _av_frames_at(container, _av_stream(container, threads), sorted(indices))


def av_clips(paths, threads, _):
    import av
    frames = 0
    for path in paths:
        with av.open(path) as container:
            stream = _av_stream(container, threads)
            frames += _av_frames_at(container, stream, evenly_spaced(stream.frames))
    return frames


# -- OpenCV ----------------------------------------------------------------------
def _cv(path, threads):
    import cv2
    parameters = [] if threads is None else [cv2.CAP_PROP_N_THREADS, threads]
    if threads is not None:
        cv2.setNumThreads(threads)   # cvtColor's pool too
    return cv2, cv2.VideoCapture(path, cv2.CAP_FFMPEG, parameters)


def cv_all(path, threads, _):
    cv2, capture = _cv(path, threads)
    frames = 0
    while True:
        ok, bgr = capture.read()
        if not ok:
            break
        cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB)
        frames += 1
    capture.release()
    return frames


def _cv_frames_at(cv2, capture, indices):
    frames = 0
    for index in indices:
        capture.set(cv2.CAP_PROP_POS_FRAMES, index)
        ok, bgr = capture.read()
        if ok:
            cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB)
            frames += 1
    return frames


def cv_each(path, threads, indices):
    cv2, capture = _cv(path, threads)
    frames = _cv_frames_at(cv2, capture, indices)
    capture.release()
    return frames


def cv_batch(path, threads, indices):
    cv2, capture = _cv(path, threads)   # no batch call: ascending order
    frames = _cv_frames_at(cv2, capture, sorted(indices))
    capture.release()
    return frames


def cv_clips(paths, threads, _):
    frames = 0
    for path in paths:
        cv2, capture = _cv(path, threads)
        count = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
        frames += _cv_frames_at(cv2, capture, evenly_spaced(count))
        capture.release()
    return frames


# -- decord ----------------------------------------------------------------------
def _dc(path, threads):
    import decord
    return decord.VideoReader(path, ctx=decord.cpu(0), num_threads=0 if threads is None else threads)


def dc_all(path, threads, _):
    reader = _dc(path, threads)
    count, frames = len(reader), 0
    for start in range(0, count, 30):
        frames += len(reader.get_batch(list(range(start, min(count, start + 30)))).asnumpy())
    return frames


def dc_each(path, threads, indices):
    reader = _dc(path, threads)
    return sum(1 for i in indices if reader[i].asnumpy() is not None)


def dc_batch(path, threads, indices):
    return len(_dc(path, threads).get_batch(indices).asnumpy())


def dc_clips(paths, threads, _):
    frames = 0
    for path in paths:
        reader = _dc(path, threads)
        frames += len(reader.get_batch(evenly_spaced(len(reader))).asnumpy())
    return frames


PEERS = {"framebridge": "fb", "torchcodec": "tc", "PyAV": "av", "OpenCV": "cv", "decord": "dc"}
JOBS = {name: function for name, function in globals().items()
        if callable(function) and name[:3] in ("fb_", "tc_", "av_", "cv_", "dc_")
        and name.split("_", 1)[1] in ("all", "each", "batch", "clips")}


def imports(prefix):
    """What a job's process imports before the clock starts."""
    if prefix == "fb":
        import framebridge._capi
        framebridge._capi.library()
    elif prefix == "tc":
        import torchcodec.decoders  # noqa: F401
    elif prefix == "av":
        import av  # noqa: F401
    elif prefix == "cv":
        import cv2  # noqa: F401
    else:
        import decord  # noqa: F401
    os.environ.setdefault("NUMPY_MADVISE_HUGEPAGE", "0")
