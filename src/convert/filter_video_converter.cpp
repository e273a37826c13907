#include "convert/filter_video_converter.h"

#include <new>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

#include "decoder/gpu_video_decoder.h"
#include "platform/platform.h"

namespace Decoder {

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
    if (BuildFilterGraph(scaleChain, inW, inH, sampleAspectRatio, framesContext, device, 1, &graph) < 0)
        Platform::WriteDiagnostic("Failed to create filter graph. Filter string = %s\n", scaleChain);
    else
        graphConfigured = true;

    gpuFrame = av_frame_alloc();
    if (directOutput) {
        hostPlaceholder = av_buffer_alloc(1);
    } else {
        // The same colour rule and guards as the software converter, from
        // the staging picture the download leaves in YUV420P.
        const int32_t resolved = ThreadsForOutput(threads, outFormat, outW);
        swsContext = CreateScalerContext(AV_PIX_FMT_YUV420P, pass.width, pass.height, inColor,
                                         outFormat, outW, outH, flags, resolved);
        stagingFrame = MakeStagingFrame();
        if (resolved > 1) views_.reset(new (std::nothrow) ThreadedScaleViews());
    }
}

FilterVideoConverter::~FilterVideoConverter() {
    avfilter_graph_free(&graph.graph);
    av_frame_free(&gpuFrame);
    av_frame_free(&stagingFrame);
    sws_freeContext(swsContext);
    av_buffer_unref(&hostPlaceholder);
}

int32_t FilterVideoConverter::Download(AVFrame* destination) {
    if (gpuFrame->format != AV_PIX_FMT_CUDA) {
        Platform::WriteDiagnostic("GPU frame has wrong format. Expected %d but got %d.\n",
                                  AV_PIX_FMT_CUDA, gpuFrame->format);
        av_frame_unref(gpuFrame);
        return -1;
    }
    // The staging frame owns its planes from the first download on.
    const int transferred = directOutput
                                ? DownloadIntoBoundFrame(destination, gpuFrame, hostPlaceholder)
                                : av_hwframe_transfer_data(destination, gpuFrame, 0);
    av_frame_unref(gpuFrame);
    if (transferred < 0) {
        Platform::WriteDiagnostic("Error transferring GPU data to system memory\n");
        return transferred;
    }
    return 0;
}

int32_t FilterVideoConverter::ConvertFrame(AVFrame* input, AVFrame* output) {
    if (!IsCudaInput(input, inPixelFormat)) return -2;
    if (!graphConfigured) {
        Platform::WriteDiagnostic("Filter graph is not configured\n");
        return -1;
    }
    if (!gpuFrame || (directOutput ? !hostPlaceholder : !stagingFrame)) return -1;

    int result = PushToGraph(graph.source, input);
    if (result < 0) {
        graphBroken = true;
        return result;
    }
    result = av_buffersink_get_frame(graph.sinks[0], gpuFrame);
    if (result < 0) {
        Platform::WriteDiagnostic("Failed to pull frame from graph\n");
        graphBroken = true;
        return result;
    }
    result = Download(directOutput ? output : stagingFrame);
    if (result != 0 || directOutput) return result;

    ThreadedScaleViews* views = views_ && views_->IsComplete() ? views_.get() : nullptr;
    if (ScalePicture(swsContext, views, stagingFrame, stagingFrame->height, output) != 0) {
        Platform::WriteDiagnostic("Failed to sws_scale frame\n");
        return -1;
    }
    return 0;
}

BaseVideoConverter* MakeFilterVideoConverter(GpuVideoDecoder& decoder, int32_t outFormat,
                                             int32_t outWidth, int32_t outHeight, int32_t flags,
                                             int32_t threads) {
    AVBufferRef* framesContext = nullptr;
    AVBufferRef* device = nullptr;
    AVRational aspect{0, 1};
    decoder.GetCudaFrameContext(&framesContext, &device, &aspect);
    return new (std::nothrow) FilterVideoConverter(
        decoder.pixelFormat, decoder.width, decoder.height, outFormat, outWidth, outHeight,
        framesContext, device, aspect, flags, ColorDetailsOf(decoder.frame.get()), threads);
}

}  // namespace Decoder
