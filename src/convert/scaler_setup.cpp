#include "convert/scaler_setup.h"

#include "color_tags.h"
#include "ffmpeg_ptr.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace framebridge {

namespace {

bool IsFullRangeFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P: return true;
        default: return false;
    }
}

int SwsMatrixOf(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        default: return SWS_CS_DEFAULT;
    }
}

// libswscale picks its unscaled shortcuts from the range it knows at
// initialisation, so a full-range source is named by its YUVJ format, as
// FFmpeg's scale filter names it, rather than corrected afterwards.
int32_t FullRangeName(int32_t format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P: return AV_PIX_FMT_YUVJ420P;
        case AV_PIX_FMT_YUV422P: return AV_PIX_FMT_YUVJ422P;
        case AV_PIX_FMT_YUV444P: return AV_PIX_FMT_YUVJ444P;
        case AV_PIX_FMT_YUV440P: return AV_PIX_FMT_YUVJ440P;
        case AV_PIX_FMT_YUV411P: return AV_PIX_FMT_YUVJ411P;
        default: return format;
    }
}

bool IsYuvFormat(int format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) &&
           descriptor->nb_components >= 3;
}

// What sws_getCachedContext builds from these values, with libswscale's
// `threads` option added; null when an option is refused or the set-up
// fails.
SwsContext* ThreadedContext(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                            int32_t outWidth, int32_t outHeight, int32_t flags, int32_t threads) {
    SwsContextPtr context(sws_alloc_context());
    if (!context) return nullptr;
    const struct {
        const char* name;
        int64_t value;
    } options[] = {{"srcw", inWidth},
                   {"srch", inHeight},
                   {"src_format", inFormat},
                   {"dstw", outWidth},
                   {"dsth", outHeight},
                   {"dst_format", outFormat},
                   {"sws_flags", static_cast<uint32_t>(flags)},
                   {"threads", threads}};
    for (const auto& option : options) {
        if (av_opt_set_int(context.get(), option.name, option.value, 0) < 0) return nullptr;
    }
    if (sws_init_context(context.get(), nullptr, nullptr) < 0) return nullptr;
    return context.release();
}

}  // namespace

ColorDetails ColorDetailsOf(const AVFrame* frame) {
    ColorDetails details;
    // Decoders copy these tags from the bitstream unchecked.
    details.fullRange = IsFullRangeFormat(frame->format) ||
                        framebridge::KnownColorRange(framebridge::RawTag(frame->color_range)) ==
                            AVCOL_RANGE_JPEG;
    details.swsMatrix =
        SwsMatrixOf(framebridge::KnownColorSpace(framebridge::RawTag(frame->colorspace)));
    return details;
}

ColorDetails ColorDetailsOfFormat(int32_t format) {
    ColorDetails details;
    details.fullRange = IsFullRangeFormat(format);
    return details;
}

bool IsValidColorOverride(const ColorOverride& stated) {
    const bool space = stated.space == -1 ||
                       (stated.space >= AVCOL_SPC_RGB && stated.space <= AVCOL_SPC_ICTCP &&
                        stated.space != AVCOL_SPC_RESERVED &&
                        stated.space != AVCOL_SPC_UNSPECIFIED);
    auto range = [](int32_t value) {
        return value == -1 || value == AVCOL_RANGE_MPEG || value == AVCOL_RANGE_JPEG;
    };
    return space && range(stated.range) && range(stated.outputRange);
}

ColorDetails OverriddenColor(ColorDetails details, const ColorOverride& stated) {
    if (stated.space >= 0) details.swsMatrix = SwsMatrixOf(static_cast<AVColorSpace>(stated.space));
    if (stated.range >= 0) {
        details.fullRange = stated.range == AVCOL_RANGE_JPEG;
        details.rangeStated = true;
    }
    if (stated.outputRange >= 0) details.outputRange = stated.outputRange == AVCOL_RANGE_JPEG;
    return details;
}

