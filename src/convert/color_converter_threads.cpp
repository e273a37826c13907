// The output thread count of a colour converter handle, kept apart from the
// conversion itself: the count is part of the converter's identity, so a
// changed count means the same converter built again for the new count.
#include <memory>
#include <new>

#include "convert/color_converter.h"
#include "convert/conversion_state.h"
#include "convert/host_image_converter.h"

namespace framebridge {

bool FollowThreadCount(ConversionState& state) {
    // A colour converter handle only ever holds the host-image converter.
    const auto* current = static_cast<const HostImageConverter*>(state.converter.get());
    if (!current || current->IsSameThreadCount(state.threadCount)) return true;
    // Built before the old one goes, so a failure leaves the handle usable.
    std::unique_ptr<HostImageConverter> rebuilt(new (std::nothrow) HostImageConverter(
        current->inPixelFormat, current->inWidth, current->inHeight, current->outPixelFormat,
        current->outWidth, current->outHeight, current->scalerFlags, current->inputColor,
        state.threadCount));
    if (!rebuilt || !rebuilt->IsComplete()) return false;
    state.ReplaceConverter(std::move(rebuilt));
    return true;
}

}  // namespace framebridge
