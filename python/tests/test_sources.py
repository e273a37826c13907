"""Sources and selections: file objects read on demand through the library's
callbacks, the video stream chosen, keyframes, frame times, ranges, the
dimension order and the pixel format's name."""
import io
import os
import subprocess

import numpy as np
import pytest

import framebridge
from conftest import _need, ffprobe, fixture, framemd5
from test_video import md5

CLIP = "h264_keyint5.ts"


class OnlyRead:
    """A file object with read(size) alone: no seek, no tell, no readinto."""

    def __init__(self, data, fail_after=None):
        self._stream = io.BytesIO(data)
        self.fail_after = fail_after
        self.largest = 0

    def read(self, size):
        self.largest = max(self.largest, size)
        if self.fail_after is not None and self._stream.tell() >= self.fail_after:
            raise ConnectionResetError("the store hung up")
        return self._stream.read(size)


class Counted(io.BytesIO):
    """A seekable file object that records what it was asked for."""

    def __init__(self, data):
        super().__init__(data)
        self.largest = 0
        self.read_total = 0

    def readinto(self, buffer):
        self.largest = max(self.largest, len(buffer))
        count = super().readinto(buffer)
        self.read_total += count
        return count


def data_of(name):
    with open(fixture(name), "rb") as f:
        return f.read()


def test_a_seekable_file_object_is_read_on_demand_and_seeks():
    data = data_of(CLIP)
    expected = framemd5(fixture(CLIP), "yuv420p")
    source = Counted(data)
    with framebridge.VideoDecoder(source, format="yuv420p") as video:
        assert video.metadata.seekable
        assert [md5(video[i].data) for i in (7, 0, len(expected) - 1)] == \
            [expected[i] for i in (7, 0, len(expected) - 1)]
        assert [md5(f.data) for f in video] == expected
    assert 0 < source.largest <= 1 << 20   # read in pieces, never whole


class SeekAnswersNothing(io.BytesIO):
    """A file object whose seek returns None, as some wrappers' do."""

    def seek(self, offset, whence=io.SEEK_SET):
        super().seek(offset, whence)


def test_a_file_object_whose_seek_answers_nothing_is_sized_by_tell():
    # The size query goes to the end and back; the size is where the end
    # was, not the position it came back to.
    data = data_of("h264_bframes.mp4")
    expected = framemd5(fixture("h264_bframes.mp4"), "yuv420p")
    source = SeekAnswersNothing(data)
    source.read(100)
    with framebridge.VideoDecoder(source, format="yuv420p") as video:
        assert video.metadata.seekable
        assert [md5(video[i].data) for i in (len(expected) - 1, 3)] == \
            [expected[-1], expected[3]]


def test_a_file_object_without_seek_is_live():
    data = data_of("h264_bframes.mkv")
    expected = framemd5(fixture("h264_bframes.mkv"), "yuv420p")
    with framebridge.VideoDecoder(OnlyRead(data), format="yuv420p") as video:
        assert not video.metadata.seekable
        with pytest.raises(framebridge.NotSeekable):
            video.get_frame_at(3)
        assert [md5(f.data) for f in video] == expected
    with framebridge.Reader(OnlyRead(data)) as reader, framebridge.Reader(
            fixture("h264_bframes.mkv")) as by_path:
        assert not reader.stream_info.seekable
        assert [p.data for p in reader] == [p.data for p in by_path]


