#pragma once

#include <cstdint>

#include "convert/base_video_converter.h"

namespace Decoder {
class GpuVideoDecoder;

// The converter FillOutBuffer builds for a CUDA decoder: a filter graph on
// the decoder's device, built from the decoder's frame context.
BaseVideoConverter* MakeFilterVideoConverter(GpuVideoDecoder& decoder, int32_t outFormat,
                                             int32_t outWidth, int32_t outHeight, int32_t flags);

}  // namespace Decoder
