// The output family of the C interface: output settings of a decoder, the
// host-image calculators, and frame delivery.
#include "api/api_support.h"
#include "convert/conversion_state.h"
#include "convert/frame_binding.h"
#include "convert/frame_output.h"
#include "convert/picture_crop.h"
#include "convert/picture_rotation.h"
#include "convert/pixel_format_codes.h"
#include "convert/threaded_scale.h"
#include "decoder/gpu_video_decoder.h"
#include "framebridge.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using framebridge::Api::DecoderOf;
using framebridge::Api::Guarded;

namespace {
// The state belongs to the decoder, so the pointer is good only until FreeDecoder.
framebridge::ConversionState* StateOf(void** handle) {
    auto* decoder = DecoderOf(handle);
    return decoder ? &decoder->Conversion() : nullptr;
}

// What the next FillOutBuffer produces, as far as it is known: the getters
// all answer from this, so a buffer sized from them fits what is written.
bool NextOutputOf(void** handle, framebridge::OutputSettings* output) {
    // A state exists only when the handle holds a decoder, so this check also covers the DecoderOf
    // dereference below.
    const framebridge::ConversionState* state = StateOf(handle);
    if (!state) return false;
    *output = state->Resolve(DecoderOf(handle)->Picture());
    return true;
}
}  // namespace

