// Frames that point at host memory for the length of one call and never own
// image memory, and the size of the host's image they are bound to.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace framebridge {

// ImageBufferSize's answer for a format or size FFmpeg rejects; the host's
// size functions pass it on as it is.
constexpr int32_t kNoImageSize = -1;

// Bytes of an image packed at alignment 1, plus 64; kNoImageSize when FFmpeg
// rejects the format or the size.
int32_t ImageBufferSize(int32_t pixelFormat, int32_t width, int32_t height);

// Returns av_image_fill_arrays' answer: bytes of the image (> 0) or a
// negative FFmpeg error, with the planes left cleared.
int32_t BindFrame(AVFrame* frame, int32_t pixelFormat, int32_t width, int32_t height,
                  uint8_t* buffer);
void UnbindFrame(AVFrame* frame);

// Scoped binding: UnbindFrame on every path out of the call. A null buffer
// is never bound.
class FrameBinding {
public:
    FrameBinding(AVFrame* frame, int32_t pixelFormat, int32_t width, int32_t height,
                 uint8_t* buffer)
        : frame_(frame),
          result_(buffer ? BindFrame(frame, pixelFormat, width, height, buffer) : AVERROR(EINVAL)) {
    }
    ~FrameBinding() { UnbindFrame(frame_); }
    FrameBinding(const FrameBinding&) = delete;
    FrameBinding& operator=(const FrameBinding&) = delete;
    bool Bound() const { return result_ > 0; }
    int32_t Result() const { return result_; }

private:
    AVFrame* frame_;
    int32_t result_;
};

}  // namespace framebridge
