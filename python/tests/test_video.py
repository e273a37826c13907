"""VideoDecoder against the CLI's framemd5, ffprobe and the C API's own output."""
import hashlib
import os
import random
import tracemalloc
from fractions import Fraction

import numpy as np
import pytest

import framebridge
from framebridge import _capi
from conftest import FIXTURES, ffprobe, fixture, framemd5, need_torch
from test_lowlevel import decode_all

# Containers with times, raw Annex B without them, B-frames, MPEG-4 Part 2,
# full-range MJPEG, a stream that starts late, open-GOP HEVC.
CLIPS = ["sample.mp4", "h264_bframes.mp4", "h264_bframes.mkv", "h264_keyint5.ts",
         "mpeg4_bframes.avi", "mjpeg_full420.avi", "hevc_bframes.hevc", "h264_editlist.mp4",
         "hevc_opengop.mkv", "h264_vfr.mkv"]
VFR = "h264_vfr.mkv"


def md5(array):
    return hashlib.md5(array).hexdigest()


def frame_times(name):
    """ffprobe's presentation time of each frame, in presentation order."""
    frames = ffprobe(fixture(name), "frames", "best_effort_timestamp_time")
    return sorted(float(f["best_effort_timestamp_time"]) for f in frames
                  if "best_effort_timestamp_time" in f)


@pytest.mark.parametrize("name", CLIPS)
def test_every_frame_equals_the_cli_and_indices_equal_iteration(name):
    expected = framemd5(fixture(name))
    with framebridge.VideoDecoder(fixture(name), format="yuv420p") as video:
        assert len(video) == len(expected)
        sequential = [md5(f.data) for f in video]
        assert sequential == expected
        rng = random.Random(name)
        picks = [rng.randrange(len(expected)) for _ in range(30)]
        assert [md5(video[i].data) for i in picks] == [expected[i] for i in picks]
        batch = video.get_frames_at(picks)
        assert batch.data.shape == (30,) + video.frame_shape and batch.data.flags.c_contiguous
        assert [md5(d) for d in batch.data] == [expected[i] for i in picks]
        assert list(batch.indices) == picks
        assert md5(video[-1].data) == expected[-1]
        assert md5(video[-len(expected)].data) == expected[0]
        assert [md5(d) for d in video[1:len(expected):4].data] == expected[1::4]


@pytest.mark.parametrize("name", ["sample.mp4", "h264_bframes.mkv", "mpeg4_bframes.avi"])
def test_rgb_frames_equal_the_c_api_decode_and_deliver(name):
    expected, infos = decode_all(fixture(name), "rgb24")
    with framebridge.VideoDecoder(fixture(name)) as video:
        frames = list(video)
    assert [md5(f.data) for f in frames] == expected
    assert frames[0].data.shape == (infos[0].height, infos[0].width, 3)
    base = video.stream_info.time_base
    assert [f.pts_seconds for f in frames] == [None if i.pts is None else float(i.pts * base)
                                               for i in infos]
    assert [f.key_frame for f in frames] == [i.key_frame for i in infos]
    assert [f.picture_type for f in frames] == [i.picture_type for i in infos]
    assert [f.index for f in frames] == list(range(len(frames)))


def test_frames_by_time_are_the_frames_ffprobe_shows_then():
    times = frame_times(VFR)
    rng = random.Random(5)
    asked = [rng.uniform(times[0], times[-1]) for _ in range(20)] + [times[0], times[-1]]
    with framebridge.VideoDecoder(fixture(VFR), format="yuv420p") as video:
        all_frames = [md5(f.data) for f in video]
        batch = video.get_frames_played_at(asked)
        shown = [max(i for i, t in enumerate(times) if t <= s + 1e-9) for s in asked]
        assert list(batch.pts_seconds) == pytest.approx([times[i] for i in shown], abs=1e-6)
        assert [md5(d) for d in batch.data] == [all_frames[i] for i in shown]
        frame = video.get_frame_played_at(asked[0])
        assert frame.pts_seconds == pytest.approx(times[shown[0]], abs=1e-6)
        for outside in (times[0] - 0.5, times[-1] + 10):
            with pytest.raises(framebridge.OutOfRange):
                video.get_frame_played_at(outside)


