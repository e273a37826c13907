#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

namespace Decoder {

class BaseVideoConverter;

// What a handle wants its pictures turned into, the input the current
// converter was built for, the converter itself, and two frames that borrow
// host memory for the length of one call. One per decoder; the whole of a
// colour converter handle.
struct ConversionState {
    BaseVideoConverter* converter = nullptr;
    int32_t scalerFlags = 0;
    int32_t inPixelFormat = -1;
    AVFrame* inFrame = nullptr;
    int32_t inWidth = -1;
    int32_t inHeight = -1;
    int32_t outPixelFormat = -1;
    AVFrame* outFrame = nullptr;
    int32_t outWidth = -1;
    int32_t outHeight = -1;
    // The host's output thread count (0 = one per core); converters are
    // built for it and rebuilt when it changes.
    int32_t threadCount = 1;

    ConversionState();
    // Converter first, then the output frame, then the input frame.
    ~ConversionState();
    ConversionState(const ConversionState&) = delete;
    ConversionState& operator=(const ConversionState&) = delete;

    // False when a frame could not be allocated; such a record is never
    // bound or converted into, and the create functions refuse it.
    bool IsComplete() const { return inFrame && outFrame; }
    void ReplaceConverter(BaseVideoConverter* newConverter);
};

// An AVFrame for a ConversionState: allocated with no planes; bound to host
// memory through FrameBinding (convert/frame_binding.h).
int32_t MakeFrame(AVFrame** frame);
void FreeFrame(AVFrame** frame);

}  // namespace Decoder
