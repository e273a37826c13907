#pragma once

#include <memory>

#include "convert/base_video_converter.h"
#include "convert/contained_scale.h"
#include "convert/scaler_setup.h"
#include "convert/threaded_scale.h"
#include "ffmpeg_ptr.h"

namespace framebridge {

// Scales and converts a picture in system memory with libswscale, in one
// call, into the host's planes and nothing beyond them (see ContainedScale).
// The context is fixed: one libswscale refused stays null for the
// converter's life and every conversion fails.
class SwsScaleVideoConverter : public BaseVideoConverter {
public:
    // `threads` is a host's count (0 = one per core).
    SwsScaleVideoConverter(int32_t inFormat, int32_t inW, int32_t inH, int32_t outFormat,
                           int32_t outW, int32_t outH, int32_t flags,
                           const ColorDetails& inColor = ColorDetails{}, int32_t threads = 1);

    int32_t ConvertFrame(AVFrame* input, AVFrame* output) override;
    bool IsSameColor(const ColorDetails& color) const override { return color == inputColor; }
    bool IsSameThreadCount(int32_t count) const override { return count == threadCount; }
    // Whether conversions go through libswscale's threaded frame API.
    bool RunsThreaded() const { return views_ != nullptr; }
    // Whether conversions go through the library's copy of the image.
    bool Bounces() const { return contained_.Bounces(); }

    const SwsContextPtr swsContext;
    const ColorDetails inputColor;
    const int32_t threadCount;

private:
    // Null for one thread: that path is the plain sws_scale.
    std::unique_ptr<ThreadedScaleViews> views_;
    ContainedScale contained_;
};

}  // namespace framebridge
