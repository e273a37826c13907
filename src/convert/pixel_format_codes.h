#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Decoder {

// The host's pixel format codes: 0, 2, 3, 4, 5, 7, 8 are FFmpeg's own
// numbers; 27 to 30 name ARGB, RGBA, ABGR, BGRA (two above FFmpeg's);
// anything else is AV_PIX_FMT_NONE.
AVPixelFormat PixelFormatFromCode(int32_t code);

// ImageBufferSize's answer for a format or size FFmpeg rejects; the host's
// size functions pass it on as it is.
constexpr int32_t kNoImageSize = -1;

// Bytes of an image packed at alignment 1, plus 64; kNoImageSize when FFmpeg
// rejects the format or the size.
int32_t ImageBufferSize(int32_t pixelFormat, int32_t width, int32_t height);

}  // namespace Decoder
