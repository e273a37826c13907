#include "decoder/decoder_factory.h"

#include <new>

#include "convert/conversion_state.h"
#include "decoder/gpu_video_decoder.h"
#include "decoder/video_decoder.h"
#include "platform/platform.h"

namespace Decoder {

int32_t InstallDecoder(void** handle, BaseVideoDecoder* decoder) {
    if (!handle) {
        delete decoder;
        return -1;
    }
    *handle = nullptr;
    if (!decoder) return -1;
    if (!decoder->frame) {
        delete decoder;
        return -1;
    }
    auto* state = new (std::nothrow) ConversionState();
    if (!state || !state->IsComplete()) {
        delete state;
        delete decoder;
        return -1;
    }
    decoder->conversionState = state;
    *handle = decoder;
    return 0;
}

int32_t InstallSoftwareDecoder(void** handle, AVCodecID codecId) {
    if (!handle) return -1;
    return InstallDecoder(handle, new (std::nothrow) VideoDecoder(codecId));
}

void DestroyDecoder(void** handle) {
    if (!handle) return;
    auto* decoder = static_cast<BaseVideoDecoder*>(*handle);
    if (!decoder) return;
    delete decoder->conversionState;
    decoder->conversionState = nullptr;
    // A CUDA decoder releases its two-output converter first thing in its
    // destructor, before its device reference and codec context.
    delete decoder;
    *handle = nullptr;
}

int32_t ExposeFramePlanes(const BaseVideoDecoder& decoder, uint8_t* planes[8],
                          int32_t lineSizes[8], int32_t* pixelFormat, int32_t* width,
                          int32_t* height) {
    if (!planes || !lineSizes || !pixelFormat || !width || !height) return -1;
    if (decoder.IsCuda()) {
        Platform::WriteDiagnostic("ERROR: GetDecoderBackBufferUnsafe called for GPU decoder\n");
        return -5;
    }
    AVFrame* current = nullptr;
    if (decoder.GetFrameInfo(&current, pixelFormat, width, height) != 0) return -1;
    for (int plane = 0; plane < 8; ++plane) {
        planes[plane] = current->data[plane];
        lineSizes[plane] = current->linesize[plane];
    }
    return 0;
}

}  // namespace Decoder
