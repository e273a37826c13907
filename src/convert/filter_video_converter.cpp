#include "convert/filter_video_converter.h"

namespace Decoder {

BaseVideoConverter* MakeFilterVideoConverter(GpuVideoDecoder&, int32_t, int32_t, int32_t, int32_t) {
    return nullptr;
}

}  // namespace Decoder
