#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include "convert/cuda_filter_graph.h"
#include "convert/scaler_setup.h"
#include "convert/threaded_scale.h"
#include "ffmpeg_ptr.h"

#include <memory>

struct SwsContext;

namespace framebridge {

// Two outputs of different sizes and formats from one CUDA frame: one push
// into a graph that splits the picture on the GPU, each branch with its own
// scale chain and sink. The first output may be staged through libswscale;
// the second is always YUV420P or YUV444P, downloaded directly. Kept in
// parallel with FilterVideoConverter on purpose, one graph per output count:
// their members and steps match, and what they share lives in
// cuda_filter_graph.h.
class DualFilterVideoConverter {
public:
    // A converter for a CUDA decoder to cache, or null when
    // the second format is not YUV420P or YUV444P (with the message) or when
    // memory is exhausted.
    static std::unique_ptr<DualFilterVideoConverter> Create(
        int32_t inFormat, int32_t inW, int32_t inH, int32_t format1, int32_t width1,
        int32_t height1, int32_t format2, int32_t width2, int32_t height2,
        AVBufferRef* framesContext, AVBufferRef* device, AVRational sampleAspectRatio,
        int32_t flags, const ColorDetails& inColor, int32_t threads = 1);
    DualFilterVideoConverter(const DualFilterVideoConverter&) = delete;
    DualFilterVideoConverter& operator=(const DualFilterVideoConverter&) = delete;

    bool IsSameInput(int32_t format, int32_t w, int32_t h) const {
        return format == inPixelFormat && w == inWidth && h == inHeight;
    }
    bool IsSameOutputs(int32_t f1, int32_t w1, int32_t h1, int32_t f2, int32_t w2,
                       int32_t h2) const {
        return f1 == outPixelFormat1 && w1 == outWidth1 && h1 == outHeight1 &&
               f2 == outPixelFormat2 && w2 == outWidth2 && h2 == outHeight2;
    }
    bool IsSameColor(const ColorDetails& color) const { return color == inputColor; }
    bool IsSameThreadCount(int32_t count) const { return count == threadCount; }
    // A failed push or pull leaves an error on the graph's links.
    bool NeedsRebuild() const { return graphBroken_; }

    // Converts the decoder's frame into outFrame1 and outFrame2, which the
    // caller has bound: FB_OUTPUT_OK, FB_OUTPUT_NOT_CUDA_FRAME, or
    // FB_OUTPUT_NO_FRAME for any failure.
    int32_t ConvertFrame(AVFrame* input);

    char description[1024];
    const int32_t scalerFlags;
    bool directOutput1 = true;
    const int32_t inPixelFormat, inWidth, inHeight;
    const int32_t outPixelFormat1, outWidth1, outHeight1;
    const int32_t outPixelFormat2, outWidth2, outHeight2;
    const ColorDetails inputColor;
    const uint64_t serial;
    // The host's output thread count, for the first output's staged pass.
    const int32_t threadCount;
    // Released in the reverse of this order: the graph, the GPU frames, the
    // staging frame, the libswscale context, the output frames.
    FramePtr outFrame1;
    FramePtr outFrame2;
    SwsContextPtr swsContext;
    FramePtr stagingFrame;
    FramePtr gpuFrame1;
    FramePtr gpuFrame2;
    CudaFilterGraph graph;

private:
    DualFilterVideoConverter(int32_t inFormat, int32_t inW, int32_t inH, int32_t format1,
                             int32_t width1, int32_t height1, int32_t format2, int32_t width2,
                             int32_t height2, int32_t flags, const ColorDetails& inColor,
                             int32_t threads);
    void Build(AVBufferRef* framesContext, AVBufferRef* device, AVRational aspect);
    bool PullAndDownload(int branch, AVFrame* destination);

    bool graphConfigured_ = false;
    bool graphBroken_ = false;
    BufferRefPtr hostPlaceholder_;
    std::unique_ptr<ThreadedScaleViews> views_;
    ContainedScale contained_;
};

}  // namespace framebridge
