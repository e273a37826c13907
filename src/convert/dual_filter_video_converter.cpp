/*
 * Produces two host pictures from one CUDA frame with a single filter graph, which splits the
 * frame and scales each branch on the GPU. Build prepares the graph, the frames and, when the
 * first output is not direct, a staging pass. ConvertFrame pushes the input once, then pulls and
 * downloads branch 1 and branch 2 in turn. A staged first output is finished by libswscale after
 * both downloads. Failures to push or pull set graphBroken_, while a frame of the wrong format or
 * a failed download does not.
 */
#include "convert/dual_filter_video_converter.h"

#include <cstdio>
#include <new>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

#include "convert/base_video_converter.h"
#include "framebridge.h"
#include "platform/platform.h"

namespace framebridge {

std::unique_ptr<DualFilterVideoConverter> DualFilterVideoConverter::Create(
    int32_t inFormat, int32_t inW, int32_t inH, int32_t format1, int32_t width1, int32_t height1,
    int32_t format2, int32_t width2, int32_t height2, AVBufferRef* framesContext,
    AVBufferRef* device, AVRational sampleAspectRatio, int32_t flags, const ColorDetails& inColor,
    int32_t threads) {
    // There is a staging frame and a context for the first output alone, so the second must be a
    // format the GPU pass writes itself.
    if (!GpuPassFor(format2, width2, height2).direct) {
        Platform::WriteDiagnostic(
            "Failed to prepare converter. Second output should always be in YUV format, but got "
            "%d\n",
            format2);
        return nullptr;
    }
    std::unique_ptr<DualFilterVideoConverter> converter(new (std::nothrow) DualFilterVideoConverter(
        inFormat, inW, inH, format1, width1, height1, format2, width2, height2, flags, inColor,
        threads));
    // Build returns nothing: a converter whose graph or frames could not be made is still handed
    // out, and ConvertFrame refuses to run with it.
    if (converter) converter->Build(framesContext, device, sampleAspectRatio);
    return converter;
}

DualFilterVideoConverter::DualFilterVideoConverter(int32_t inFormat, int32_t inW, int32_t inH,
                                                   int32_t format1, int32_t width1, int32_t height1,
                                                   int32_t format2, int32_t width2, int32_t height2,
                                                   int32_t flags, const ColorDetails& inColor,
                                                   int32_t threads)
    : scalerFlags(flags),
      inPixelFormat(inFormat),
      inWidth(inW),
      inHeight(inH),
      outPixelFormat1(format1),
      outWidth1(width1),
      outHeight1(height1),
      outPixelFormat2(format2),
      outWidth2(width2),
      outHeight2(height2),
      inputColor(inColor),
      serial(NextConverterSerial()),
      threadCount(threads) {}

void DualFilterVideoConverter::Build(AVBufferRef* framesContext, AVBufferRef* device,
                                     AVRational aspect) {
    const GpuPass first = GpuPassFor(outPixelFormat1, outWidth1, outHeight1);
    directOutput1 = first.direct;
    char chain1[512], chain2[512];
    // The first branch scales to the pass's size, which differs from the output's when staged:
    // BGR24 at 1278x718 gets a 1284x724 YUV420P chain. The second is direct, so its own size and
    // format go in unchanged.
    FormatScaleChain(chain1, first.width, first.height, first.format);
    FormatScaleChain(chain2, outWidth2, outHeight2, outPixelFormat2);
    // A chain is under 100 bytes; the precision only tells the compiler
    // the description always fits.
    std::snprintf(description, sizeof description,
                  "[in] split=2 [pad_split_1] [pad_split_2];[pad_split_1] %.450s "
                  "[out1];[pad_split_2] %.450s [out2]",
                  chain1, chain2);
    graphConfigured_ =
        BuildFilterGraph(description, inWidth, inHeight, aspect, framesContext, device, 2, &graph);

    gpuFrame1.reset(av_frame_alloc());
    gpuFrame2.reset(av_frame_alloc());
    outFrame1.reset(av_frame_alloc());
    outFrame2.reset(av_frame_alloc());
    // One byte is enough, because the download checks that a buffer reference is present and
    // writes through the plane pointers.
    hostPlaceholder_.reset(av_buffer_alloc(1));
    if (!directOutput1)
        MakeStagedPass(first, outPixelFormat1, outWidth1, outHeight1, scalerFlags, inputColor,
                       threadCount, &swsContext, &stagingFrame, &views_);
}

bool DualFilterVideoConverter::PullAndDownload(int branch, AVFrame* destination) {
    // Branches count from 1, as in the messages and sink names, while the sinks array counts from
    // 0.
    AVFrame* gpuFrame = branch == 1 ? gpuFrame1.get() : gpuFrame2.get();
    if (av_buffersink_get_frame(graph.sinks[branch - 1], gpuFrame) < 0) {
        Platform::WriteDiagnostic("Failed to pull frame %d from graph\n", branch);
        graphBroken_ = true;
        return false;
    }
    if (gpuFrame->format != AV_PIX_FMT_CUDA) {
        Platform::WriteDiagnostic("GPU frame %d has wrong format. Expected %d but got %d.\n",
                                  branch, AV_PIX_FMT_CUDA, gpuFrame->format);
        av_frame_unref(gpuFrame);
        return false;
    }
    // The staging frame owns its buffers, so it takes the plain transfer; DownloadIntoBoundFrame
    // would overwrite and then clear its buf[0]. It needs no chroma row filled in either, as
    // StagingSize gives even sides.
    const int transferred =
        destination == stagingFrame.get()
            ? av_hwframe_transfer_data(destination, gpuFrame, 0)
            : DownloadIntoBoundFrame(destination, gpuFrame, hostPlaceholder_.get());
    // Released before the result is checked, so the GPU surface is let go on both paths and the
    // frame is empty for the next pull.
    av_frame_unref(gpuFrame);
    if (transferred < 0) {
        Platform::WriteDiagnostic("Error transferring GPU data %d to system memory\n", branch);
        return false;
    }
    return true;
}

// Both output frames must already point at host memory of the right shape. The push empties the
// input, so the same frame cannot be converted again.
int32_t DualFilterVideoConverter::ConvertFrame(AVFrame* input) {
    if (!IsCudaInput(input, inPixelFormat)) return FB_OUTPUT_NOT_CUDA_FRAME;
    if (!graphConfigured_) {
        Platform::WriteDiagnostic("Filter graph is not configured\n");
        return FB_OUTPUT_NO_FRAME;
    }
    // A missing staging frame matters just when the first output is staged; a direct one leaves it
    // null.
    if (!gpuFrame1 || !gpuFrame2 || !hostPlaceholder_ || (!directOutput1 && !stagingFrame))
        return FB_OUTPUT_NO_FRAME;

    if (PushToGraph(graph.source, input) < 0) {
        graphBroken_ = true;
        return FB_OUTPUT_NO_FRAME;
    }
    if (!PullAndDownload(1, directOutput1 ? outFrame1.get() : stagingFrame.get()))
        return FB_OUTPUT_NO_FRAME;
    if (!PullAndDownload(2, outFrame2.get())) return FB_OUTPUT_NO_FRAME;
    if (directOutput1) return FB_OUTPUT_OK;
    // The second output is already in host memory at this point, even if this pass fails and the
    // call reports no frame.
    return FinishStagedPass(swsContext.get(), views_, contained_, stagingFrame.get(),
                            outFrame1.get())
               ? FB_OUTPUT_OK
               : FB_OUTPUT_NO_FRAME;
}

}  // namespace framebridge
