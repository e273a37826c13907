"""Output formats by name: the library's pixel code, FFmpeg's AVPixelFormat
number, and the NumPy shape of one picture; FFmpeg's names for the numbers
the library reports."""
from collections import namedtuple

import numpy as np

# channels: 3 or 4 for packed RGB-like formats (H x W x C), 1 for gray (H x W),
# 0 for planar YUV (one 1-D array; `chroma` gives the (x, y) subsampling shifts),
# -3 for planar RGB (3 x H x W, planes in FFmpeg's order G, B, R). `dtype` is
# the sample's: uint8, uint16 (little-endian, as the library writes) or float32.
Format = namedtuple("Format", "name code av_format channels chroma dtype",
                    defaults=(np.dtype(np.uint8),))
_U16, _F32 = np.dtype("<u2"), np.dtype("<f4")

FORMATS = {f.name: f for f in (
    Format("rgb24", 2, 2, 3, None),
    Format("bgr24", 3, 3, 3, None),
    Format("rgba", 28, 26, 4, None),
    Format("bgra", 30, 28, 4, None),
    Format("argb", 27, 25, 4, None),
    Format("abgr", 29, 27, 4, None),
    Format("gray", 8, 8, 1, None),
    Format("yuv420p", 0, 0, 0, (1, 1)),
    Format("yuv422p", 4, 4, 0, (1, 0)),
    Format("yuv444p", 5, 5, 0, (0, 0)),
    Format("yuv411p", 7, 7, 0, (2, 0)),
    Format("rgb48", 35, 35, 3, None, _U16),
    Format("bgr48", 58, 58, 3, None, _U16),
    Format("rgba64", 105, 105, 4, None, _U16),
    Format("gray16", 1030, 30, 1, None, _U16),
    Format("yuv420p10", 62, 62, 0, (1, 1), _U16),
    Format("yuv444p16", 49, 49, 0, (0, 0), _U16),
    Format("rgbf32", 176, 176, -3, None, _F32),
)}
FORMATS["gray8"] = FORMATS["gray"]


# The filters `VideoDecoder(size=..., resize=...)` scales with, as
# libswscale's method flags.
RESIZE_METHODS = {
    "fast_bilinear": 0x1, "bilinear": 0x2, "bicubic": 0x4, "nearest": 0x10, "area": 0x20,
    "lanczos": 0x200,
}


def resize_flags(name):
    try:
        return RESIZE_METHODS[name]
    except (KeyError, TypeError):
        raise ValueError(f"unknown resize method {name!r}; one of "
                         f"{', '.join(sorted(RESIZE_METHODS))}") from None


def output_format(name):
    try:
        return FORMATS[name.lower()]
    except (KeyError, AttributeError):
        raise ValueError(f"unknown output format {name!r}; one of "
                         f"{', '.join(sorted(FORMATS))}") from None


def _chroma(size, shift):
    return -((-size) >> shift)


def plane_shapes(fmt, width, height):
    """(rows, columns) of each plane of a planar format."""
    sx, sy = fmt.chroma
    chroma = (_chroma(height, sy), _chroma(width, sx))
    return [(height, width), chroma, chroma]


def frame_shape(fmt, width, height):
    """The array shape of one picture, in samples of fmt.dtype."""
    if fmt.channels == -3:
        return (3, height, width)
    if fmt.channels == 1:
        return (height, width)
    if fmt.channels:
        return (height, width, fmt.channels)
    return (sum(r * c for r, c in plane_shapes(fmt, width, height)),)


def frame_bytes(fmt, width, height):
    return int(np.prod(frame_shape(fmt, width, height))) * fmt.dtype.itemsize


def view_as(buffer, fmt, shape):
    """The picture at the start of a uint8 `buffer` as fmt's samples in `shape`."""
    count = int(np.prod(shape))
    return buffer.reshape(-1)[:count * fmt.dtype.itemsize].view(fmt.dtype).reshape(shape)


def planes_of(fmt, width, height, data):
    """Views of the planes of a planar picture held in 1-D `data`: (Y, U, V),
    or (R, G, B) for planar RGB; None otherwise."""
    if fmt.channels == -3:
        return (data[2], data[0], data[1])
    if fmt.channels:
        return None
    views, offset = [], 0
    for rows, columns in plane_shapes(fmt, width, height):
        views.append(data[offset:offset + rows * columns].reshape(rows, columns))
        offset += rows * columns
    return tuple(views)


def check_out(out, shape, what="out", dtype=np.uint8):
    """Refuses an array the library could not fill in place."""
    if not isinstance(out, np.ndarray):
        raise ValueError(f"{what} must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != np.dtype(dtype):
        raise ValueError(f"{what} must have dtype {np.dtype(dtype)}, not {out.dtype}")
    if tuple(out.shape) != tuple(shape):
        raise ValueError(f"{what} must have shape {tuple(shape)}, not {tuple(out.shape)}")
    if not out.flags.c_contiguous:
        raise ValueError(f"{what} must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError(f"{what} must be writeable")
    return out


# FFmpeg's AVCodecID numbers (libavcodec 59) of the codecs a host meets most,
# named as avcodec_get_name names them.
CODEC_NAMES = {
    1: "mpeg1video", 2: "mpeg2video", 4: "h263", 7: "mjpeg", 12: "mpeg4", 13: "rawvideo",
    16: "msmpeg4v3", 27: "h264", 61: "png", 70: "vc1", 71: "wmv3", 139: "vp8", 145: "mxpeg",
    167: "vp9", 173: "hevc", 226: "av1",
}


def codec_name(codec_id):
    return CODEC_NAMES.get(codec_id, f"codec_{codec_id}")


# AVColorSpace, as av_color_space_name names it; 2 (unspecified) is None.
COLOR_SPACE_NAMES = {
    0: "gbr", 1: "bt709", 4: "fcc", 5: "bt470bg", 6: "smpte170m", 7: "smpte240m",
    8: "ycgco", 9: "bt2020nc", 10: "bt2020c", 11: "smpte2085", 12: "chroma-derived-nc",
    13: "chroma-derived-c", 14: "ictcp",
}
COLOR_RANGE_NAMES = {1: "limited", 2: "full"}
