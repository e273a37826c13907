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


DEEP = [("rgb48", "rgb48le", "uint16", 3), ("bgr48", "bgr48le", "uint16", 3),
        ("rgba64", "rgba64le", "uint16", 4), ("gray16", "gray16le", "uint16", 1),
        ("yuv420p10", "yuv420p10le", "uint16", 0), ("yuv444p16", "yuv444p16le", "uint16", 0),
        ("rgbf32", "gbrpf32le", "float32", -3)]


@pytest.mark.parametrize("name,cli_format,dtype,channels", DEEP)
@pytest.mark.parametrize("clip,flags", [("hevc_10bit.mp4", "fast_bilinear"),
                                        ("h264_high10.mp4", "fast_bilinear+accurate_rnd")])
def test_deep_formats_equal_the_cli_and_keep_their_bits(name, cli_format, dtype, channels, clip,
                                                        flags):
    expected = cli_framemd5([], fixture(clip), ["-sws_flags", flags, "-pix_fmt", cli_format])
    with framebridge.VideoDecoder(fixture(clip), format=name) as video:
        assert video.metadata.bit_depth == 10
        frames = list(video)
        width, height = video.metadata.width, video.metadata.height
    assert [hashlib.md5(f.data).hexdigest() for f in frames] == expected
    data = frames[0].data
    assert data.dtype == dtype
    shapes = {3: (height, width, 3), 4: (height, width, 4), 1: (height, width),
              -3: (3, height, width)}
    if channels in shapes:
        assert data.shape == shapes[channels]
    if name == "yuv420p10":
        y, u, v = frames[0].planes
        assert y.shape == (height, width) and u.shape == ((height + 1) // 2, (width + 1) // 2)
        assert int(y.max()) <= 1023 and (y % 4 != 0).any()   # ten bits, not eight shifted
    if name == "rgbf32":
        r, g, b = frames[0].planes
        assert r.shape == (height, width) and 0.0 <= float(data.min()) <= float(data.max()) <= 1.0


def test_deep_out_arrays_are_checked_and_filled_in_place():
    import numpy as np
    with framebridge.VideoDecoder(fixture("hevc_10bit.mp4"), format="rgb48") as video:
        out = np.empty(video.frame_shape, np.uint16)
        assert video.get_frame_at(3, out=out).data is out
        assert hashlib.md5(out).hexdigest() == hashlib.md5(video[3].data).hexdigest()
        with pytest.raises(ValueError):
            video.get_frame_at(0, out=np.empty(video.frame_shape, np.uint8))


def test_low_level_deliver_and_convert_give_deep_arrays():
    import numpy as np
    path = fixture("hevc_10bit.mp4")
    expected = cli_framemd5([], path, ["-sws_flags", "fast_bilinear", "-pix_fmt", "gray16le"])
    got = []
    with framebridge.Reader(path) as reader, reader.decoder() as decoder:
        decoder.set_output("gray16")
        for packet in reader:
            for _ in decoder.decode(packet):
                frame = decoder.deliver()
                assert frame.dtype == np.uint16 and frame.shape == (144, 176)
                got.append(hashlib.md5(frame).hexdigest())
    assert got == expected[:len(got)] and got


@pytest.mark.parametrize("crop,filter", [((10, 20, 64, 48), "crop=64:48:10:20"),
                                         ((2, 4, 33, 31), "crop=33:31:2:4:exact=1"),
                                         ((11, 21, 64, 48), "crop=64:48:11:21"),
                                         ((0, 0, 176, 144), "crop=176:144:0:0")])
def test_crop_equals_the_cli_crop_filter(crop, filter):
    path = fixture("h264_bframes.mp4")
    flags = "fast_bilinear+accurate_rnd" if crop[2] % 8 or crop[3] % 8 else "fast_bilinear"
    expected = cli_framemd5([], path, ["-vf", filter, "-sws_flags", flags, "-pix_fmt", "rgb24"])
    with framebridge.VideoDecoder(path, crop=crop) as video:
        assert video.frame_shape == (crop[3], crop[2], 3)
        assert md5s(video) == expected


def test_a_phone_clips_lane_cut_turned_and_resized():
    path = fixture("h264_rotate90.mp4")   # turned 270 clockwise for display
    expected = cli_framemd5(["-noautorotate"], path,
                            ["-vf", "crop=96:64:40:30,transpose=cclock,scale=32:48:flags=area",
                             "-pix_fmt", "rgb24"])
    with framebridge.VideoDecoder(path, crop=(40, 30, 96, 64), size=(32, 48),
                                  resize="area") as video:
        assert md5s(video) == expected


@pytest.mark.parametrize("crop", [(-2, 0, 8, 8), (0, 0, 0, 8), (1, 2, 3), "0,0,8,8"])
def test_bad_crops_are_refused_before_the_open(crop):
    with pytest.raises((ValueError, OverflowError)):
        framebridge.VideoDecoder("/nonexistent/never-opened.mp4", crop=crop)


def test_a_crop_outside_the_picture_is_the_librarys_bad_argument():
    with pytest.raises(framebridge.BadArgument):
        framebridge.VideoDecoder(fixture("h264_bframes.mp4"), crop=(120, 0, 64, 64))


def test_colour_statements_equal_the_cli_told_the_same_by_setparams():
    # The CLI told what the pictures are (setparams) converts them as the
    # library does when the host states it.
    path = fixture("h264_bframes.mp4")
    expected = cli_framemd5([], path, ["-vf", "setparams=range=pc:colorspace=bt709",
                                       "-sws_flags", "fast_bilinear", "-pix_fmt", "rgb24"])
    with framebridge.VideoDecoder(path, color_space="bt709", color_range="full") as video:
        assert md5s(video) == expected
    with framebridge.VideoDecoder(path) as video:
        assert md5s(video) != expected


@pytest.mark.parametrize("arguments", [dict(color_space="bt601"), dict(color_range="pc"),
                                       dict(color_space=1)])
def test_bad_colour_statements_are_refused(arguments):
    with pytest.raises((ValueError, framebridge.BadArgument)):
        framebridge.VideoDecoder(fixture("h264_bframes.mp4"), **arguments)
