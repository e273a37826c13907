#include "decoder/color_tags.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace Decoder {

// FFmpeg's name functions answer NULL for any number outside its tables,
// gaps in them included: the one authority on what is known. The value is
// range-checked as an int before it is ever treated as the enum.
AVColorSpace KnownColorSpace(int value) {
    if (value < 0 || value >= AVCOL_SPC_NB) return AVCOL_SPC_UNSPECIFIED;
    const auto space = static_cast<AVColorSpace>(value);
    return av_color_space_name(space) ? space : AVCOL_SPC_UNSPECIFIED;
}

AVColorPrimaries KnownColorPrimaries(int value) {
    if (value < 0 || value >= AVCOL_PRI_NB) return AVCOL_PRI_UNSPECIFIED;
    const auto primaries = static_cast<AVColorPrimaries>(value);
    return av_color_primaries_name(primaries) ? primaries : AVCOL_PRI_UNSPECIFIED;
}

AVColorTransferCharacteristic KnownColorTransfer(int value) {
    if (value < 0 || value >= AVCOL_TRC_NB) return AVCOL_TRC_UNSPECIFIED;
    const auto transfer = static_cast<AVColorTransferCharacteristic>(value);
    return av_color_transfer_name(transfer) ? transfer : AVCOL_TRC_UNSPECIFIED;
}

AVColorRange KnownColorRange(int value) {
    if (value < 0 || value >= AVCOL_RANGE_NB) return AVCOL_RANGE_UNSPECIFIED;
    return static_cast<AVColorRange>(value);
}

}  // namespace Decoder
