/*
 * Translates between the host's codec codes and FFmpeg's codec ids, and renames YUVJ pixel
 * formats, through stateless switches. The two codec switches mirror each other, so a codec added
 * to only one of them converts in one direction only.
 */
#include "decoder/codec_table.h"

#include "framebridge.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace framebridge {

static_assert(AV_CODEC_ID_MJPEG == 7 && AV_CODEC_ID_MPEG4 == 12 && AV_CODEC_ID_H264 == 27 &&
                  AV_CODEC_ID_MXPEG == 145 && AV_CODEC_ID_HEVC == 173,
              "codec ids of the FFmpeg 5.1 series");
// Hosts pass pixel formats as FFmpeg's plain numbers, so headers that number them differently must
// stop the build.
static_assert(AV_PIX_FMT_YUVJ420P == 12 && AV_PIX_FMT_YUVJ440P == 32 && AV_PIX_FMT_CUDA == 117,
              "pixel formats of the FFmpeg 5.1 series");

AVCodecID CodecIdFromCode(int32_t codecCode) {
    switch (codecCode) {
        case FB_CODEC_MJPEG: return AV_CODEC_ID_MJPEG;
        case FB_CODEC_MPEG4: return AV_CODEC_ID_MPEG4;
        case FB_CODEC_H264: return AV_CODEC_ID_H264;
        case FB_CODEC_MXPEG: return AV_CODEC_ID_MXPEG;
        case FB_CODEC_HEVC: return AV_CODEC_ID_HEVC;
        default: return AV_CODEC_ID_NONE;
    }
}

int32_t CodecCodeFromId(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MJPEG: return FB_CODEC_MJPEG;
        case AV_CODEC_ID_MPEG4: return FB_CODEC_MPEG4;
        case AV_CODEC_ID_H264: return FB_CODEC_H264;
        case AV_CODEC_ID_MXPEG: return FB_CODEC_MXPEG;
        case AV_CODEC_ID_HEVC: return FB_CODEC_HEVC;
        default: return 0;
    }
}

// Only the format's name changes: the result no longer says the picture is full range. Formats
// outside the four cases, AV_PIX_FMT_NONE and AV_PIX_FMT_CUDA included, come back unchanged.
AVPixelFormat NormalizeYuvjFormat(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        default: return format;
    }
}

}  // namespace framebridge
