#include "color_tags.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace framebridge {

namespace {

// FFmpeg's name functions answer NULL for any number outside its tables,
// gaps in them included: the one authority on what is known. The value is
// range-checked as an int before it is ever treated as the enum.
template <typename Enum>
Enum KnownTag(int value, int count, const char* (*name)(Enum), Enum unspecified) {
    if (value < 0 || value >= count) return unspecified;
    const auto tag = static_cast<Enum>(value);
    return name(tag) ? tag : unspecified;
}

}  // namespace

AVColorSpace KnownColorSpace(int value) {
    return KnownTag(value, AVCOL_SPC_NB, av_color_space_name, AVCOL_SPC_UNSPECIFIED);
}

AVColorPrimaries KnownColorPrimaries(int value) {
    return KnownTag(value, AVCOL_PRI_NB, av_color_primaries_name, AVCOL_PRI_UNSPECIFIED);
}

AVColorTransferCharacteristic KnownColorTransfer(int value) {
    return KnownTag(value, AVCOL_TRC_NB, av_color_transfer_name, AVCOL_TRC_UNSPECIFIED);
}

AVColorRange KnownColorRange(int value) {
    if (value < 0 || value >= AVCOL_RANGE_NB) return AVCOL_RANGE_UNSPECIFIED;
    return static_cast<AVColorRange>(value);
}

}  // namespace framebridge
