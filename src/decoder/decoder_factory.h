#pragma once

#include <cstdint>

#include "decoder/base_video_decoder.h"

namespace Decoder {

// Makes a decoder with its ConversionState and stores it in the host's
// variable. On exhausted memory the variable is left null, nothing is kept,
// and the result is -1.
int32_t InstallSoftwareDecoder(void** handle, AVCodecID codecId);
int32_t InstallDecoder(void** handle, BaseVideoDecoder* decoder);

// Releases the ConversionState (converter, output frame, input frame,
// record), then a CUDA decoder's two-output converter, then the decoder;
// empties the host's variable.
void DestroyDecoder(void** handle);

// The planes of a software decoder's current frame, without a copy.
int32_t ExposeFramePlanes(const BaseVideoDecoder& decoder, uint8_t* planes[8],
                          int32_t lineSizes[8], int32_t* pixelFormat, int32_t* width,
                          int32_t* height);

}  // namespace Decoder
