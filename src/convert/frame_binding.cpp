#include "convert/frame_binding.h"

#include <climits>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace framebridge {

int32_t ImageBufferSize(int32_t pixelFormat, int32_t width, int32_t height) {
    const int bytes =
        av_image_get_buffer_size(static_cast<AVPixelFormat>(pixelFormat), width, height, 1);
    // The +64 must not overflow the signed 32-bit answer.
    if (bytes < 0 || bytes > INT32_MAX - 64) return kNoImageSize;
    // A 4x2 BGR24 image takes 4 * 3 * 2 = 24 bytes, so the answer is 88.
    return bytes + 64;
}

void UnbindFrame(AVFrame* frame) {
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
        frame->data[plane] = nullptr;
        frame->linesize[plane] = 0;
    }
}

int32_t BindFrame(AVFrame* frame, int32_t pixelFormat, int32_t width, int32_t height,
                  uint8_t* buffer) {
    frame->width = width;
    frame->height = height;
    frame->format = pixelFormat;
    UnbindFrame(frame);
    const int result = av_image_fill_arrays(frame->data, frame->linesize, buffer,
                                            static_cast<AVPixelFormat>(pixelFormat), width, height,
                                            1);
    // FFmpeg may leave partial plane pointers behind on failure.
    if (result <= 0) UnbindFrame(frame);
    return result;
}

}  // namespace framebridge