def test_an_exception_inside_read_is_raised_from_the_call():
    data = data_of("h264_bframes.mkv")
    with pytest.raises(ConnectionResetError):
        framebridge.VideoDecoder(OnlyRead(data, fail_after=0))
    with pytest.raises(ConnectionResetError):
        framebridge.Reader(OnlyRead(data, fail_after=0))
    # Part-way: the frames read before it, then the exception from the call
    # that met it.
    source = OnlyRead(data, fail_after=len(data) // 2)
    with framebridge.VideoDecoder(source, format="yuv420p",
                                  options={"probesize": "32", "analyzeduration": "0"}) as video:
        with pytest.raises(ConnectionResetError):
            for _ in video:
                pass


def test_a_file_object_source_pickles_as_its_bytes_and_stays_in_its_process():
    import pickle
    expected = framemd5(fixture(CLIP), "yuv420p")
    with open(fixture(CLIP), "rb") as f, framebridge.VideoDecoder(f, format="yuv420p") as video:
        with pickle.loads(pickle.dumps(video)) as copy:
            assert md5(copy[5].data) == expected[5]
        assert md5(video.next_frame().data) == expected[0]
        child = os.fork()
        if child == 0:
            try:
                video.next_frame()
                os._exit(1)
            except framebridge.ClosedError:
                os._exit(0)
            except BaseException:
                os._exit(2)
        _, status = os.waitpid(child, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        # The parent's reading goes on where it was.
        assert [md5(video.next_frame().data) for _ in range(3)] == expected[1:4]


def test_a_text_file_is_refused(tmp_path):
    path = tmp_path / "clip.txt"
    path.write_text("not a video")
    with open(path) as text, pytest.raises(TypeError):
        framebridge.VideoDecoder(text)


def test_the_second_video_stream_is_the_programs():
    _need("ffmpeg")
    path = fixture("two_video_streams.mkv")
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:1", "-fps_mode",
                           "passthrough", "-pix_fmt", "yuv420p", "-f", "framemd5", "-"],
                          capture_output=True, text=True, check=True)
    expected = [line.rsplit(",", 1)[1].strip() for line in done.stdout.splitlines()
                if line and not line.startswith("#")]
    streams = framebridge.list_video_streams(path)
    assert [(s.width, s.height, s.stream_index, s.container_stream_index) for s in streams] == \
        [(176, 144, 0, 1), (96, 64, 1, 2)]
    with framebridge.VideoDecoder(path, stream_index=1, format="yuv420p") as video:
        assert video.metadata.stream_index == 1 and video.metadata.width == 96
        assert [md5(f.data) for f in video] == expected
    with pytest.raises(framebridge.OpenError):
        framebridge.VideoDecoder(path, stream_index=2)
    with pytest.raises(ValueError):
        framebridge.VideoDecoder(path, stream_index=-1)


def test_keyframes_and_times_equal_ffprobes_frames():
    frames = ffprobe(fixture(CLIP), "frames", "pts_time,key_frame")
    with framebridge.VideoDecoder(fixture(CLIP)) as video:
        assert video.keyframe_indices.tolist() == \
            [i for i, f in enumerate(frames) if f["key_frame"] == 1]
        assert video.keyframe_indices.dtype == np.int64
        assert np.allclose(video.pts_seconds, [float(f["pts_time"]) for f in frames])


def test_ranges_equal_the_indices_picked_by_hand():
    with framebridge.VideoDecoder(fixture(CLIP), format="yuv420p") as video:
        times = video.pts_seconds
        batch = video.get_frames_in_range(3, 20, 4)
        assert batch.indices.tolist() == list(range(3, 20, 4))
        assert [md5(d) for d in batch.data] == \
            [md5(video[i].data) for i in range(3, 20, 4)]
        start, stop = times[5], times[12]
        played = video.get_frames_played_in_range(start, stop)
        by_hand = [i for i, t in enumerate(times) if start <= t < stop]
        assert played.indices.tolist() == by_hand == list(range(5, 12))
        assert [md5(d) for d in played.data] == [md5(video[i].data) for i in by_hand]
        assert len(video.get_frames_played_in_range(start, start)) == 0
        with pytest.raises(framebridge.OutOfRange):
            video.get_frames_in_range(0, len(video) + 1)
        with pytest.raises(ValueError):
            video.get_frames_played_in_range(stop, start)


def test_frames_by_time_and_in_order_carry_their_index():
    with framebridge.VideoDecoder(fixture(CLIP)) as video:
        times = video.pts_seconds
        assert video.get_frame_played_at(times[9]).index == 9
        assert video.next_frame().index == 10
        assert video.get_frames_played_at([times[2], times[4]]).indices.tolist() == [2, 4]


def test_channels_first_is_a_view_of_the_same_pixels():
    with framebridge.VideoDecoder(fixture(CLIP)) as last, \
            framebridge.VideoDecoder(fixture(CLIP), dimension_order="NCHW") as first:
        hwc = last.get_frames_at([0, 5]).data
        batch = first.get_frames_at([0, 5])
        assert batch.data.shape == (2, 3) + hwc.shape[1:3]
        assert np.array_equal(batch.data, hwc.transpose(0, 3, 1, 2))
        assert batch.data.base is not None      # a view, not a copy
        frame = first[5]
        assert np.array_equal(frame.data, hwc[1].transpose(2, 0, 1))
    with framebridge.VideoDecoder(fixture(CLIP), format="gray", dimension_order="NCHW") as gray:
        assert gray[0].data.shape[0] == 1
    with pytest.raises(ValueError):
        framebridge.VideoDecoder(fixture(CLIP), dimension_order="CHW")


@pytest.mark.parametrize("name, pixel_format", [("hevc_10bit.mp4", "yuv420p10le"),
                                                ("h264_bframes.mp4", "yuv420p"),
                                                ("mjpeg_full422.avi", "yuv422p")])
def test_the_pixel_format_is_ffmpegs_name(name, pixel_format):
    with framebridge.VideoDecoder(fixture(name)) as video:
        assert video.metadata.pixel_format == pixel_format
