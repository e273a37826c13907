"""Reader, Decoder and ColorConverter against ffprobe and the ffmpeg CLI."""
import hashlib
import os
import subprocess
import sys

import numpy as np
import pytest

import framebridge
from framebridge import _capi
from conftest import (FIXTURES, HERE, PACKAGE_PARENT, cli_framemd5, ffprobe, fixture, framemd5,
                      package_without_library)

# Clips in 8-bit YUV 4:2:0 (MJPEG's full range included): their native
# output is a yuv420p copy, the CLI's framemd5 of the same frames.
NATIVE_CLIPS = ["sample.mp4", "h264_bframes.mp4", "h264_bframes.mkv", "h264_keyint5.ts",
                "hevc_bframes.hevc", "mpeg4_bframes.avi", "mjpeg_full420.avi"]


def decode_all(path, fmt="yuv420p", **decoder_options):
    """(md5 of each frame, FrameInfo of each) through Reader + Decoder."""
    md5s, infos = [], []
    with framebridge.Reader(path) as reader, reader.decoder(**decoder_options) as decoder:
        decoder.set_output(fmt)

        def take(info):
            md5s.append(hashlib.md5(decoder.deliver()).hexdigest())
            infos.append(info)
        for packet in reader:
            for info in decoder.decode(packet):
                take(info)
        for info in decoder.drain():
            take(info)
    return md5s, infos


@pytest.mark.parametrize("name", NATIVE_CLIPS)
def test_decoded_frames_equal_the_cli(name):
    md5s, infos = decode_all(fixture(name))
    assert md5s == framemd5(fixture(name))
    frames = ffprobe(fixture(name), "frames", "best_effort_timestamp,key_frame,pict_type")
    assert [i.pts for i in infos] == [f.get("best_effort_timestamp") for f in frames]
    assert [i.key_frame for i in infos] == [bool(f["key_frame"]) for f in frames]
    assert [i.picture_type for i in infos] == [f["pict_type"] for f in frames]


@pytest.mark.parametrize("name", ["h264_bframes.mp4", "h264_keyint5.ts", "hevc_bframes.hevc",
                                  "h264_editlist.mp4"])
def test_packets_equal_ffprobe(name):
    expected = ffprobe(fixture(name), "packets", "pts,dts,duration,size,pos,flags")
    with framebridge.Reader(fixture(name)) as reader:
        packets = list(reader)
    assert len(packets) == len(expected)
    for packet, want in zip(packets, expected):
        assert packet.pts == want.get("pts")
        assert packet.dts == want.get("dts")
        assert len(packet.data) == int(want["size"])
        assert packet.position == int(want.get("pos", -1))
        assert packet.key_frame == ("K" in want["flags"])
        assert bool(packet.flags & 4) == ("D" in want["flags"])


def test_reader_from_memory_and_file_object_equals_the_path():
    path = fixture("h264_bframes.mkv")
    with open(path, "rb") as f:
        data = f.read()
    with framebridge.Reader(path) as reader:
        expected = [(p.pts, p.data) for p in reader]
    with open(path, "rb") as f:
        sources = [data, bytearray(data), memoryview(data), f]
        for source in sources:
            with framebridge.Reader(source) as reader:
                assert [(p.pts, p.data) for p in reader] == expected


def test_seek_lands_on_the_last_keyframe_before_the_position():
    path = fixture("h264_keyint5.ts")
    info = framebridge.Reader(path).stream_info
    keyframes = [p for p in ffprobe(path, "packets", "dts_time,flags") if "K" in p["flags"]]
    end = info.start_seconds + info.duration_seconds
    with framebridge.Reader(path) as reader:
        reader.seek(end - 0.01)
        assert reader.read_packet().dts_ms == pytest.approx(float(keyframes[-1]["dts_time"]) * 1e3)
        with pytest.raises(framebridge.OutOfRange) as caught:
            reader.seek(end + 5)
        assert caught.value.family == "reader" and caught.value.code == _capi.FB_READER_OUT_OF_RANGE


def test_decoding_again_after_flush_repeats_the_frames():
    path = fixture("h264_bframes.mp4")
    with framebridge.Reader(path) as reader, reader.decoder() as decoder:
        packets = list(reader)
        counts = []
        for _ in range(2):
            n = sum(1 for p in packets for _ in decoder.decode(p))
            n += sum(1 for _ in decoder.drain())
            assert decoder.drained
            decoder.flush()
            counts.append(n)
    assert counts == [50, 50]


