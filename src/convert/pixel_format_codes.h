#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace framebridge {

// The host's pixel format codes: 0, 2, 3, 4, 5, 7, 8 are FFmpeg's own
// numbers; 27 to 30 name ARGB, RGBA, ABGR, BGRA (two above FFmpeg's);
// anything else is AV_PIX_FMT_NONE.
AVPixelFormat PixelFormatFromCode(int32_t code);

}  // namespace framebridge
