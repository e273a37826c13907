#include "convert/pixel_format_codes.h"

namespace framebridge {

static_assert(AV_PIX_FMT_ARGB == 25 && AV_PIX_FMT_BGRA == 28 && AV_PIX_FMT_GRAY8 == 8,
              "pixel formats of the FFmpeg 5.1 series");

AVPixelFormat PixelFormatFromCode(int32_t code) {
    switch (code) {
        case 0: return AV_PIX_FMT_YUV420P;
        case 2: return AV_PIX_FMT_RGB24;
        case 3: return AV_PIX_FMT_BGR24;
        case 4: return AV_PIX_FMT_YUV422P;
        case 5: return AV_PIX_FMT_YUV444P;
        case 7: return AV_PIX_FMT_YUV411P;
        case 8: return AV_PIX_FMT_GRAY8;
        case 27: return AV_PIX_FMT_ARGB;
        case 28: return AV_PIX_FMT_RGBA;
        case 29: return AV_PIX_FMT_ABGR;
        case 30: return AV_PIX_FMT_BGRA;
        default: return AV_PIX_FMT_NONE;
    }
}

}  // namespace framebridge
