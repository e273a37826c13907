// The facts of the chosen video stream, as the container and probing left
// them in the stream and its codec parameters.
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "color_tags.h"
#include "decoder/codec_table.h"
#include "reader/avp_reader.h"
#include "reader/reader_time.h"

namespace framebridge {

namespace {

// The display matrix turns the picture counter-clockwise by FFmpeg's angle;
// hosts are told the clockwise turn, on the nearest quarter.
int32_t ClockwiseRotation(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The rotation is computed from a whole 3x3 matrix of int32, so side data too small for one
    // counts as no rotation.
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double counterClockwise =
        av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // A matrix with a zero scale gives NaN, which lround could not turn into a usable number.
    if (!std::isfinite(counterClockwise)) return 0;
    // Rounds to quarter turns, then brings the count into 0..3. The 4 is added because % keeps the
    // sign in C++: 90 degrees counter-clockwise is -1 quarter, -1 % 4 is -1, and (-1 + 4) % 4 * 90
    // is 270 clockwise.
    const long quarters = std::lround(-counterClockwise / 90.0);
    return static_cast<int32_t>(((quarters % 4) + 4) % 4 * 90);
}

int32_t BitsPerSample(const AVCodecParameters* parameters) {
    // The first component's depth stands for the whole format: 10 for yuv420p10. A format not yet
    // known has no descriptor; the codec parameters' raw depth is used then, or 0.
    if (const AVPixFmtDescriptor* descriptor =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters->format)))
        return descriptor->comp[0].depth;
    return parameters->bits_per_raw_sample > 0 ? parameters->bits_per_raw_sample : 0;
}

bool IsYuvjFormat(int format) { return NormalizeYuvjFormat(format) != format; }

// The average rate wins over r_frame_rate when it is usable. With neither the result is 0/1, so
// the denominator is never zero.
AVRational RateOf(const AVStream* stream) {
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{0, 1};
}

// The result is in the stream's time base. The container's duration is in microseconds and must be
// rescaled: 2000000 becomes 180000 at 1/90000.
int64_t DurationOf(const AVFormatContext* context, const AVStream* stream) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) return stream->duration;
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        return av_rescale_q(context->duration, AV_TIME_BASE_Q, stream->time_base);
    return 0;
}

}  // namespace

bool AvpReader::IsSeekable() const {
    // An SDP file can seek, the RTP it announces cannot.
    if (DepacketisesRtp(formatContext_->iformat)) return false;
    // A memory source needs no I/O flag to seek. Otherwise a null pb, as with formats that do
    // their own I/O, means no seeking.
    return fromMemory_ ||
           (formatContext_->pb && (formatContext_->pb->seekable & AVIO_SEEKABLE_NORMAL));
}

double AvpReader::SeekRangeEndMs() const {
    const double durationMs = DurationMs(formatContext_->duration);
    const AVStream* stream = VideoStream();
    // The duration is a length, so a late start moves the end: a start of 1480 ms and 10000 ms of
    // video end at 11480. An unknown, zero or negative start adds nothing.
    if (stream->start_time == AV_NOPTS_VALUE || stream->start_time <= 0) return durationMs;
    // Whole milliseconds, as the duration: 133200 / 90000 s must give 1480,
    // not 1479.999...
    const int64_t startMs =
        av_rescale_q(stream->start_time, stream->time_base, AVRational{1, 1000});
    return static_cast<double>(startMs) + durationMs;
}

AVRational AvpReader::FrameRate() const { return RateOf(VideoStream()); }

int64_t AvpReader::Duration() const { return DurationOf(formatContext_.get(), VideoStream()); }

AvpStreamInfo AvpReader::StreamInfo() const {
    AvpStreamInfo info{};
    const int count = VideoStreamCount();
    for (int videoIndex = 0; videoIndex < count; ++videoIndex)
        if (VideoStreamAt(formatContext_.get(), videoIndex) == videoStreamIndex_)
            info = InfoOf(VideoStream(), videoIndex);
    return info;
}

bool AvpReader::StreamInfoAt(int videoIndex, AvpStreamInfo* info) const {
    const std::optional<int> stream = VideoStreamAt(formatContext_.get(), videoIndex);
    if (!stream) return false;
    *info = InfoOf(formatContext_->streams[*stream], videoIndex);
    return true;
}

AvpStreamInfo AvpReader::InfoOf(const AVStream* stream, int videoIndex) const {
    const AVCodecParameters* parameters = stream->codecpar;
    AvpStreamInfo info{};
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    info.codecId = decoder ? decoder->id : parameters->codec_id;
    info.codecCode = CodecCodeFromId(static_cast<AVCodecID>(info.codecId));
    info.width = parameters->width;
    info.height = parameters->height;
    info.pixelFormat = parameters->format >= 0 ? NormalizeYuvjFormat(parameters->format) : -1;
    info.bitsPerSample = BitsPerSample(parameters);

    const AVRational sar =
        av_guess_sample_aspect_ratio(formatContext_.get(), const_cast<AVStream*>(stream), nullptr);
    info.sarNum = sar.num > 0 && sar.den > 0 ? sar.num : 0;
    info.sarDen = sar.num > 0 && sar.den > 0 ? sar.den : 1;
    const AVRational rate = RateOf(stream);
    info.frameRateNum = rate.num;
    info.frameRateDen = rate.den;
    info.timeBaseNum = stream->time_base.num;
    info.timeBaseDen = stream->time_base.den;
    info.rotation = ClockwiseRotation(stream);

    // The normalised pixelFormat above no longer says that a YUVJ format is full range, so the
    // range is taken from the original format here, ahead of the stream's own tag.
    info.colorRange = IsYuvjFormat(parameters->format)
                          ? AVCOL_RANGE_JPEG
                          : KnownColorRange(RawTag(parameters->color_range));
    info.colorSpace = KnownColorSpace(RawTag(parameters->color_space));
    info.colorPrimaries = KnownColorPrimaries(RawTag(parameters->color_primaries));
    info.colorTransfer = KnownColorTransfer(RawTag(parameters->color_trc));
    info.isSeekable = IsSeekable() ? 1 : 0;

    info.frameCount = stream->nb_frames > 0 ? stream->nb_frames : 0;
    info.startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : FB_NO_TIME;
    info.duration = DurationOf(formatContext_.get(), stream);
    // The container's rate covers all its streams, so as a fallback it may exceed the video's own.
    info.bitRate = parameters->bit_rate > 0       ? parameters->bit_rate
                   : formatContext_->bit_rate > 0 ? formatContext_->bit_rate
                                                  : 0;
    // NAN marks an unknown start because 0 is a real one; an unknown duration is already 0 and
    // stays 0 in ms.
    info.startTimeMs =
        info.startTime != FB_NO_TIME ? PacketTimeMs(info.startTime, stream->time_base) : NAN;
    info.durationMs = PacketTimeMs(info.duration, stream->time_base);
    info.streamIndex = stream->index;
    info.videoIndex = videoIndex;
    return info;
}

}  // namespace framebridge
