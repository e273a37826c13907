// Everything about building a libswscale context lives here, so the software
// converter and the staged pass of the CUDA converters share one rule for
// colour details and one set of guards.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace framebridge {

// The colour details of a source picture that decide how it converts to RGB.
struct ColorDetails {
    bool fullRange = false;
    int swsMatrix = SWS_CS_DEFAULT;  // SWS_CS_* coefficients
    // Set by a host's override: the range is stated, not read from a name
    // (formats without a full-range name take it from here too).
    bool rangeStated = false;
    // A YUV output's range as the host states it: -1 the source's own (the
    // default), 0 limited, 1 full.
    int outputRange = -1;
    bool operator==(const ColorDetails& other) const {
        return fullRange == other.fullRange && swsMatrix == other.swsMatrix &&
               rangeStated == other.rangeStated && outputRange == other.outputRange;
    }
    bool operator!=(const ColorDetails& other) const { return !(*this == other); }
};

// A frame's own details: full range for YUVJ formats and frames tagged full
// range; the matrix it is tagged with (libswscale's default when untagged).
ColorDetails ColorDetailsOf(const AVFrame* frame);
// What a bare pixel format says: full range for the YUVJ formats.
ColorDetails ColorDetailsOfFormat(int32_t format);

// What a host states over a stream's colour tags: FFmpeg's AVColorSpace and
// AVColorRange numbers for the input (-1: as tagged) and the range of YUV
// outputs (-1: the input's own).
struct ColorOverride {
    int32_t space = -1;
    int32_t range = -1;
    int32_t outputRange = -1;
    bool IsSet() const { return space >= 0 || range >= 0 || outputRange >= 0; }
};
// Whether each value is -1 or a number FFmpeg defines (spaces 0 to 14 but 3,
// ranges 1 and 2; unspecified is no statement).
bool IsValidColorOverride(const ColorOverride& stated);
// `details` with the host's statements put over them.
ColorDetails OverriddenColor(ColorDetails details, const ColorOverride& stated);

// False for requests libswscale would abort or crash on instead of
// refusing: formats it does not take, sizes FFmpeg's image checks reject,
// and the tiny shapes found to raise SIGFPE inside it.
bool IsSafeScalerRequest(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                         int32_t outWidth, int32_t outHeight, int32_t flags);

// A context for exactly this conversion, which the caller owns (as
// sws_getContext's), or null when it is refused. RGB and
// gray outputs honour the source's colour details, as FFmpeg's scale filter
// does; YUV outputs keep the source's range and matrix untouched. A context
// for more than one thread (ResolveThreadCount's answer) splits each
// sws_scale_frame across libswscale's workers; where its options cannot be
// set the context is built for one thread, which writes the same bytes.
SwsContext* CreateScalerContext(int32_t inFormat, int32_t inWidth, int32_t inHeight,
                                const ColorDetails& inColor, int32_t outFormat, int32_t outWidth,
                                int32_t outHeight, int32_t flags, int32_t threads = 1);

// The flags a decoder's output uses when the host stated none: fast
// bilinear, with accurate rounding only for a pure format conversion whose
// width or height is not a multiple of 8.
int32_t DefaultScalerFlags(int32_t inWidth, int32_t inHeight, int32_t inPixelFormat,
                           int32_t outWidth, int32_t outHeight, int32_t outPixelFormat);

}  // namespace framebridge