def test_deliver_checks_out_and_scales():
    path = fixture("h264_bframes.mp4")
    with framebridge.Reader(path) as reader, reader.decoder() as decoder:
        decoder.set_output("rgba", size=(88, 72))
        info = next(i for p in reader for i in decoder.decode(p))
        assert decoder.output_shape() == (72, 88, 4)
        assert decoder.output_buffer_size == 72 * 88 * 4 + 64
        out = np.zeros(decoder.output_buffer_size, np.uint8)
        image = decoder.deliver(out=out)
        assert image.shape == (72, 88, 4) and np.shares_memory(image, out)
        assert image[..., 3].min() == 255
        for bad, text in [(np.zeros((72, 88, 4), np.uint8), "bytes"),   # no room for the tail
                          (np.zeros(72 * 88 * 4 + 64, np.float32), "dtype"),
                          (np.zeros(2 * (72 * 88 * 4 + 64), np.uint8)[::2], "C-contiguous")]:
            with pytest.raises(ValueError, match=text):
                decoder.deliver(out=bad)
        assert info.width == 176


def test_color_converter_keeps_the_luma_plane_on_a_format_change():
    rng = np.random.default_rng(7)
    width, height = 66, 38
    image = rng.integers(16, 236, size=width * height * 3 // 2, dtype=np.uint8)
    with framebridge.ColorConverter("yuv420p", (width, height), "yuv444p") as converter:
        out = converter.convert(image)
        assert out.shape == (width * height * 3,)
        assert np.array_equal(out[:width * height], image[:width * height])
        with pytest.raises(ValueError, match="bytes"):
            converter.convert(image[:-1])
        # Convert may write the library's tail after the image: an `out`
        # needs room for it, and gets the image at its start.
        assert converter.out_buffer_size == width * height * 3 + 64
        with pytest.raises(ValueError, match="bytes"):
            converter.convert(image, out=np.empty(out.shape, np.uint8))
        big = np.zeros(converter.out_buffer_size, np.uint8)
        assert np.array_equal(converter.convert(image, out=big), out)
        assert np.shares_memory(converter.convert(image, out=big), big)
    with pytest.raises(framebridge.ClosedError):
        converter.convert(image)


def test_errors_carry_family_code_and_text():
    with pytest.raises(framebridge.OpenError) as caught:
        framebridge.Reader(os.path.join(FIXTURES, "does_not_exist.mp4"))
    error = caught.value
    assert (error.family, error.code) == ("reader", _capi.FB_READER_CANNOT_OPEN)
    assert error.text == framebridge.describe_result("reader", _capi.FB_READER_CANNOT_OPEN) and error.text in str(error)
    with pytest.raises(framebridge.OpenError):
        framebridge.Reader(fixture("random_bytes.bin"))
    with pytest.raises(ValueError):
        framebridge.Decoder("vp9")


def test_loader_names_every_place_it_tried(tmp_path):
    missing = str(tmp_path / "libframebridge-missing.so")
    script = ("import framebridge\n"
              "try:\n    framebridge.Reader('x')\n"
              "except framebridge.LibraryNotFound as e:\n    print(e)\n")
    parent = package_without_library(tmp_path)
    env = dict(os.environ, FRAMEBRIDGE_LIBRARY=missing, LD_LIBRARY_PATH="", PYTHONPATH=parent)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          cwd=str(tmp_path), check=True,
                          ).stdout
    package_dir = os.path.join(parent, "framebridge")
    assert missing in done
    assert os.path.join(package_dir, "libframebridge.so") in done
    assert "the loader's search" in done


def test_loader_prefers_the_environment_variable(tmp_path):
    script = "import framebridge._capi as c; print(c.library()._name)"
    library = os.environ.get("FRAMEBRIDGE_LIBRARY")
    if not library:
        pytest.skip("FRAMEBRIDGE_LIBRARY is not set")
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          check=True)
    assert done.stdout.strip() == library


def test_cuda_decoder_frames_equal_the_cli_on_the_same_gpu_chain(cuda):
    path = fixture("h264_bframes.mp4")
    chain = ("format=cuda,scale_cuda=176:144:interp_algo=bilinear:format=yuv420p,"
             "hwdownload,format=yuv420p")
    expected = cli_framemd5(["-hwaccel", "cuda", "-hwaccel_output_format", "cuda"], path,
                            ["-vf", chain])
    on_gpu, gpu_infos = decode_all(path, cuda_device=0)
    _, software_infos = decode_all(path)
    assert on_gpu == expected
    assert [i.pts for i in gpu_infos] == [i.pts for i in software_infos]
    assert gpu_infos[0].pixel_format == 117   # AV_PIX_FMT_CUDA


