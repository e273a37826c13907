#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace framebridge {

// When the MPEG-4 set-up bytes carry a VOL header, gives the context its
// picture size before the open: FFmpeg negotiates the hardware format for
// MPEG-4 inside avcodec_open2, and NVDEC cannot be set up for a size of 0.
void ApplyMpeg4PictureSize(AVCodecContext* context, const uint8_t* extradata, int32_t size);

}  // namespace framebridge
