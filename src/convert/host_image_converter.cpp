#include "convert/host_image_converter.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace Decoder {

namespace {

// More than libswscale's readers were seen to run past a plane (at most 20
// bytes over the sweep, the SIMD horizontal scalers with wide filters).
constexpr size_t kReadSlack = 128;
constexpr int kRowAlignment = 64;

}  // namespace

bool NeedsAlignedRows(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                      int32_t outWidth, int32_t outHeight) {
    if (inWidth != outWidth || inHeight != outHeight) return false;
    switch (inFormat) {
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21: return outFormat == AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_NV24:
        case AV_PIX_FMT_NV42: return outFormat == AV_PIX_FMT_YUV444P;
        default: return false;
    }
}

HostImageConverter::HostImageConverter(int32_t inFormat, int32_t inW, int32_t inH,
                                       int32_t outFormat, int32_t outW, int32_t outH,
                                       int32_t flags, const ColorDetails& inColor)
    : BaseVideoConverter(inFormat, inW, inH, outFormat, outW, outH),
      swsContext(CreateScalerContext(inFormat, inW, inH, inColor, outFormat, outW, outH, flags)) {
    if (!swsContext) return;  // every conversion fails; nothing to prepare
    const auto in = static_cast<AVPixelFormat>(inFormat);
    if (NeedsAlignedRows(inFormat, inW, inH, outFormat, outW, outH)) {
        complete_ = av_image_alloc(alignedIn_, alignedInLines_, inW, inH, in, kRowAlignment) >= 0 &&
                    av_image_alloc(alignedOut_, alignedOutLines_, outW, outH,
                                   static_cast<AVPixelFormat>(outFormat), kRowAlignment) >= 0;
        return;
    }
    int lines[4];
    ptrdiff_t lineSteps[4];
    size_t sizes[4];
    if (av_image_fill_linesizes(lines, in, inW) < 0) {
        complete_ = false;
        return;
    }
    for (int plane = 0; plane < 4; ++plane) lineSteps[plane] = lines[plane];
    if (av_image_fill_plane_sizes(sizes, in, inH, lineSteps) < 0) {
        complete_ = false;
        return;
    }
    // A plane followed by fewer than kReadSlack bytes of the image is read
    // from a padded copy instead.
    size_t after = 0;
    for (int plane = 3; plane >= 0; --plane) {
        if (!sizes[plane]) continue;
        if (after < kReadSlack) {
            planeBytes_[plane] = sizes[plane];
            paddedPlanes_[plane] = static_cast<uint8_t*>(av_mallocz(sizes[plane] + kReadSlack));
            if (!paddedPlanes_[plane]) complete_ = false;
        }
        after += sizes[plane];
    }
}

HostImageConverter::~HostImageConverter() {
    for (uint8_t* plane : paddedPlanes_) av_free(plane);
    av_freep(&alignedOut_[0]);
    av_freep(&alignedIn_[0]);
    sws_freeContext(swsContext);
}

int32_t HostImageConverter::ConvertFrame(AVFrame* input, AVFrame* output) {
    if (!swsContext || !complete_ || !input->data[0] || !output->data[0]) return -1;
    return alignedIn_[0] ? ConvertThroughAlignedCopies(input, output)
                         : ConvertWithPaddedPlanes(input, output);
}

int32_t HostImageConverter::ConvertWithPaddedPlanes(AVFrame* input, AVFrame* output) {
    const uint8_t* planes[4];
    for (int plane = 0; plane < 4; ++plane) {
        planes[plane] = input->data[plane];
        if (paddedPlanes_[plane]) {
            std::memcpy(paddedPlanes_[plane], input->data[plane], planeBytes_[plane]);
            planes[plane] = paddedPlanes_[plane];
        }
    }
    const int rows = sws_scale(swsContext, planes, input->linesize, 0, inHeight, output->data,
                               output->linesize);
    return rows > 0 ? 0 : -1;
}

int32_t HostImageConverter::ConvertThroughAlignedCopies(AVFrame* input, AVFrame* output) {
    av_image_copy(alignedIn_, alignedInLines_, const_cast<const uint8_t**>(input->data),
                  input->linesize, static_cast<AVPixelFormat>(inPixelFormat), inWidth, inHeight);
    const int rows = sws_scale(swsContext, alignedIn_, alignedInLines_, 0, inHeight, alignedOut_,
                               alignedOutLines_);
    if (rows <= 0) return -1;
    av_image_copy(output->data, output->linesize, const_cast<const uint8_t**>(alignedOut_),
                  alignedOutLines_, static_cast<AVPixelFormat>(outPixelFormat), outWidth,
                  outHeight);
    return 0;
}

}  // namespace Decoder