def test_cuda_decoder_delivers_two_outputs_in_one_call(cuda):
    path = fixture("h264_bframes.mp4")
    with framebridge.Reader(path) as reader, reader.decoder(cuda_device=0) as decoder:
        next(i for p in reader for i in decoder.decode(p))
        big, small = decoder.deliver_two("bgr24", None, "yuv420p", (88, 72))
        assert big.shape == (144, 176, 3) and small.shape == (88 * 72 * 3 // 2,)
        assert big.any() and small.any()
        with pytest.raises(framebridge.OutputError):
            decoder.deliver_two("bgr24", None, "yuv420p", (88, 72))   # already delivered
    with framebridge.Reader(path) as reader, reader.decoder() as software:
        next(i for p in reader for i in software.decode(p))
        with pytest.raises(framebridge.OutputError) as caught:
            software.deliver_two("bgr24", None)
        assert caught.value.code == _capi.FB_OUTPUT_NOT_CUDA_FRAME


def test_the_options_open_tells_failures_apart_and_a_reader_can_be_interrupted():
    with pytest.raises(framebridge.OpenError) as missing:
        framebridge.Reader(os.path.join(FIXTURES, "nope.mp4"), options={})
    assert missing.value.code == _capi.FB_READER_NOT_FOUND
    with pytest.raises(framebridge.UnknownOption):
        framebridge.Reader(fixture("h264_bframes.mp4"), options={"frobnicate": "1"})
    reader = framebridge.Reader(fixture("h264_bframes.mp4"), options={"probesize": "100000"})
    reader.interrupt()
    with pytest.raises(framebridge.DeadlineError):
        reader.read_packet()
    reader.close()


SHRINKING_STREAM_CHECK = r"""
import sys
import numpy as np
import framebridge
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
shapes = []
with framebridge.Reader(path) as reader, reader.decoder() as decoder:
    decoder.set_output("bgr24")
    for packet in reader:
        for info in decoder.decode(packet):
            shape = decoder.output_shape()
            frame = decoder.deliver(out=np.empty(decoder.output_buffer_size, np.uint8))
            plain = decoder.deliver()
            shapes.append((info.width, info.height, shape, frame.shape, plain.shape))
            assert np.array_equal(frame, plain)
            try:
                decoder.deliver(out=np.empty(shape, np.uint8))   # no room for the tail
                raise SystemExit("an out of the image's bytes only was taken")
            except ValueError as error:
                assert "bytes" in str(error), error
print(repr(shapes))
"""


def test_a_stream_that_shrinks_keeps_delivering_at_the_first_size(tmp_path):
    """A camera that switches from 640x360 to 320x180: the decoder keeps
    delivering at the first size, and every array is that size."""
    parts = []
    for k, size in enumerate(("640x360", "320x180")):
        part = tmp_path / f"part{k}.h264"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        f"testsrc2=size={size}:rate=25", "-frames:v", "6", "-c:v", "libx264",
                        "-preset", "veryfast", "-bf", "0", "-pix_fmt", "yuv420p",
                        "-bsf:v", "h264_mp4toannexb", str(part)], check=True)
        parts.append(part.read_bytes())
    stream = tmp_path / "shrinks.h264"
    stream.write_bytes(b"".join(parts))
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    done = subprocess.run([sys.executable, "-c", SHRINKING_STREAM_CHECK, str(stream), "640", "360"],
                          capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    shapes = eval(done.stdout)
    assert [(w, h) for w, h, *_ in shapes] == [(640, 360)] * 6 + [(320, 180)] * 6
    assert all(shape == (360, 640, 3) for _, _, *three in shapes for shape in three)


def test_deliver_into_a_larger_buffer_gives_the_image_view():
    path = fixture("h264_bframes.mp4")
    with framebridge.Reader(path) as reader, reader.decoder() as decoder:
        decoder.set_output("yuv420p")
        next(i for p in reader for i in decoder.decode(p))
        expected = decoder.deliver()
        big = np.zeros(decoder.output_buffer_size + 100, np.uint8)
        image = decoder.deliver(out=big)
        assert image.shape == expected.shape and np.shares_memory(image, big)
        assert np.array_equal(image, expected) and not big[expected.size:].any()


def test_low_level_objects_refuse_pickle_with_a_clear_error():
    import pickle
    with framebridge.Reader(fixture("h264_bframes.mp4")) as reader, reader.decoder() as decoder:
        for thing in (reader, decoder):
            with pytest.raises(TypeError, match="cannot be pickled"):
                pickle.dumps(thing)


def _nal_units(data):
    """The NAL units of an Annex B packet, each with its start code."""
    starts = []
    i = data.find(b"\0\0\1")
    while i >= 0:
        starts.append(i - 1 if i > 0 and data[i - 1] == 0 else i)
        i = data.find(b"\0\0\1", i + 3)
    return [data[a:b] for a, b in zip(starts, starts[1:] + [len(data)])]


@pytest.mark.parametrize("threads", [1, 0])
def test_a_slice_input_decoder_takes_a_picture_slice_by_slice(threads):
    name = "h264_slices8.h264"
    md5s = []
    with framebridge.Reader(fixture(name)) as reader, \
            reader.decoder(threads=threads, slices=True) as decoder:
        decoder.set_output("yuv420p")
        for packet in reader:
            for unit in _nal_units(bytes(packet.data)):
                for info in decoder.decode(unit):
                    assert not info.corrupt
                    md5s.append(hashlib.md5(decoder.deliver()).hexdigest())
        for info in decoder.drain():
            md5s.append(hashlib.md5(decoder.deliver()).hexdigest())
    assert md5s == framemd5(fixture(name))


def test_only_h264_takes_slices():
    with pytest.raises(framebridge.BadArgument):
        framebridge.Decoder("hevc", slices=True)
