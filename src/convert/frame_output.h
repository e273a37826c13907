#pragma once

#include <cstdint>
#include <memory>

#include "convert/decoded_picture.h"
#include "framebridge.h"

namespace framebridge {
struct ConversionState;
class DualFilterVideoConverter;

// Writes `picture` into the host's buffer through the state's cached
// converter, rebuilding it only when the decoded shape, its colour details
// or the resolved output changed.
int32_t FillOutBuffer(ConversionState& state, const DecodedPicture& picture, uint8_t* buffer);

// Writes a picture in GPU memory into two host buffers through the cached
// two-output converter `cached` (formats are FFmpeg's numbers), with the
// state's flags and thread count.
int32_t FillTwoOutBuffers(ConversionState& state, std::unique_ptr<DualFilterVideoConverter>& cached,
                          const DecodedPicture& picture, int32_t format1, int32_t width1,
                          int32_t height1, uint8_t* buffer1, int32_t format2, int32_t width2,
                          int32_t height2, uint8_t* buffer2);

}  // namespace framebridge
