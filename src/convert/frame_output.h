#pragma once

#include <cstdint>

#include "framebridge.h"

namespace Decoder {
class BaseVideoDecoder;

// The format and size FillOutBuffer produces from what the host stated and
// what was decoded: a format falls back to BGR24, a size (both values or
// neither) to the decoded size.
struct EffectiveOutput {
    int32_t pixelFormat;
    int32_t width;
    int32_t height;
};
EffectiveOutput EffectiveOutputOf(const BaseVideoDecoder& decoder);

// Writes the decoder's current frame into the host's buffer through the
// cached converter, rebuilding it only when the decoded shape, its colour
// details or the effective output changed.
int32_t FillOutBuffer(BaseVideoDecoder& decoder, uint8_t* buffer);

// Writes the CUDA decoder's current frame into two host buffers through the
// decoder's cached two-output converter (formats are FFmpeg's numbers).
int32_t FillTwoOutBuffers(BaseVideoDecoder& decoder, int32_t format1, int32_t width1,
                          int32_t height1, uint8_t* buffer1, int32_t format2, int32_t width2,
                          int32_t height2, uint8_t* buffer2);

}  // namespace Decoder
