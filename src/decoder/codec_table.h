#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace framebridge {

// The host's codec codes: FB_CODEC_MJPEG, FB_CODEC_MPEG4 (Part 2),
// FB_CODEC_H264, FB_CODEC_MXPEG, FB_CODEC_HEVC; anything else gives
// AV_CODEC_ID_NONE.
AVCodecID CodecIdFromCode(int32_t codecCode);

// The inverse: the codec code a host creates a decoder for FFmpeg's codec
// with; 0 for a codec outside the table.
int32_t CodecCodeFromId(AVCodecID id);

// Full-range YUVJ formats reported under the plain YUV name of the same layout.
AVPixelFormat NormalizeYuvjFormat(AVPixelFormat format);
inline int32_t NormalizeYuvjFormat(int32_t format) {
    return NormalizeYuvjFormat(static_cast<AVPixelFormat>(format));
}

}  // namespace framebridge
