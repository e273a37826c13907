#pragma once

#include "decoder/base_video_decoder.h"

namespace framebridge {

// The software decoder: FFmpeg's default thread settings, no device.
class VideoDecoder : public BaseVideoDecoder {
public:
    explicit VideoDecoder(AVCodecID id) : BaseVideoDecoder(id) {}

    int32_t Open(const uint8_t* extradata, int32_t size) override;
    int32_t Receive() override;

protected:
    void RecordPicture(const AVFrame* decoded) override;
};

}  // namespace framebridge
