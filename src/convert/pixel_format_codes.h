#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace framebridge {

// The host's pixel format codes: 0, 2, 3, 4, 5, 7, 8 are FFmpeg's own
// numbers; 27 to 30 name ARGB, RGBA, ABGR, BGRA (two above FFmpeg's); the
// deeper formats 35, 49, 58, 62, 105, 159, 176 are FFmpeg's own, and 1030
// names GRAY16LE (whose number 30 is BGRA's code); anything else is
// AV_PIX_FMT_NONE.
AVPixelFormat PixelFormatFromCode(int32_t code);

}  // namespace framebridge
