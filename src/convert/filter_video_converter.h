#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/rational.h>
}

#include "convert/base_video_converter.h"
#include "convert/cuda_filter_graph.h"
#include "convert/decoded_picture.h"
#include "convert/scaler_setup.h"
#include "convert/threaded_scale.h"
#include "ffmpeg_ptr.h"

#include <memory>

struct SwsContext;

namespace framebridge {

// Scales a CUDA frame on the GPU through a scale_cuda graph, downloads the
// scaled picture, and, for formats the GPU pass does not write (anything but
// YUV420P and YUV444P), finishes it from a staging frame with libswscale.
// Kept in parallel with DualFilterVideoConverter on purpose, one graph per
// output count: their members and steps match, and what they share lives
// in cuda_filter_graph.h.
class FilterVideoConverter : public BaseVideoConverter {
public:
    FilterVideoConverter(int32_t inFormat, int32_t inW, int32_t inH, int32_t outFormat,
                         int32_t outW, int32_t outH, AVBufferRef* framesContext,
                         AVBufferRef* device, AVRational sampleAspectRatio, int32_t flags,
                         const ColorDetails& inColor, int32_t threads = 1);

    int32_t ConvertFrame(AVFrame* input, AVFrame* output) override;
    bool IsSameColor(const ColorDetails& color) const override { return color == inputColor; }
    // The staged libswscale pass runs on the host's output thread count.
    bool IsSameThreadCount(int32_t count) const override { return count == threadCount; }
    // A failed push or pull leaves an error on the graph's links that every
    // later pull would return: such a converter is replaced.
    bool NeedsRebuild() const override { return graphBroken_; }

    char scaleChain[512];
    const int32_t scalerFlags;
    bool directOutput = true;
    const ColorDetails inputColor;
    const int32_t threadCount;
    // Released in the reverse of this order: the graph, the GPU frame, the
    // staging frame, the libswscale context.
    SwsContextPtr swsContext;
    FramePtr stagingFrame;
    FramePtr gpuFrame;
    CudaFilterGraph graph;

private:
    int32_t Download(AVFrame* destination);

    bool graphConfigured_ = false;
    bool graphBroken_ = false;
    // Stands in for the host's buffer during direct downloads.
    BufferRefPtr hostPlaceholder_;
    // Only for a staged pass on more than one thread.
    std::unique_ptr<ThreadedScaleViews> views_;
    ContainedScale contained_;
};

// The converter FillOutBuffer builds for a picture in GPU memory, from its
// frame context, with the picture's colour details or, when given, `color`
// (a host's statements over them); null when memory is exhausted.
std::unique_ptr<BaseVideoConverter> MakeFilterVideoConverter(const DecodedPicture& picture,
                                                             int32_t outFormat, int32_t outWidth,
                                                             int32_t outHeight, int32_t flags,
                                                             int32_t threads = 1,
                                                             const ColorDetails* color = nullptr);

}  // namespace framebridge