extern "C" {

// Stores a request and checks neither format nor size; it is resolved against the current picture
// when a getter asks. An empty handle is answered with FB_OUTPUT_NO_FRAME here, where the later
// setters use FB_OUTPUT_EMPTY_HANDLE.
FRAMEBRIDGE_API int32_t SetOutFrameFormat(void** handle, int32_t scalerFlags, int32_t pixelCode,
                                          int32_t width, int32_t height) {
    framebridge::ConversionState* state = StateOf(handle);
    if (!state) return FB_OUTPUT_NO_FRAME;
    state->SetRequest(framebridge::OutputSettings{framebridge::PixelFormatFromCode(pixelCode),
                                                  width, height, scalerFlags});
    return FB_OUTPUT_OK;
}

// The size comes from the resolved settings, not the bare request, so it can change when a new
// picture or setting arrives. Ask again after either, before reusing a buffer.
FRAMEBRIDGE_API int32_t GetOutBufferSize(void** handle) {
    framebridge::OutputSettings output;
    return NextOutputOf(handle, &output) && output.HasSize()
               ? framebridge::ImageBufferSize(output.pixelFormat, output.width, output.height)
               : framebridge::Api::kNoValue;
}

FRAMEBRIDGE_API int32_t GetWidth(void** handle) {
    framebridge::OutputSettings output;
    return NextOutputOf(handle, &output) && output.HasSize() ? output.width
                                                             : framebridge::Api::kNoValue;
}

FRAMEBRIDGE_API int32_t GetHeight(void** handle) {
    framebridge::OutputSettings output;
    return NextOutputOf(handle, &output) && output.HasSize() ? output.height
                                                             : framebridge::Api::kNoValue;
}

// Needs no size, unlike GetWidth and GetHeight, so a stated format can be reported before the
// first picture. The number is the resolved pixel format itself, not translated back into the code
// SetOutFrameFormat takes.
FRAMEBRIDGE_API int32_t GetOutPixelFormat(void** handle) {
    framebridge::OutputSettings output;
    if (!NextOutputOf(handle, &output)) return framebridge::Api::kNoValue;
    // Unstated, the format is the library's choice once there is a picture.
    const bool known = StateOf(handle)->Settled().HasFormat() || DecoderOf(handle)->HasPicture();
    return known ? output.pixelFormat : framebridge::Api::kNoValue;
}

// Needs no decoder. It shares ImageBufferSize with GetOutBufferSize, so both give the same number
// for the same format and size.
FRAMEBRIDGE_API int32_t CalculateBufferSize(int32_t pixelCode, int32_t width, int32_t height) {
    return framebridge::ImageBufferSize(framebridge::PixelFormatFromCode(pixelCode), width, height);
}

FRAMEBRIDGE_API int32_t CalculatePlaneOffsetsAndStrides(uint8_t* buffer, int32_t pixelCode,
                                                        int32_t width, int32_t height,
                                                        uint8_t* planes[8], int32_t lineSizes[8]) {
    if (!planes || !lineSizes) return framebridge::Api::kRefused;
    // FFmpeg fills only four entries of each array while the host passes eight, so the rest must
    // be cleared here or would keep old values.
    for (int plane = 0; plane < 8; ++plane) {
        planes[plane] = nullptr;
        lineSizes[plane] = 0;
    }
    // Alignment 1 means rows without padding. For planar 4:2:0 at 640x480 the strides are 640, 320
    // and 320, and the planes start at offsets 0, 307200 and 384000.
    return av_image_fill_arrays(planes, lineSizes, buffer,
                                framebridge::PixelFormatFromCode(pixelCode), width, height, 1) >= 0
               ? framebridge::Api::kAccepted
               : framebridge::Api::kRefused;
}

// No buffer size is passed, so the host must have sized the buffer from GetOutBufferSize under the
// current settings. FillOutBufferChecked is the form that compares.
FRAMEBRIDGE_API int32_t FillOutBuffer(void** handle, uint8_t* buffer) {
    return Guarded(FB_OUTPUT_NO_FRAME, [&] {
        framebridge::ConversionState* state = StateOf(handle);
        return state ? framebridge::FillOutBuffer(*state, DecoderOf(handle)->Picture(), buffer)
                     : FB_OUTPUT_EMPTY_HANDLE;
    });
}

FRAMEBRIDGE_API int32_t FillOutBufferChecked(void** handle, uint8_t* buffer, int64_t bufferSize) {
    return Guarded(FB_OUTPUT_NO_FRAME, [&] {
        framebridge::ConversionState* state = StateOf(handle);
        if (!state) return FB_OUTPUT_EMPTY_HANDLE;
        // While no size is known this is -1, and the comparison is skipped so that FillOutBuffer
        // gives the reason itself. With 460800 bytes needed, a buffer of 460799 is refused and one
        // of 460800 goes on; a negative bufferSize is refused too.
        const int32_t needed = GetOutBufferSize(handle);
        if (needed > 0 && bufferSize < needed) return FB_OUTPUT_BAD_BUFFER;
        return framebridge::FillOutBuffer(*state, DecoderOf(handle)->Picture(), buffer);
    });
}

// Only stores the count; no conversion work is done here, and a refused count leaves the old one
// in place.
FRAMEBRIDGE_API int32_t SetOutputThreadCount(void** handle, int32_t count) {
    framebridge::ConversionState* state = StateOf(handle);
    if (!state) return FB_OUTPUT_EMPTY_HANDLE;
    if (!framebridge::IsValidThreadCount(count)) return FB_OUTPUT_BAD_ARGUMENT;
    state->threadCount = count;
    return FB_OUTPUT_OK;
}

FRAMEBRIDGE_API int32_t SetOutRotation(void** handle, int32_t degrees) {
    framebridge::ConversionState* state = StateOf(handle);
    if (!state) return FB_OUTPUT_EMPTY_HANDLE;
    if (!framebridge::IsValidRotation(degrees)) return FB_OUTPUT_BAD_ARGUMENT;
    // Has to be stored before the request is set again, since that step is what lets an unstated
    // size follow the turn.
    state->rotation = degrees;
    // An unstated size follows the new turn, as a new request's would.
    state->SetRequest(state->Request());
    return FB_OUTPUT_OK;
}

FRAMEBRIDGE_API int32_t SetOutCrop(void** handle, int32_t x, int32_t y, int32_t width,
                                   int32_t height) {
    framebridge::ConversionState* state = StateOf(handle);
    if (!state) return FB_OUTPUT_EMPTY_HANDLE;
    const framebridge::CropRect rect{x, y, width, height};
    // Checked before anything is stored, so a refused rectangle leaves the earlier crop and
    // request in force. The current picture is not consulted here.
    if (!framebridge::IsValidCrop(rect)) return FB_OUTPUT_BAD_ARGUMENT;
    state->crop = rect;
    // An unstated size follows the new rectangle, as a new request's would.
    state->SetRequest(state->Request());
    return FB_OUTPUT_OK;
}

FRAMEBRIDGE_API int32_t SetOutColorOverride(void** handle, int32_t colorSpace, int32_t colorRange,
                                            int32_t outputRange) {
    framebridge::ConversionState* state = StateOf(handle);
    if (!state) return FB_OUTPUT_EMPTY_HANDLE;
    const framebridge::ColorOverride stated{colorSpace, colorRange, outputRange};
    if (!framebridge::IsValidColorOverride(stated)) return FB_OUTPUT_BAD_ARGUMENT;
    // Replaces the three values together; to change one, the host must state the other two again.
    // The request is not set again, as colours do not alter the output size.
    state->color = stated;
    return FB_OUTPUT_OK;
}

// Formats and sizes come with the call and are forwarded as given, so the request made through
// SetOutFrameFormat is not consulted here.
FRAMEBRIDGE_API int32_t FillTwoOutBufferGpu(void** handle, int32_t firstFormat, int32_t firstWidth,
                                            int32_t firstHeight, uint8_t* firstBuffer,
                                            int32_t secondFormat, int32_t secondWidth,
                                            int32_t secondHeight, uint8_t* secondBuffer) {
    return Guarded(FB_OUTPUT_NO_FRAME, [&] {
        auto* decoder = DecoderOf(handle);
        if (!decoder) return FB_OUTPUT_EMPTY_HANDLE;
        // The two-output converter and the device exist only on a CUDA decoder.
        if (!decoder->IsCuda()) return FB_OUTPUT_NOT_CUDA_FRAME;
        // The cast itself checks nothing; it is valid only because IsCuda was asked first, so the
        // two must stay in this order.
        auto& gpu = static_cast<framebridge::GpuVideoDecoder&>(*decoder);
        return gpu.FillTwoOutBuffers(firstFormat, firstWidth, firstHeight, firstBuffer,
                                     secondFormat, secondWidth, secondHeight, secondBuffer);
    });
}

}  // extern "C"