def _fraction(text):
    num, den = (int(v) for v in text.replace(":", "/").split("/"))
    return Fraction(num, den) if den else None


METADATA_CLIPS = ["sample.mp4", "h264_bframes.mkv", "h264_keyint5.ts", "mjpeg_full420.avi",
                  "h264_rotate90.mp4", "h264_sar12_11.mkv", "h264_bt709.h264", "hevc_10bit.mp4",
                  "mpeg4_bframes.avi", VFR]


@pytest.mark.parametrize("name", sorted(set(METADATA_CLIPS)))
def test_metadata_equals_ffprobe(name):
    path = fixture(name)
    s = ffprobe(path, "streams", "codec_name,width,height,avg_frame_rate,r_frame_rate,start_time,"
                "duration,sample_aspect_ratio,color_range,color_space,bits_per_raw_sample,"
                ":stream_side_data=rotation")[0]
    with framebridge.VideoDecoder(path) as video:
        m = video.metadata
    assert (m.codec, m.width, m.height) == (s["codec_name"], s["width"], s["height"])
    rate = _fraction(s["avg_frame_rate"]) or _fraction(s["r_frame_rate"])
    assert m.fps == rate
    assert m.num_frames == len(framemd5(path))
    if "start_time" in s:
        assert m.start_seconds == pytest.approx(float(s["start_time"]), abs=1e-3)
    else:
        assert m.start_seconds is None
    if "duration" in s:
        assert m.duration_seconds == pytest.approx(float(s["duration"]), abs=1e-3)
    rotation = next((d["rotation"] for d in s.get("side_data_list", []) if "rotation" in d), 0)
    assert m.rotation == (-rotation) % 360   # ffprobe's angle is counter-clockwise
    assert m.sample_aspect_ratio == (_fraction(s.get("sample_aspect_ratio", "1:1")) or 1)
    assert m.color_range == {"tv": "limited", "pc": "full"}.get(s.get("color_range"))
    assert m.color_space == (s.get("color_space") if s.get("color_space") != "unknown" else None)
    if "bits_per_raw_sample" in s:
        assert m.bit_depth == int(s["bits_per_raw_sample"])
    assert m.seekable is True
    with pytest.raises(Exception):
        m.width = 1   # frozen


def test_approximate_mode_equals_exact_mode_on_a_constant_rate_clip():
    name = "h264_bframes.mp4"
    expected = framemd5(fixture(name))
    with framebridge.VideoDecoder(fixture(name), seek_mode="approximate",
                                  format="yuv420p") as video:
        assert len(video) == len(expected)
        picks = random.Random(3).sample(range(len(expected)), 12)
        assert [md5(video[i].data) for i in picks] == [expected[i] for i in picks]


def test_out_allocates_nothing_per_frame():
    with framebridge.VideoDecoder(fixture("sample.mp4")) as video:
        out = np.empty(video.frame_shape, np.uint8)
        for frame in video.frames(out=out):   # warm-up: caches, converter
            assert frame.data is out
        tracemalloc.start()
        try:
            start, _ = tracemalloc.get_traced_memory()
            count = 0
            while count < 300:
                for frame in video.frames(out=out):
                    count += 1
            end, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
    assert count >= 300
    # One frame is 675 KiB: a copy per frame would show in the peak at once.
    assert end - start < 16 * 1024
    assert peak - start < 64 * 1024


