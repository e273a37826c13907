/*
 * Builds the FFmpeg filter graph that scales CUDA frames, and supplies the steps around it.
 * GpuPassFor decides what the GPU writes, FormatScaleChain puts that into the graph's text, and
 * BuildFilterGraph wires the text between one source and one or two sinks. At run time a frame is
 * checked, pushed into the source and, once pulled from a sink, downloaded either straight into
 * host memory or into a staging frame. In the second case FinishStagedPass has libswscale produce
 * the final format and size, using the context MakeStagedPass prepared.
 */
#include "convert/cuda_filter_graph.h"

#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "platform/platform.h"

namespace framebridge {

// Whatever is not YUV444P is written as yuv420p, so the format passed in should be one that
// GpuPassFor chose or accepted as direct. The format=cuda at each end keeps the frames in GPU
// memory through the whole chain.
void FormatScaleChain(char (&chain)[512], int32_t width, int32_t height, int32_t format) {
    std::snprintf(chain, sizeof chain,
                  "format=cuda,scale_cuda=%d:%d:interp_algo=bilinear:format=%s,format=cuda", width,
                  height, format == AV_PIX_FMT_YUV444P ? "yuv444p" : "yuv420p");
}

// A side of 1920 stays as it is and 1918, with remainder 6, becomes 1924. An odd side has an odd
// remainder, so the result is even: 1081 becomes 1082.
int32_t StagingSize(int32_t side) { return side + side % 8; }

GpuPass GpuPassFor(int32_t outFormat, int32_t outWidth, int32_t outHeight) {
    if (outFormat == AV_PIX_FMT_YUV420P || outFormat == AV_PIX_FMT_YUV444P)
        return GpuPass{outWidth, outHeight, outFormat, true};
    return GpuPass{StagingSize(outWidth), StagingSize(outHeight), AV_PIX_FMT_YUV420P, false};
}

void MakeStagedPass(const GpuPass& pass, int32_t outFormat, int32_t outWidth, int32_t outHeight,
                    int32_t flags, const ColorDetails& inColor, int32_t threads,
                    SwsContextPtr* context, FramePtr* stagingFrame,
                    std::unique_ptr<ThreadedScaleViews>* views) {
    // The context and the views must agree on whether the pass is split, so both follow this one
    // resolved count and not the host's raw setting.
    const int32_t resolved = ThreadsForOutput(threads, outFormat, outWidth);
    context->reset(CreateScalerContext(AV_PIX_FMT_YUV420P, pass.width, pass.height, inColor,
                                       outFormat, outWidth, outHeight, flags, resolved));
    stagingFrame->reset(av_frame_alloc());
    // The format is set but no buffers are: av_hwframe_transfer_data allocates them in this format
    // when it finds none, and fills in the height that FinishStagedPass reads.
    if (*stagingFrame) (*stagingFrame)->format = AV_PIX_FMT_YUV420P;
    if (resolved > 1) views->reset(new (std::nothrow) ThreadedScaleViews());
}

bool FinishStagedPass(SwsContext* context, const std::unique_ptr<ThreadedScaleViews>& views,
                      ContainedScale& contained, const AVFrame* stagingFrame, AVFrame* output) {
    if (contained.Scale(context, views.get(), stagingFrame, stagingFrame->height, output))
        return true;
    Platform::WriteDiagnostic("Failed to sws_scale frame\n");
    return false;
}

bool IsCudaInput(const AVFrame* input, int32_t converterInFormat) {
    // A successful push resets the frame and with it the format, so pushing the same frame a
    // second time is caught here.
    if (input->format == AV_PIX_FMT_CUDA) return true;
    Platform::WriteDiagnostic("Expected format %d but got %d size=%dx%d. in_format=%d\n",
                              AV_PIX_FMT_CUDA, input->format, input->width, input->height,
                              converterInFormat);
    return false;
}

int PushToGraph(AVFilterContext* source, AVFrame* input) {
    // Set before the push, because a successful push moves the frame's contents into the graph. On
    // failure FFmpeg leaves the frame untouched, which is why the message below can still print
    // its size and format.
    input->pts = input->best_effort_timestamp;
    const int result = av_buffersrc_add_frame(source, input);
    if (result < 0) {
        char reason[512];
        av_strerror(result, reason, sizeof reason);
        Platform::WriteDiagnostic(
            "Failed to push frame to graph. Input: %ix%i format=%d. Error: %s\n", input->width,
            input->height, input->format, reason);
    }
    return result;
}

namespace {

const char* SinkName(int sinkCount, int index) {
    // The row is sinkCount - 1, so sinkCount must be 1 or 2 and index must be below it. The names
    // have to match the labels in the graph description, [out1] and [out2] when there are two
    // sinks.
    static const char* const names[2][2] = {{"out", nullptr}, {"out1", "out2"}};
    return names[sinkCount - 1][index];
}

// Names an open end of the description: "in" for the source's output, the
// sinks' names for the inputs.
void Describe(AVFilterInOut* entry, const char* name, AVFilterContext* filter) {
    // The name must be a copy from FFmpeg's allocator, since avfilter_inout_free releases it along
    // with the entry.
    entry->name = av_strdup(name);
    entry->filter_ctx = filter;
    entry->pad_idx = 0;
}

int CreateSinks(int sinkCount, CudaFilterGraph* result) {
    const AVFilter* buffersink = avfilter_get_by_name("buffersink");
    for (int index = 0; index < sinkCount; ++index) {
        const int created = avfilter_graph_create_filter(&result->sinks[index], buffersink,
                                                         SinkName(sinkCount, index), nullptr,
                                                         nullptr, result->graph.get());
        if (created < 0) {
            if (sinkCount == 1)
                av_log(nullptr, AV_LOG_ERROR, "Cannot create buffer sink\n");
            else
                av_log(nullptr, AV_LOG_ERROR, "Cannot create buffer sink %d\n", index + 1);
            // A sink made before the failure belongs to the graph and is released with it, so
            // nothing is undone here.
            return created;
        }
    }
    return 0;
}

// Has to run after the parse, which creates the filters of the description, and before
// avfilter_graph_config, when hardware filters look for their device. Each filter gets a reference
// of its own, which it releases when it is freed.
int ShareDeviceWithEveryFilter(AVFilterGraph* graph, AVBufferRef* device) {
    for (unsigned index = 0; index < graph->nb_filters; ++index) {
        AVFilterContext* filter = graph->filters[index];
        filter->hw_device_ctx = av_buffer_ref(device);
        if (!filter->hw_device_ctx) {
            Platform::WriteDiagnostic("Not enough memory to reference hw device ctx by filters\n");
            return AVERROR(ENOMEM);
        }
        filter->extra_hw_frames = 8;
    }
    return 0;
}

// The steps after the descriptor lists and the graph are allocated; the
// lists stay with the caller, holding whatever the parse leaves open.
int BuildInto(const char* description, int32_t inWidth, int32_t inHeight, AVRational aspect,
              AVBufferRef* framesContext, AVBufferRef* device, int sinkCount,
              CudaFilterGraph* result, FilterInOutPtr* openInputs, FilterInOutPtr* openOutput) {
    char arguments[512];
    // The pixel format given here is CUDA's; the layout of the pixels in GPU memory reaches the
    // source through the frames context set below.
    std::snprintf(arguments, sizeof arguments,
                  "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", inWidth,
                  inHeight, AV_PIX_FMT_CUDA, 1, 120, aspect.num, aspect.den);
    // The fields not filled in keep their unset values, and FFmpeg then leaves what the argument
    // string gave the source.
    const AvMemoryPtr<AVBufferSrcParameters> parameters(av_buffersrc_parameters_alloc());
    if (!parameters) return AVERROR(ENOMEM);
    // Borrowed: av_buffersrc_parameters_set takes the source's own reference.
    parameters->hw_frames_ctx = framesContext;

    int code = avfilter_graph_create_filter(&result->source, avfilter_get_by_name("buffer"), "in",
                                            arguments, nullptr, result->graph.get());
    if (code < 0) {
        Platform::WriteDiagnostic("Cannot create buffer source. Args=%s\n", arguments);
        return code;
    }
    code = av_buffersrc_parameters_set(result->source, parameters.get());
    if (code < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot set buffer source params\n");
        return code;
    }
    code = CreateSinks(sinkCount, result);
    if (code < 0) return code;

    Describe(openOutput->get(), "in", result->source);
    AVFilterInOut* input = openInputs->get();
    // Walks the list that BuildFilterGraph linked, which must hold one entry for each sink.
    for (int index = 0; index < sinkCount; ++index, input = input->next)
        Describe(input, SinkName(sinkCount, index), result->sinks[index]);

    // The parse takes both lists and hands back the ends it left open.
    AVFilterInOut* inputs = openInputs->release();
    AVFilterInOut* outputs = openOutput->release();
    code = avfilter_graph_parse_ptr(result->graph.get(), description, &inputs, &outputs, nullptr);
    // Taken back before the result is checked, so that the entries left by a failed parse are
    // released too.
    openInputs->reset(inputs);
    openOutput->reset(outputs);
    if (code < 0) return code;
    code = ShareDeviceWithEveryFilter(result->graph.get(), device);
    if (code < 0) return code;
    return avfilter_graph_config(result->graph.get(), nullptr);
}

}  // namespace

bool BuildFilterGraph(const char* description, int32_t inWidth, int32_t inHeight,
                      AVRational sampleAspectRatio, AVBufferRef* framesContext, AVBufferRef* device,
                      int sinkCount, CudaFilterGraph* result) {
    FilterInOutPtr openOutput(avfilter_inout_alloc());
    FilterInOutPtr openInputs(avfilter_inout_alloc());
    FilterInOutPtr secondInput(sinkCount == 2 ? avfilter_inout_alloc() : nullptr);
    result->graph.reset(avfilter_graph_alloc());
    // With one sink secondInput is null by design, so it counts as a failed allocation just for
    // two.
    const bool allocated = openOutput && openInputs && (sinkCount == 1 || secondInput) &&
                           result->graph;
    if (allocated) {
        // One list from here on, released as a whole.
        openInputs->next = secondInput.release();
        if (BuildInto(description, inWidth, inHeight, sampleAspectRatio, framesContext, device,
                      sinkCount, result, &openInputs, &openOutput) >= 0)
            return true;
    }
    Platform::WriteDiagnostic("Failed to create filter graph. Filter string = %s\n", description);
    return false;
}

int DownloadIntoBoundFrame(AVFrame* destination, const AVFrame* gpuFrame,
                           AVBufferRef* placeholder) {
    destination->buf[0] = placeholder;
    const int result = av_hwframe_transfer_data(destination, gpuFrame, 0);
    // Cleared before the result is checked, so on failure too the frame does not keep a reference
    // it doesn't own; unreferencing the frame later would otherwise release the converter's
    // placeholder.
    destination->buf[0] = nullptr;
    if (result < 0) return result;

    const AVPixFmtDescriptor* layout =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(destination->format));
    // Negating before and after the shift rounds up, while writtenRows rounds down. For 4:2:0 at
    // height 1081 that is 541 against 540, so row 540 is copied from row 539. With an even height,
    // or in 4:4:4, the two agree and the loop does nothing.
    const int chromaRows = -((-destination->height) >> layout->log2_chroma_h);
    const int writtenRows = gpuFrame->height >> layout->log2_chroma_h;
    for (int plane = 1; plane < 3 && destination->data[plane]; ++plane) {
        // At height 1 writtenRows is 0 and there is no row above to copy, so row > 0 ends the loop
        // at once.
        for (int row = writtenRows; row < chromaRows && row > 0; ++row)
            std::memcpy(destination->data[plane] + row * destination->linesize[plane],
                        destination->data[plane] + (row - 1) * destination->linesize[plane],
                        static_cast<size_t>(destination->linesize[plane]));
    }
    return 0;
}

}  // namespace framebridge
