#pragma once

#include <cstdint>
#include <memory>

#include "ffmpeg_ptr.h"

namespace Decoder {

class BaseVideoConverter;

// What a handle wants its pictures turned into, the input the current
// converter was built for, the converter itself, and two frames that borrow
// host memory for the length of one call. One per decoder; the whole of a
// colour converter handle.
struct ConversionState {
    // Released in the reverse of this order: the converter first, then the
    // output frame, then the input frame.
    FramePtr inFrame;
    FramePtr outFrame;
    std::unique_ptr<BaseVideoConverter> converter;
    int32_t scalerFlags = 0;
    int32_t inPixelFormat = AV_PIX_FMT_NONE;
    int32_t inWidth = -1;
    int32_t inHeight = -1;
    int32_t outPixelFormat = AV_PIX_FMT_NONE;
    int32_t outWidth = -1;
    int32_t outHeight = -1;
    // The host's output thread count (0 = one per core); converters are
    // built for it and rebuilt when it changes.
    int32_t threadCount = 1;

    ConversionState();
    ~ConversionState();
    ConversionState(const ConversionState&) = delete;
    ConversionState& operator=(const ConversionState&) = delete;

    // False when a frame could not be allocated; such a record is never
    // bound or converted into, and the create functions refuse it.
    bool IsComplete() const { return inFrame && outFrame; }
    // The old converter goes before the new one takes its place.
    void ReplaceConverter(std::unique_ptr<BaseVideoConverter> newConverter);
};

}  // namespace Decoder
