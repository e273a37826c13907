#pragma once

#include <cstdint>

#include "decoder/base_video_decoder.h"

namespace framebridge {

// Makes a decoder with its ConversionState and stores it in the host's
// variable; InstallDecoder takes ownership of `decoder` whatever happens. On
// exhausted memory the variable is left null, nothing is kept, and the result
// is FB_DECODE_ERROR.
int32_t InstallSoftwareDecoder(void** handle, AVCodecID codecId);
int32_t InstallDecoder(void** handle, BaseVideoDecoder* decoder);

// Releases the decoder and empties the host's variable. The decoder releases
// its ConversionState (converter, output frame, input frame, record) first,
// then a CUDA decoder's two-output converter, then the decoder's device
// reference and codec context.
void DestroyDecoder(void** handle);

}  // namespace framebridge