bool IsSafeScalerRequest(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                         int32_t outWidth, int32_t outHeight, int32_t flags) {
    // AV_PIX_FMT_NONE trips an assertion inside libswscale: test before.
    if (inFormat < 0 || outFormat < 0 || inFormat >= AV_PIX_FMT_NB || outFormat >= AV_PIX_FMT_NB)
        return false;
    if (!sws_isSupportedInput(static_cast<AVPixelFormat>(inFormat)) ||
        !sws_isSupportedOutput(static_cast<AVPixelFormat>(outFormat)))
        return false;
    if (av_image_check_size(inWidth, inHeight, 0, nullptr) < 0 ||
        av_image_check_size(outWidth, outHeight, 0, nullptr) < 0)
        return false;
    // Fast bilinear into an 8-pixel-wide YUV 4:1:1 picture divides by zero
    // in FFmpeg 5.1's chroma scaler set-up (found by probing every small
    // shape between the formats of the table).
    if ((flags & SWS_FAST_BILINEAR) && outFormat == AV_PIX_FMT_YUV411P && outWidth == 8)
        return false;
    return true;
}

SwsContext* CreateScalerContext(int32_t inFormat, int32_t inWidth, int32_t inHeight,
                                const ColorDetails& inColor, int32_t outFormat, int32_t outWidth,
                                int32_t outHeight, int32_t flags, int32_t threads) {
    if (!IsSafeScalerRequest(inFormat, inWidth, inHeight, outFormat, outWidth, outHeight, flags))
        return nullptr;
    const int32_t sourceName = inColor.fullRange ? FullRangeName(inFormat) : inFormat;
    // Between YUV formats the samples keep their range: a full-range
    // picture delivered as YUV is that picture's own bytes, unless the host
    // states the output's range.
    const bool outputFull = inColor.outputRange >= 0 ? inColor.outputRange == 1 : inColor.fullRange;
    const int32_t destinationName = outputFull ? FullRangeName(outFormat) : outFormat;
    SwsContext* context = threads > 1
                              ? ThreadedContext(sourceName, inWidth, inHeight, destinationName,
                                                outWidth, outHeight, flags, threads)
                              : nullptr;
    if (!context)
        context = sws_getCachedContext(
            nullptr, inWidth, inHeight, static_cast<AVPixelFormat>(sourceName), outWidth, outHeight,
            static_cast<AVPixelFormat>(destinationName), flags, nullptr, nullptr, nullptr);
    if (!context || !IsYuvFormat(inFormat)) return context;

    int* inverseTable;
    int* table;
    int sourceFull, destinationFull, brightness, contrast, saturation;
    if (sws_getColorspaceDetails(context, &inverseTable, &sourceFull, &table, &destinationFull,
                                 &brightness, &contrast, &saturation) < 0)
        return context;
    // As FFmpeg's scale filter does: the output side takes the source's
    // matrix too.
    const int* sourceMatrix = sws_getCoefficients(inColor.swsMatrix);
    // Stated ranges hold also for formats that have no full-range name.
    if (inColor.rangeStated) sourceFull = inColor.fullRange;
    if (inColor.outputRange >= 0 && IsYuvFormat(outFormat)) destinationFull = inColor.outputRange;
    sws_setColorspaceDetails(context, sourceMatrix, sourceFull, sourceMatrix, destinationFull,
                             brightness, contrast, saturation);
    return context;
}

int32_t DefaultScalerFlags(int32_t inWidth, int32_t inHeight, int32_t inPixelFormat,
                           int32_t outWidth, int32_t outHeight, int32_t outPixelFormat) {
    const bool pureFormatConversion = outWidth == inWidth && outHeight == inHeight &&
                                      outPixelFormat != inPixelFormat;
    if (pureFormatConversion && (inWidth % 8 != 0 || inHeight % 8 != 0))
        return SWS_FAST_BILINEAR | SWS_ACCURATE_RND;
    return SWS_FAST_BILINEAR;
}

}  // namespace framebridge
