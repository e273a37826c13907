"""Plain Python values from the library's structs."""
import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Optional

from . import _formats
from ._capi import FB_NO_TIME


def time_or_none(value):
    return None if value == FB_NO_TIME else value


def ratio(num, den, unknown=None):
    return Fraction(num, den) if num > 0 and den > 0 else unknown


@dataclass(frozen=True)
class StreamInfo:
    """Everything avpGetStreamInfo / fbVideoGetStreamInfo state, in Python terms.

    Int times are in `time_base` units; None when unknown."""
    codec: str
    codec_id: int
    codec_code: int
    width: int
    height: int
    pixel_format: int
    bits_per_sample: int
    sample_aspect_ratio: Optional[Fraction]
    frame_rate: Optional[Fraction]
    time_base: Fraction
    rotation: int
    color_range: int
    color_space: int
    color_primaries: int
    color_transfer: int
    seekable: bool
    frame_count: int
    start_time: Optional[int]
    duration: Optional[int]
    bit_rate: int
    start_seconds: Optional[float]
    duration_seconds: Optional[float]

    @classmethod
    def from_struct(cls, s):
        return cls(
            codec=_formats.codec_name(s.codecId), codec_id=s.codecId, codec_code=s.codecCode,
            width=s.width, height=s.height, pixel_format=s.pixelFormat,
            bits_per_sample=s.bitsPerSample, sample_aspect_ratio=ratio(s.sarNum, s.sarDen),
            frame_rate=ratio(s.frameRateNum, s.frameRateDen),
            time_base=ratio(s.timeBaseNum, s.timeBaseDen, Fraction(1, 1000)),
            rotation=s.rotation, color_range=s.colorRange, color_space=s.colorSpace,
            color_primaries=s.colorPrimaries, color_transfer=s.colorTransfer,
            seekable=bool(s.isSeekable), frame_count=s.frameCount,
            start_time=time_or_none(s.startTime), duration=s.duration or None,
            bit_rate=s.bitRate,
            start_seconds=None if math.isnan(s.startTimeMs) else s.startTimeMs / 1000.0,
            duration_seconds=s.durationMs / 1000.0 if s.durationMs > 0 else None)


@dataclass(frozen=True)
class FrameInfo:
    """GetFrameInfo's description of a decoded frame; times None when unknown."""
    width: int
    height: int
    pixel_format: int
    pts: Optional[int]
    duration: Optional[int]
    key_frame: bool
    picture_type: Optional[str]
    interlaced: bool
    top_field_first: bool
    sample_aspect_ratio: Optional[Fraction]
    color_range: int
    color_space: int
    color_primaries: int
    color_transfer: int
    corrupt: bool

    @classmethod
    def from_struct(cls, s):
        return cls(
            width=s.width, height=s.height, pixel_format=s.pixelFormat,
            pts=time_or_none(s.pts), duration=time_or_none(s.duration),
            key_frame=bool(s.isKeyframe), picture_type=chr(s.pictureType) if s.pictureType else None,
            interlaced=bool(s.interlaced), top_field_first=bool(s.topFieldFirst),
            sample_aspect_ratio=ratio(s.sarNum, s.sarDen), color_range=s.colorRange,
            color_space=s.colorSpace, color_primaries=s.colorPrimaries,
            color_transfer=s.colorTransfer, corrupt=bool(s.isCorrupt))
