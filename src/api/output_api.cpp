// The output family of the C interface: output settings of a decoder, the
// host-image calculators, and frame delivery.
#include "api/api_support.h"
#include "convert/frame_binding.h"
#include "convert/frame_output.h"
#include "convert/pixel_format_codes.h"
#include "convert/threaded_scale.h"
#include "framebridge.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using Api::DecoderOf;
using Api::Guarded;

namespace {
Decoder::ConversionState* StateOf(void** handle) {
    auto* decoder = DecoderOf(handle);
    return decoder ? decoder->conversionState.get() : nullptr;
}

// What the next FillOutBuffer produces, once that is known: a stated size
// (both values), or the decoded one after the first frame. The getters all
// answer from this, so a buffer sized from them fits what is written.
bool OutputOf(void** handle, Decoder::EffectiveOutput* output) {
    Decoder::ConversionState* state = StateOf(handle);
    if (!state) return false;
    const bool sizeStated = state->outWidth > 0 && state->outHeight > 0;
    if (!sizeStated && !DecoderOf(handle)->HasValidFrameInfo()) return false;
    *output = Decoder::EffectiveOutputOf(*DecoderOf(handle));
    return true;
}
}  // namespace

extern "C" {

FRAMEBRIDGE_API int32_t SetOutFrameFormat(void** handle, int32_t scalerFlags, int32_t pixelCode,
                                          int32_t width, int32_t height) {
    Decoder::ConversionState* state = StateOf(handle);
    if (!state) return FB_OUTPUT_NO_FRAME;
    state->outPixelFormat = Decoder::PixelFormatFromCode(pixelCode);
    state->outHeight = height;
    state->outWidth = width;
    state->scalerFlags = scalerFlags;
    return FB_OUTPUT_OK;
}

FRAMEBRIDGE_API int32_t GetOutBufferSize(void** handle) {
    Decoder::EffectiveOutput output;
    return OutputOf(handle, &output)
               ? Decoder::ImageBufferSize(output.pixelFormat, output.width, output.height)
               : Api::kNoValue;
}

FRAMEBRIDGE_API int32_t GetWidth(void** handle) {
    Decoder::EffectiveOutput output;
    return OutputOf(handle, &output) ? output.width : Api::kNoValue;
}

FRAMEBRIDGE_API int32_t GetHeight(void** handle) {
    Decoder::EffectiveOutput output;
    return OutputOf(handle, &output) ? output.height : Api::kNoValue;
}

FRAMEBRIDGE_API int32_t GetOutPixelFormat(void** handle) {
    Decoder::ConversionState* state = StateOf(handle);
    if (!state) return Api::kNoValue;
    if (state->outPixelFormat != -1) return state->outPixelFormat;
    return DecoderOf(handle)->HasValidFrameInfo() ? AV_PIX_FMT_BGR24 : Api::kNoValue;
}

FRAMEBRIDGE_API int32_t CalculateBufferSize(int32_t pixelCode, int32_t width, int32_t height) {
    return Decoder::ImageBufferSize(Decoder::PixelFormatFromCode(pixelCode), width, height);
}

FRAMEBRIDGE_API int32_t CalculatePlaneOffsetsAndStrides(uint8_t* buffer, int32_t pixelCode,
                                                        int32_t width, int32_t height,
                                                        uint8_t* planes[8], int32_t lineSizes[8]) {
    if (!planes || !lineSizes) return Api::kRefused;
    for (int plane = 0; plane < 8; ++plane) {
        planes[plane] = nullptr;
        lineSizes[plane] = 0;
    }
    return av_image_fill_arrays(planes, lineSizes, buffer, Decoder::PixelFormatFromCode(pixelCode),
                                width, height, 1) >= 0
               ? Api::kAccepted
               : Api::kRefused;
}

FRAMEBRIDGE_API int32_t FillOutBuffer(void** handle, uint8_t* buffer) {
    return Guarded(FB_OUTPUT_NO_FRAME, [&] {
        auto* decoder = DecoderOf(handle);
        return decoder ? Decoder::FillOutBuffer(*decoder, buffer) : FB_OUTPUT_EMPTY_HANDLE;
    });
}

FRAMEBRIDGE_API int32_t FillOutBufferChecked(void** handle, uint8_t* buffer, int64_t bufferSize) {
    return Guarded(FB_OUTPUT_NO_FRAME, [&] {
        auto* decoder = DecoderOf(handle);
        if (!decoder) return FB_OUTPUT_EMPTY_HANDLE;
        const int32_t needed = GetOutBufferSize(handle);
        if (needed > 0 && bufferSize < needed) return FB_OUTPUT_BAD_BUFFER;
        return Decoder::FillOutBuffer(*decoder, buffer);
    });
}

FRAMEBRIDGE_API int32_t SetOutputThreadCount(void** handle, int32_t count) {
    Decoder::ConversionState* state = StateOf(handle);
    if (!state) return FB_OUTPUT_EMPTY_HANDLE;
    if (!Decoder::IsValidThreadCount(count)) return FB_OUTPUT_BAD_ARGUMENT;
    state->threadCount = count;
    return FB_OUTPUT_OK;
}

FRAMEBRIDGE_API int32_t FillTwoOutBufferGpu(void** handle, int32_t firstFormat, int32_t firstWidth,
                                            int32_t firstHeight, uint8_t* firstBuffer,
                                            int32_t secondFormat, int32_t secondWidth,
                                            int32_t secondHeight, uint8_t* secondBuffer) {
    return Guarded(FB_OUTPUT_NO_FRAME, [&] {
        auto* decoder = DecoderOf(handle);
        if (!decoder) return FB_OUTPUT_EMPTY_HANDLE;
        return Decoder::FillTwoOutBuffers(*decoder, firstFormat, firstWidth, firstHeight,
                                          firstBuffer, secondFormat, secondWidth, secondHeight,
                                          secondBuffer);
    });
}

}  // extern "C"
