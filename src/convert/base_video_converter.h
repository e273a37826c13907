#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

namespace framebridge {

struct ColorDetails;

// A number no other converter of the process has had.
uint64_t NextConverterSerial();

// A converter serves one input shape and one output shape for its whole
// life; a change of either means a new converter.
class BaseVideoConverter {
public:
    BaseVideoConverter(int32_t inFormat, int32_t inW, int32_t inH, int32_t outFormat, int32_t outW,
                       int32_t outH)
        : inPixelFormat(inFormat),
          outPixelFormat(outFormat),
          inWidth(inW),
          inHeight(inH),
          outWidth(outW),
          outHeight(outH),
          serial(NextConverterSerial()) {}
    virtual ~BaseVideoConverter() = default;
    BaseVideoConverter(const BaseVideoConverter&) = delete;
    BaseVideoConverter& operator=(const BaseVideoConverter&) = delete;

    // Converts the input frame's picture into the output frame's planes,
    // which the caller has bound to host memory. Answers in the output
    // family (FB_OUTPUT_*, or an FFmpeg code passed through); the colour
    // converter's Convert translates to its own family.
    virtual int32_t ConvertFrame(AVFrame* input, AVFrame* output) = 0;

    // Whether the converter was built for a source with these colour
    // details; converters that do not depend on them accept any.
    virtual bool IsSameColor(const ColorDetails&) const { return true; }
    // Whether the converter was built for this output thread count (a
    // host's count, 0 included); converters without a libswscale pass
    // accept any.
    virtual bool IsSameThreadCount(int32_t) const { return true; }

    // True once a failure has left the converter unusable for later
    // pictures; the caller then builds a new one.
    virtual bool NeedsRebuild() const { return false; }

    bool IsSameInput(int32_t format, int32_t w, int32_t h) const {
        return format == inPixelFormat && w == inWidth && h == inHeight;
    }
    bool IsSameOutput(int32_t format, int32_t w, int32_t h) const {
        return format == outPixelFormat && w == outWidth && h == outHeight;
    }

    const int32_t inPixelFormat;
    const int32_t outPixelFormat;
    const int32_t inWidth;
    const int32_t inHeight;
    const int32_t outWidth;
    const int32_t outHeight;
    // Tells converters apart across rebuilds, where a new one may take the
    // old one's address.
    const uint64_t serial;
};

}  // namespace framebridge