def test_out_arrays_are_checked_and_filled_in_place():
    with framebridge.VideoDecoder(fixture("h264_bframes.mp4"), format="gray",
                                  size=(88, 72)) as video:
        assert video.frame_shape == (72, 88)
        out = np.zeros((72, 88), np.uint8)
        assert video.get_frame_at(3, out=out).data is out and out.any()
        batch_out = np.zeros((2, 72, 88), np.uint8)
        assert video.get_frames_at([1, 0], out=batch_out).data is batch_out
        assert np.array_equal(batch_out[1], video[0].data)
        for bad, error in [(np.zeros((72, 88), np.float32), "dtype"),
                           (np.zeros((72, 89), np.uint8), "shape"),
                           (np.zeros((72, 176), np.uint8)[:, ::2], "C-contiguous")]:
            with pytest.raises(ValueError, match=error):
                video.get_frame_at(0, out=bad)
        with pytest.raises(framebridge.OutputTooSmall) as caught:
            video.get_frame_at(0, out=np.zeros((71, 88), np.uint8))
        assert caught.value.text == framebridge.describe_result("video", _capi.FB_VIDEO_BUFFER_TOO_SMALL)


def test_planar_yuv_frames_have_plane_views():
    with framebridge.VideoDecoder(fixture("h264_bframes.mp4"), format="yuv420p") as video:
        frame = video[0]
    y, u, v = frame.planes
    assert frame.data.shape == (176 * 144 * 3 // 2,)
    assert (y.shape, u.shape, v.shape) == ((144, 176), (72, 88), (72, 88))
    assert np.shares_memory(y, frame.data) and np.array_equal(v.ravel(), frame.data[-72 * 88:])


def test_live_options_and_statistics_reach_the_library():
    # On a file newest_frame and reconnect change nothing; the counts are the handle's.
    with framebridge.VideoDecoder(fixture("h264_bframes.mp4"), newest_frame=True,
                                  reconnect=True) as video:
        first = video.next_frame()
        assert first.index == 0 and first.frames_dropped == 0 and first.reconnected is False
        stats = video.live_stats
        # A seekable source counts its packets (the exact scan's included) only.
        assert stats["packets"] >= 50 and stats["bytes"] > stats["packets"]
        assert stats["pictures"] == 0 and stats["reconnects"] == 0
        assert stats["droppedPictures"] == 0 and stats["firstSenderReportUs"] == _capi.FB_NO_TIME
        assert (stats["width"], stats["height"]) == (video.stream_info.width,
                                                     video.stream_info.height)


def test_sequential_after_random_access_continues_with_the_next_frame():
    expected = framemd5(fixture("h264_bframes.mp4"))
    with framebridge.VideoDecoder(fixture("h264_bframes.mp4"), format="yuv420p") as video:
        video.get_frame_at(17)
        following = video.next_frame()
        assert following.index == 18 and md5(following.data) == expected[18]
        video.get_frames_at([30, 5])
        following = video.next_frame()
        assert following.index == 31 and md5(following.data) == expected[31]
        video.get_frame_at(len(expected) - 1)
        assert video.next_frame() is None
        assert [md5(f.data) for f in video] == expected   # iteration starts at frame 0


def test_every_kind_of_source_gives_the_same_frames():
    path = fixture("h264_bframes.mkv")
    with open(path, "rb") as f:
        data = f.read()
    expected = framemd5(path)
    with open(path, "rb") as f:
        for source in (data, bytearray(data), memoryview(data), f):
            with framebridge.VideoDecoder(source, format="yuv420p") as video:
                assert [md5(video[i].data) for i in (0, 20, 49)] == [expected[i] for i in (0, 20, 49)]


ERROR_CASES = [
    ("missing file", lambda: framebridge.VideoDecoder(os.path.join(FIXTURES, "nope.mp4")),
     framebridge.OpenError, _capi.FB_VIDEO_NOT_FOUND),
    ("random bytes", lambda: framebridge.VideoDecoder(open(fixture("random_bytes.bin"), "rb").read()),
     framebridge.OpenError, _capi.FB_VIDEO_NOT_MEDIA),
    ("index past the end", lambda: framebridge.VideoDecoder(fixture("sample.mp4"))[120],
     framebridge.OutOfRange, _capi.FB_VIDEO_OUT_OF_RANGE),
    ("index before the start", lambda: framebridge.VideoDecoder(fixture("sample.mp4"))[-121],
     framebridge.OutOfRange, _capi.FB_VIDEO_OUT_OF_RANGE),
    ("option nobody takes",
     lambda: framebridge.VideoDecoder(fixture("sample.mp4"), options={"no_such_option": "1"}),
     framebridge.UnknownOption, _capi.FB_VIDEO_UNKNOWN_OPTION),
    ("bad option value",
     lambda: framebridge.VideoDecoder(fixture("sample.mp4"), options={"timeout_ms": "soon"}),
     framebridge.BadArgument, _capi.FB_VIDEO_BAD_ARGUMENT),
]


@pytest.mark.parametrize("case", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_errors_raise_their_exception_with_the_library_text(case, capfd):
    name, action, cls, code = case
    with pytest.raises(cls) as caught:
        action()
    error = caught.value
    assert isinstance(error, framebridge.Error)
    assert (error.family, error.code) == ("video", code)
    assert error.text == framebridge.describe_result("video", code)
    assert error.text and error.text in str(error)
    assert error.text != framebridge.describe_result(99, code)   # the family knows the code
    if name == "option nobody takes":
        # What the library logged reaches the message, and no longer standard error.
        assert "FFmpeg said: framebridge: unknown option 'no_such_option'" in str(error)
        assert "no_such_option" not in capfd.readouterr().err


CLOSED_WITH_CREDENTIALS = "rtsp://viewer:p@s3cr3t@127.0.0.1:1/live"
OPENS_WITH_CREDENTIALS = [
    ("VideoDecoder", lambda: framebridge.VideoDecoder(CLOSED_WITH_CREDENTIALS)),
    ("VideoDecoder with options",
     lambda: framebridge.VideoDecoder(CLOSED_WITH_CREDENTIALS, options={"timeout_ms": "2000"})),
    ("Reader", lambda: framebridge.Reader(CLOSED_WITH_CREDENTIALS)),
    ("Reader with a timeout", lambda: framebridge.Reader(CLOSED_WITH_CREDENTIALS, timeout_ms=2000)),
    ("Reader with options", lambda: framebridge.Reader(CLOSED_WITH_CREDENTIALS, options={})),
]


@pytest.mark.parametrize("case", OPENS_WITH_CREDENTIALS, ids=[c[0] for c in OPENS_WITH_CREDENTIALS])
def test_an_open_error_names_the_source_without_its_credentials(case, capfd):
    with pytest.raises(framebridge.OpenError) as caught:
        case[1]()
    message = str(caught.value)
    assert "rtsp://***@127.0.0.1:1/live" in message
    assert "s3cr3t" not in message and "viewer" not in message
    assert "s3cr3t" not in capfd.readouterr().err

def test_out_of_range_is_an_index_error_so_python_protocols_work():
    with framebridge.VideoDecoder(fixture("mjpeg_full420.avi")) as video:
        with pytest.raises(IndexError):
            video[len(video)]
        with pytest.raises(framebridge.ClosedError):
            video.close()
            video[0]


def test_keyword_arguments_are_checked_before_the_open():
    for kwargs in ({"seek_mode": "fast"}, {"device": "gpu"}, {"threads": -1},
                   {"format": "rgb96"}, {"options": {"device": "cpu"}},
                   {"options": {"a;b": "1"}}):
        with pytest.raises(ValueError):
            framebridge.VideoDecoder(fixture("sample.mp4"), **kwargs)


@pytest.mark.torch
def test_to_torch_is_a_zero_copy_view():
    torch = need_torch()
    with framebridge.VideoDecoder(fixture("h264_bframes.mp4")) as video:
        frame, batch = video[0], video[0:4]
    tensor = frame.to_torch()
    assert tensor.shape == (144, 176, 3) and tensor.dtype == torch.uint8
    assert tensor.data_ptr() == frame.data.ctypes.data
    assert batch.to_torch().permute(0, 3, 1, 2).shape == (4, 3, 144, 176)


def test_cuda_device_gives_every_frame_with_the_software_times(cuda):
    path = fixture("h264_bframes.mp4")
    with framebridge.VideoDecoder(path) as cpu:
        cpu_times = [f.pts_seconds for f in cpu]
    with framebridge.VideoDecoder(path, device="cuda:0", format="bgr24") as gpu:
        frames = [f.data.copy() for f in gpu]
        assert len(frames) == len(cpu_times) == len(gpu)
        picks = random.Random(9).sample(range(len(frames)), 10)
        batch = gpu.get_frames_at(picks)
        assert all(np.array_equal(batch.data[k], frames[i]) for k, i in enumerate(picks))
        assert list(batch.pts_seconds) == [cpu_times[i] for i in picks]
    with pytest.raises(framebridge.OpenError):
        framebridge.VideoDecoder(path, device="cuda:7")


ARGUMENT_CASES = [
    ("index beyond int64", lambda v: v[2 ** 64 + 5], IndexError, "frame 18446744073709551621 out of range 0…119"),
    ("index at int64's end", lambda v: v.get_frame_at(2 ** 63), IndexError, "out of range 0…119"),
    ("numpy index", lambda v: v[np.uint64(2 ** 64 - 1)], IndexError, "out of range 0…119"),
    ("batch index", lambda v: v.get_frames_at([0, 2 ** 64 + 5]), IndexError, "out of range 0…119"),
    ("batch range", lambda v: v.get_frames_at(range(2 ** 64 + 5, 2 ** 64 + 6)), IndexError,
     "out of range"),
    ("negative index", lambda v: v[-121], IndexError, "frame -121 out of range 0…119 (or -120…-1"),
    ("float index", lambda v: v[5.0], TypeError, "integer"),
]


@pytest.mark.parametrize("case", ARGUMENT_CASES, ids=[c[0] for c in ARGUMENT_CASES])
def test_indices_that_do_not_fit_are_refused_never_wrapped(case):
    name, action, cls, text = case
    with framebridge.VideoDecoder(fixture("sample.mp4")) as video:
        with pytest.raises(cls) as caught:
            action(video)
        assert text in str(caught.value)


def test_slices_with_huge_bounds_are_clamped_as_python_does():
    with framebridge.VideoDecoder(fixture("sample.mp4"), format="yuv420p") as video:
        assert list(video[5:2 ** 64 + 5:40].indices) == [5, 45, 85]
        assert len(video[2 ** 64:2 ** 64 + 3]) == 0


OPEN_ARGUMENT_CASES = [
    ("NUL in an option value", dict(options={"probesize": "5000000\x00", "max_pixels": "1"}),
     ValueError, "NUL"),
    ("NUL in an option key", dict(options={"probe\x00size": "5000000"}), ValueError, "NUL"),
    ("';' in a value", dict(options={"probesize": "5000000;max_pixels=1"}), ValueError, "';'"),
    ("'=' in a key", dict(options={"max_pixels=1;probesize": "5000000"}), ValueError, "'='"),
    ("NUL in the path", dict(source=fixture("sample.mp4") + "\x00.txt"), ValueError, "NUL"),
    ("size zero", dict(size=(0, 0)), ValueError, "both above 0"),
    ("size one side", dict(size=(64, 0)), ValueError, "both above 0"),
    ("size beyond int32", dict(size=(2 ** 32 + 176, 144)), OverflowError, "size width"),
    ("size of floats", dict(size=(88.5, 72)), TypeError, "integer"),
    ("size not a pair", dict(size=88), ValueError, "(width, height)"),
]


@pytest.mark.parametrize("case", OPEN_ARGUMENT_CASES, ids=[c[0] for c in OPEN_ARGUMENT_CASES])
def test_open_arguments_that_c_would_cut_or_wrap_are_refused(case):
    name, kwargs, cls, text = case
    kwargs = dict(kwargs)
    source = kwargs.pop("source", fixture("sample.mp4"))
    with pytest.raises(cls) as caught:
        framebridge.VideoDecoder(source, **kwargs)
    assert text in str(caught.value)


def test_an_equals_sign_in_a_value_is_the_values_own():
    # The library splits a pair at its first '=': nothing after it starts an option.
    with pytest.raises(framebridge.UnknownOption):
        framebridge.VideoDecoder(fixture("sample.mp4"), options={"no_such_key": "a=b"})
    with framebridge.VideoDecoder(fixture("sample.mp4"), options={"probesize": "5000000"}) as video:
        assert len(video) == 120


def test_reader_and_decoder_arguments_are_refused_never_wrapped():
    path = fixture("h264_bframes.mp4")
    for kwargs, cls, text in [
            (dict(options={"probesize": "100000;max_pixels=1"}), ValueError, "';'"),
            (dict(options={"probesize": "100000\x00"}), ValueError, "NUL"),
            (dict(timeout_ms=2 ** 32 + 5), OverflowError, "timeout_ms")]:
        with pytest.raises(cls, match=text):
            framebridge.Reader(path, **kwargs)
    with pytest.raises(ValueError, match="NUL"):
        framebridge.Reader(path + "\x00x")
    with framebridge.Reader(path) as reader, reader.decoder() as decoder:
        packet = reader.read_packet()
        with pytest.raises(OverflowError, match="pts"):
            decoder.send(packet.data, pts=2 ** 64)
        with pytest.raises(ValueError, match="both above 0"):
            decoder.set_output("rgb24", size=(0, 0))
    with pytest.raises(ValueError, match="both above 0"):
        framebridge.ColorConverter("yuv420p", (0, 0), "rgb24")


# -- messages that name the cause ----------------------------------------

def test_out_of_range_messages_state_the_valid_range():
    with framebridge.VideoDecoder(fixture("sample.mp4")) as video:
        with pytest.raises(framebridge.OutOfRange, match="frame 120 out of range 0…119"):
            video[120]
    with framebridge.VideoDecoder(fixture("h264_keyint5.ts")) as video:   # starts at 1.48 s
        for asked in (0.5, 3.48, 9.0):
            with pytest.raises(framebridge.OutOfRange,
                               match=f"time {asked} s outside 1.48 … 3.48 s"):
                video.get_frame_played_at(asked)
        # The range was found without moving the position iteration goes on from.
        video.get_frame_at(3)
        with pytest.raises(framebridge.OutOfRange):
            video.get_frames_played_at([2.0, 0.1])
        assert video.get_frame_played_at(2.0).pts_seconds == pytest.approx(2.0)
        assert video.next_frame().pts_seconds == pytest.approx(2.04)


def test_time_access_without_times_says_so():
    with framebridge.VideoDecoder(fixture("hevc_bframes.hevc")) as video:
        with pytest.raises(framebridge.NoTimes, match="no times"):
            video.get_frame_played_at(0.1)


NEW_CODES = [("video", _capi.FB_VIDEO_NOT_A_FILE, framebridge.NotAFile),
             ("video", _capi.FB_VIDEO_NO_DEVICE, framebridge.DeviceUnavailable),
             ("video", _capi.FB_VIDEO_NO_TIMES, framebridge.NoTimes),
             ("video", _capi.FB_VIDEO_NOT_SEEKABLE, framebridge.NotSeekable),
             ("video", _capi.FB_VIDEO_DAMAGED_FRAME, framebridge.DamagedFrame),
             ("video", _capi.FB_VIDEO_PACKET_TOO_LARGE, framebridge.PacketTooLarge),
             ("video", _capi.FB_VIDEO_INDEX_TOO_LARGE, framebridge.IndexTooLarge),
             ("video", _capi.FB_VIDEO_NO_VIDEO_DATA, framebridge.NoVideoData),
             ("reader", _capi.FB_READER_NOT_A_FILE, framebridge.NotAFile),
             ("reader", _capi.FB_READER_PACKET_TOO_LARGE, framebridge.PacketTooLarge),
             ("reader", _capi.FB_READER_NO_VIDEO_DATA, framebridge.NoVideoData)]


@pytest.mark.parametrize("family,code,cls", NEW_CODES)
def test_each_told_apart_code_has_its_exception_and_text(family, code, cls):
    number = {"video": _capi.FAMILY_VIDEO, "reader": _capi.FAMILY_READER}[family]
    error = _capi.error(number, code, "opening x")
    assert type(error) is cls and isinstance(error, framebridge.Error)
    assert error.text == framebridge.describe_result(family, code) and error.text in str(error)
    assert error.text != framebridge.describe_result(family, _capi.FB_VIDEO_CANNOT_OPEN)


def test_a_directory_gets_its_own_exception(tmp_path):
    with pytest.raises(framebridge.OpenError) as caught:
        framebridge.VideoDecoder(str(tmp_path))
    assert isinstance(caught.value, framebridge.NotAFile), caught.value
    with pytest.raises(framebridge.NotAFile):
        framebridge.Reader(str(tmp_path), options={})


def test_a_missing_device_gets_its_own_exception():
    with pytest.raises(framebridge.OpenError) as caught:
        framebridge.VideoDecoder(fixture("sample.mp4"), device="cuda:7")
    assert isinstance(caught.value, framebridge.DeviceUnavailable), caught.value


def test_next_frame_steps_over_a_damaged_picture_as_indices_do(tmp_path):
    # A byte range cut out of an MPEG-TS: some pictures no longer decode.
    data = open(fixture("h264_bframes.ts"), "rb").read()
    damaged = tmp_path / "cut_range.ts"
    damaged.write_bytes(data[:10100] + data[12000:])
    with framebridge.VideoDecoder(str(damaged)) as by_index, \
            framebridge.VideoDecoder(str(damaged)) as in_order:
        count = len(by_index)
        damaged_indices, steps = [], 0
        for index in range(count):
            try:
                expected = by_index.get_frame_at(index).data.copy()
            except framebridge.DamagedFrame:
                expected = None
                damaged_indices.append(index)
            try:
                frame = in_order.next_frame()
            except framebridge.DamagedFrame as caught:
                assert expected is None, f"frame {index} decodes by index"
                assert f"frame {index}" in str(caught)
                continue
            steps += 1
            assert frame.index == index
            assert expected is not None and np.array_equal(frame.data, expected), index
        assert damaged_indices and steps == count - len(damaged_indices)
        assert in_order.next_frame() is None


def test_a_live_source_says_it_cannot_seek(tmp_path):
    import threading
    fifo = tmp_path / "live.ts"
    os.mkfifo(fifo)
    data = open(fixture("h264_bframes.ts"), "rb").read()

    def feed():
        try:
            with open(fifo, "wb") as writer:
                writer.write(data)
        except BrokenPipeError:
            pass  # the decoder closed before reading it all

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    with framebridge.VideoDecoder(str(fifo), options={"timeout_ms": "5000"}) as video:
        assert video.metadata.seekable is False
        assert video.next_frame().index == 0
        with pytest.raises(framebridge.NotSeekable, match="in order through next_frame"):
            video.get_frame_at(3)
        with pytest.raises(framebridge.NotSeekable):
            video.get_frame_played_at(0.5)
    feeder.join(10)


@pytest.mark.parametrize("threads, options", [(4, None), (0, None), (1, {"batch_threads": "3"})])
def test_batches_over_workers_equal_the_cli(threads, options):
    # threads is also the batch's workers unless the options say otherwise.
    name = "h264_keyint5.ts"
    expected = framemd5(fixture(name))
    with framebridge.VideoDecoder(fixture(name), format="yuv420p", threads=threads,
                                  options=options) as video:
        assert "batch_threads=" + (options or {}).get("batch_threads", str(threads)) \
            in video._option_string.decode()
        rng = random.Random(threads)
        picks = [rng.randrange(len(expected) - 1) for _ in range(40)] + [7, 7]
        assert [md5(d) for d in video.get_frames_at(picks).data] == [expected[i] for i in picks]
        assert md5(video.next_frame().data) == expected[max(picks) + 1]
        assert [md5(d) for d in video[::-3].data] == expected[::-3]
