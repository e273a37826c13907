/*
 * Builds one libswscale context at construction and passes every picture through it, reducing the
 * outcome to the host's output codes.
 */
#include "convert/sws_scale_video_converter.h"

#include <new>

#include "framebridge.h"

namespace framebridge {

// threadCount keeps the host's count unresolved, so IsSameThreadCount matches 0 with 0, not with
// 3.
SwsScaleVideoConverter::SwsScaleVideoConverter(int32_t inFormat, int32_t inW, int32_t inH,
                                               int32_t outFormat, int32_t outW, int32_t outH,
                                               int32_t flags, const ColorDetails& inColor,
                                               int32_t threads)
    : BaseVideoConverter(inFormat, inW, inH, outFormat, outW, outH),
      swsContext(CreateScalerContext(inFormat, inW, inH, inColor, outFormat, outW, outH, flags,
                                     ThreadsForOutput(threads, outFormat, outW))),
      inputColor(inColor),
      threadCount(threads) {
    // Same test as for the context: RGB24 rows 1920 wide take 5760 bytes, a multiple of 64, and
    // may thread; 1366 wide, 4098 bytes, stay on one.
    if (ThreadsForOutput(threads, outFormat, outW) > 1)
        views_.reset(new (std::nothrow) ThreadedScaleViews());
}

int32_t SwsScaleVideoConverter::ConvertFrame(AVFrame* input, AVFrame* output) {
    return contained_.Scale(swsContext.get(), views_.get(), input, inHeight, output)
               ? FB_OUTPUT_OK
               : FB_OUTPUT_NO_FRAME;
}

}  // namespace framebridge
