#include "convert/conversion_state.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "convert/base_video_converter.h"

#include <atomic>

namespace Decoder {

uint64_t NextConverterSerial() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

ConversionState::ConversionState() {
    MakeFrame(&inFrame);
    MakeFrame(&outFrame);
}

ConversionState::~ConversionState() {
    ReplaceConverter(nullptr);
    FreeFrame(&outFrame);
    FreeFrame(&inFrame);
}

void ConversionState::ReplaceConverter(Decoder::BaseVideoConverter* newConverter) {
    delete converter;
    converter = newConverter;
}

int32_t MakeFrame(AVFrame** frame) {
    *frame = av_frame_alloc();
    if (!*frame) return -1;
    UnbindFrame(*frame);
    return 0;
}

void UnbindFrame(AVFrame* frame) {
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
        frame->data[plane] = nullptr;
        frame->linesize[plane] = 0;
    }
}

int32_t BindFrame(AVFrame* frame, int32_t pixelFormat, int32_t width, int32_t height,
                  uint8_t* buffer) {
    frame->width = width;
    frame->height = height;
    frame->format = pixelFormat;
    UnbindFrame(frame);
    const int result = av_image_fill_arrays(frame->data, frame->linesize, buffer,
                                            static_cast<AVPixelFormat>(pixelFormat), width,
                                            height, 1);
    // FFmpeg may leave partial plane pointers behind on failure.
    if (result <= 0) UnbindFrame(frame);
    return result;
}

void FreeFrame(AVFrame** frame) {
    if (*frame) av_frame_free(frame);
}

int32_t DefaultScalerFlags(int32_t inWidth, int32_t inHeight, int32_t inPixelFormat,
                           int32_t outWidth, int32_t outHeight, int32_t outPixelFormat) {
    const bool pureFormatConversion =
        outWidth == inWidth && outHeight == inHeight && outPixelFormat != inPixelFormat;
    if (pureFormatConversion && (inWidth % 8 != 0 || inHeight % 8 != 0))
        return SWS_FAST_BILINEAR | SWS_ACCURATE_RND;
    return SWS_FAST_BILINEAR;
}

}  // namespace Decoder
