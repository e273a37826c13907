// The output thread count of a colour converter handle, kept apart from the
// conversion itself: the count is part of the converter's identity, so a
// changed count means the same converter built again for the new count.
#include <new>

#include "convert/color_converter.h"
#include "convert/conversion_state.h"
#include "convert/sws_scale_video_converter.h"

namespace Decoder {

bool FollowThreadCount(ConversionState& state) {
    auto* current = static_cast<SwsScaleVideoConverter*>(state.converter);
    if (!current || current->IsSameThreadCount(state.threadCount)) return true;
    // Built before the old one goes, so a failure leaves the handle usable.
    auto* rebuilt = new (std::nothrow) SwsScaleVideoConverter(
        current->inPixelFormat, current->inWidth, current->inHeight, current->outPixelFormat,
        current->outWidth, current->outHeight, state.scalerFlags, current->inputColor,
        state.threadCount);
    if (!rebuilt) return false;
    state.ReplaceConverter(rebuilt);
    return true;
}

}  // namespace Decoder
