"""Pictures as a user wants them: upright by default, resized with the
filter asked for, each against the CLI's frames."""
import hashlib

import pytest

import framebridge
from conftest import cli_framemd5, fixture

ROTATED = {"h264_rotate90.mp4": 270, "h264_rotate180.mp4": 180, "h264_rotate270.mp4": 90}


def md5s(video):
    return [hashlib.md5(f.data).hexdigest() for f in video]


@pytest.mark.parametrize("name", sorted(ROTATED))
def test_rotated_clips_come_out_upright_as_the_cli_autorotates(name):
    expected = cli_framemd5([], fixture(name), ["-sws_flags", "fast_bilinear", "-pix_fmt", "rgb24"])
    with framebridge.VideoDecoder(fixture(name)) as video:
        assert video.metadata.rotation == ROTATED[name]
        quarter = ROTATED[name] != 180
        assert (video.metadata.width, video.metadata.height) == (176, 144)
        upright = (144, 176) if quarter else (176, 144)
        assert (video.metadata.display_width, video.metadata.display_height) == upright
        assert video.frame_shape == (upright[1], upright[0], 3)
        assert md5s(video) == expected


def test_rotation_none_keeps_the_stored_picture():
    path = fixture("h264_rotate90.mp4")
    expected = cli_framemd5(["-noautorotate"], path, ["-sws_flags", "fast_bilinear",
                                                      "-pix_fmt", "rgb24"])
    with framebridge.VideoDecoder(path, rotation=None) as video:
        assert video.frame_shape == (144, 176, 3)
        assert md5s(video) == expected


def test_a_stated_turn_and_size_are_upright():
    path = fixture("h264_bframes.mp4")
    expected = cli_framemd5([], path, ["-vf", "transpose=clock,scale=60:100:flags=area",
                                       "-pix_fmt", "rgb24"])
    with framebridge.VideoDecoder(path, rotation=90, size=(60, 100), resize="area") as video:
        assert video.frame_shape == (100, 60, 3)
        assert md5s(video) == expected


@pytest.mark.parametrize("method", sorted(framebridge.RESIZE_METHODS))
def test_resize_methods_equal_the_cli_scale_filter(method):
    path = fixture("h264_bframes.mp4")
    expected = cli_framemd5([], path, ["-vf", f"scale=100:60:flags={method.replace('nearest', 'neighbor')}",
                                       "-pix_fmt", "rgb24"])
    with framebridge.VideoDecoder(path, size=(100, 60), resize=method) as video:
        assert md5s(video) == expected


def test_the_default_resize_is_bilinear():
    path = fixture("h264_bframes.mp4")
    expected = cli_framemd5([], path, ["-vf", "scale=100:60:flags=bilinear", "-pix_fmt", "rgb24"])
    with framebridge.VideoDecoder(path, size=(100, 60)) as video:
        assert md5s(video)[:3] == expected[:3]


@pytest.mark.parametrize("arguments", [dict(rotation=45), dict(rotation="upright"),
                                       dict(rotation=True), dict(resize="cubic"),
                                       dict(resize=None)])
def test_bad_picture_arguments_are_refused_before_the_open(arguments):
    with pytest.raises(ValueError):
        framebridge.VideoDecoder("/nonexistent/never-opened.mp4", size=(8, 8), **arguments)


def test_low_level_decoder_turns_what_it_is_told():
    path = fixture("h264_bframes.mp4")
    expected = cli_framemd5(["-noautorotate"], path, ["-vf", "transpose=cclock",
                                                      "-sws_flags", "fast_bilinear",
                                                      "-pix_fmt", "bgr24"])
    got = []
    with framebridge.Reader(path) as reader, reader.decoder() as decoder:
        decoder.set_output("bgr24", rotation=270)
        for packet in reader:
            for _ in decoder.decode(packet):
                assert decoder.output_shape() == (176, 144, 3)
                got.append(hashlib.md5(decoder.deliver()).hexdigest())
        for _ in decoder.drain():
            got.append(hashlib.md5(decoder.deliver()).hexdigest())
    assert got == expected
    with framebridge.Reader(path) as reader, reader.decoder() as decoder:
        with pytest.raises(Exception):
            decoder.set_output("bgr24", rotation=45)
