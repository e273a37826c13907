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

// Frame operations: point an AVFrame at host memory and detach it again,
// never owning image memory.
int32_t MakeFrame(AVFrame** frame);
// Returns av_image_fill_arrays' answer: bytes of the image (> 0) or a
// negative FFmpeg error, with the planes left cleared.
int32_t BindFrame(AVFrame* frame, int32_t pixelFormat, int32_t width, int32_t height,
                  uint8_t* buffer);
void UnbindFrame(AVFrame* frame);
void FreeFrame(AVFrame** frame);

// Scoped binding: UnbindFrame on every path out of the call.
class FrameBinding {
public:
    FrameBinding(AVFrame* frame, int32_t pixelFormat, int32_t width, int32_t height,
                 uint8_t* buffer)
        : frame_(frame), result_(buffer ? BindFrame(frame, pixelFormat, width, height, buffer) : -1) {}
    ~FrameBinding() { UnbindFrame(frame_); }
    FrameBinding(const FrameBinding&) = delete;
    FrameBinding& operator=(const FrameBinding&) = delete;
    bool Bound() const { return result_ > 0; }
    int32_t Result() const { return result_; }

private:
    AVFrame* frame_;
    int32_t result_;
};

// Fast bilinear, with accurate rounding only for a pure format conversion
// whose width or height is not a multiple of 8.
int32_t DefaultScalerFlags(int32_t inWidth, int32_t inHeight, int32_t inPixelFormat,
                           int32_t outWidth, int32_t outHeight, int32_t outPixelFormat);

}  // namespace Decoder
