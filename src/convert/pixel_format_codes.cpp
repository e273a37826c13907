/*
 * Translates the host's numeric codes into FFmpeg pixel formats through one switch, after
 * build-time checks that FFmpeg's enumerators still have the numbers those codes rely on.
 */
#include "convert/pixel_format_codes.h"

namespace framebridge {

// Headers that number these formats differently stop the build here, before a host's code could
// silently select another format.
static_assert(AV_PIX_FMT_ARGB == 25 && AV_PIX_FMT_BGRA == 28 && AV_PIX_FMT_GRAY8 == 8,
              "pixel formats of the FFmpeg 5.1 series");
static_assert(AV_PIX_FMT_RGB48LE == 35 && AV_PIX_FMT_YUV444P16LE == 49 &&
                  AV_PIX_FMT_BGR48LE == 58 && AV_PIX_FMT_YUV420P10LE == 62 &&
                  AV_PIX_FMT_RGBA64LE == 105 && AV_PIX_FMT_P010LE == 159 &&
                  AV_PIX_FMT_GBRPF32LE == 176 && AV_PIX_FMT_GRAY16LE == 30,
              "the deep formats keep their FFmpeg 5.1 numbers as codes");

// GRAY16LE's own number is BGRA's code: it is named 1000 above it.
constexpr int32_t kGray16Code = 1000 + AV_PIX_FMT_GRAY16LE;

AVPixelFormat PixelFormatFromCode(int32_t code) {
    switch (code) {
        case 0: return AV_PIX_FMT_YUV420P;
        case 2: return AV_PIX_FMT_RGB24;
        case 3: return AV_PIX_FMT_BGR24;
        case 4: return AV_PIX_FMT_YUV422P;
        case 5: return AV_PIX_FMT_YUV444P;
        case 7: return AV_PIX_FMT_YUV411P;
        case 8: return AV_PIX_FMT_GRAY8;
        // Codes 27 to 30 must not be cast: 28 is AV_PIX_FMT_BGRA's own number but means RGBA here,
        // so a cast would exchange red and blue.
        case 27: return AV_PIX_FMT_ARGB;
        case 28: return AV_PIX_FMT_RGBA;
        case 29: return AV_PIX_FMT_ABGR;
        case 30: return AV_PIX_FMT_BGRA;
        case AV_PIX_FMT_RGB48LE:
        case AV_PIX_FMT_YUV444P16LE:
        case AV_PIX_FMT_BGR48LE:
        case AV_PIX_FMT_YUV420P10LE:
        case AV_PIX_FMT_RGBA64LE:
        case AV_PIX_FMT_P010LE:
        // The cast holds because each label above is the enumerator itself.
        case AV_PIX_FMT_GBRPF32LE: return static_cast<AVPixelFormat>(code);
        case kGray16Code: return AV_PIX_FMT_GRAY16LE;
        // Unlisted codes, such as 1 or 6, give a negative format, which IsSafeScalerRequest
        // refuses.
        default: return AV_PIX_FMT_NONE;
    }
}

}  // namespace framebridge
