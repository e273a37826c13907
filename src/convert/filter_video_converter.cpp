#include "convert/filter_video_converter.h"

#include <new>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

#include "framebridge.h"
#include "platform/platform.h"

namespace framebridge {

FilterVideoConverter::FilterVideoConverter(int32_t inFormat, int32_t inW, int32_t inH,
                                           int32_t outFormat, int32_t outW, int32_t outH,
                                           AVBufferRef* framesContext, AVBufferRef* device,
                                           AVRational sampleAspectRatio, int32_t flags,
                                           const ColorDetails& inColor, int32_t threads)
    : BaseVideoConverter(inFormat, inW, inH, outFormat, outW, outH),
      scalerFlags(flags),
      inputColor(inColor),
      threadCount(threads) {
    const GpuPass pass = GpuPassFor(outFormat, outW, outH);
    directOutput = pass.direct;
    FormatScaleChain(scaleChain, pass.width, pass.height, pass.format);
    graphConfigured_ =
        BuildFilterGraph(scaleChain, inW, inH, sampleAspectRatio, framesContext, device, 1, &graph);

    gpuFrame.reset(av_frame_alloc());
    // Just the members of the chosen path are made, which is why ConvertFrame tests
    // hostPlaceholder_ for a direct pass and stagingFrame for a staged one.
    if (directOutput)
        hostPlaceholder_.reset(av_buffer_alloc(1));
    else
        MakeStagedPass(pass, outFormat, outW, outH, flags, inColor, threads, &swsContext,
                       &stagingFrame, &views_);
}

int32_t FilterVideoConverter::Download(AVFrame* destination) {
    if (gpuFrame->format != AV_PIX_FMT_CUDA) {
        Platform::WriteDiagnostic("GPU frame has wrong format. Expected %d but got %d.\n",
                                  AV_PIX_FMT_CUDA, gpuFrame->format);
        av_frame_unref(gpuFrame.get());
        return FB_OUTPUT_NO_FRAME;
    }
    // The staging frame owns its planes from the first download on.
    const int transferred =
        directOutput ? DownloadIntoBoundFrame(destination, gpuFrame.get(), hostPlaceholder_.get())
                     : av_hwframe_transfer_data(destination, gpuFrame.get(), 0);
    // Released before the result is looked at, so a failed transfer also gives the GPU picture
    // back and the next pull starts with an empty frame.
    av_frame_unref(gpuFrame.get());
    if (transferred < 0) {
        Platform::WriteDiagnostic("Error transferring GPU data to system memory\n");
        return transferred;
    }
    return FB_OUTPUT_OK;
}

int32_t FilterVideoConverter::ConvertFrame(AVFrame* input, AVFrame* output) {
    if (!IsCudaInput(input, inPixelFormat)) return FB_OUTPUT_NOT_CUDA_FRAME;
    if (!graphConfigured_) {
        Platform::WriteDiagnostic("Filter graph is not configured\n");
        return FB_OUTPUT_NO_FRAME;
    }
    if (!gpuFrame || (directOutput ? !hostPlaceholder_ : !stagingFrame)) return FB_OUTPUT_NO_FRAME;
    // A failed push, pull or download answers FFmpeg's own code.

    int result = PushToGraph(graph.source, input);
    if (result < 0) {
        graphBroken_ = true;
        return result;
    }
    result = av_buffersink_get_frame(graph.sinks[0], gpuFrame.get());
    if (result < 0) {
        Platform::WriteDiagnostic("Failed to pull frame from graph\n");
        graphBroken_ = true;
        return result;
    }
    result = Download(directOutput ? output : stagingFrame.get());
    if (result != FB_OUTPUT_OK || directOutput) return result;

    return FinishStagedPass(swsContext.get(), views_, contained_, stagingFrame.get(), output)
               ? FB_OUTPUT_OK
               : FB_OUTPUT_NO_FRAME;
}

std::unique_ptr<BaseVideoConverter> MakeFilterVideoConverter(const DecodedPicture& picture,
                                                             int32_t outFormat, int32_t outWidth,
                                                             int32_t outHeight, int32_t flags,
                                                             int32_t threads,
                                                             const ColorDetails* color) {
    return std::unique_ptr<BaseVideoConverter>(new (std::nothrow) FilterVideoConverter(
        picture.pixelFormat, picture.width, picture.height, outFormat, outWidth, outHeight,
        picture.framesContext, picture.device, picture.sampleAspectRatio, flags,
        color ? *color : ColorDetailsOf(picture.frame), threads));
}

}  // namespace framebridge
