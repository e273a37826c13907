// The filter graph both CUDA converters run: a buffer source "in" fed with
// the decoder's CUDA frames, a text description, and one or two buffer sinks,
// with the CUDA device and 8 extra hardware frames on every filter; and the
// steps both take around it: what the GPU pass writes, the download of its
// output, and the libswscale pass that finishes a staged output.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/buffer.h>
#include <libavutil/rational.h>
}

#include "convert/contained_scale.h"
#include "convert/scaler_setup.h"
#include "convert/threaded_scale.h"
#include "ffmpeg_ptr.h"

namespace framebridge {

// "format=cuda,scale_cuda=W:H:interp_algo=bilinear:format=NAME,format=cuda"
// for a GPU pass that writes `format` (YUV420P or YUV444P) at W x H.
void FormatScaleChain(char (&chain)[512], int32_t width, int32_t height, int32_t format);

// The size the GPU pass scales to when libswscale finishes the picture:
// each side plus its remainder modulo 8.
int32_t StagingSize(int32_t side);

// What the GPU pass of one output writes: the output itself for YUV420P and
// YUV444P (a direct download), otherwise YUV420P at the staging size for
// libswscale to finish.
struct GpuPass {
    int32_t width;
    int32_t height;
    int32_t format;
    bool direct;
};
GpuPass GpuPassFor(int32_t outFormat, int32_t outWidth, int32_t outHeight);

// What finishes an output the GPU pass stages: the libswscale context from
// the staging picture (YUV420P at the pass's size) into the output, under
// the software converter's colour rule and guards; the staging frame, whose
// planes the first download allocates and later ones reuse; and views when
// the host's thread count splits the pass.
void MakeStagedPass(const GpuPass& pass, int32_t outFormat, int32_t outWidth, int32_t outHeight,
                    int32_t flags, const ColorDetails& inColor, int32_t threads,
                    SwsContextPtr* context, FramePtr* stagingFrame,
                    std::unique_ptr<ThreadedScaleViews>* views);

// The libswscale pass from the downloaded staging frame into the output the
// caller has bound, through the converter's `contained` so that nothing
// outside the host's image is written; false, with the message, when it
// fails. Views that could not be made leave the pass on this thread,
// writing the same bytes.
bool FinishStagedPass(SwsContext* context, const std::unique_ptr<ThreadedScaleViews>& views,
                      ContainedScale& contained, const AVFrame* stagingFrame, AVFrame* output);

// False, with the message, for a frame that is not a CUDA picture (a
// software frame, or one already handed to a graph).
bool IsCudaInput(const AVFrame* input, int32_t converterInFormat);

// Pushes the decoder's frame (its references move into the graph); on
// failure writes the message and returns FFmpeg's code.
int PushToGraph(AVFilterContext* source, AVFrame* input);

// The graph owns its filters: the source and the sinks are borrowed from it.
struct CudaFilterGraph {
    FilterGraphPtr graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sinks[2] = {nullptr, nullptr};
};

// Builds and configures `result` (sinks named "out" for one sink, "out1" and
// "out2" for two). Whatever was made stays in `result` and goes with it.
// False, with the message naming the description, when FFmpeg refuses a step.
bool BuildFilterGraph(const char* description, int32_t inWidth, int32_t inHeight,
                      AVRational sampleAspectRatio, AVBufferRef* framesContext, AVBufferRef* device,
                      int sinkCount, CudaFilterGraph* result);

// The download into a frame bound to host memory. av_hwframe_transfer_data
// writes into a destination's own planes only when the destination holds a
// buffer reference, so `placeholder` (one per converter, never unreferenced
// here) stands in for the host's buffer for the length of the call. Rows the
// download leaves unwritten (the last chroma row of an odd-height 4:2:0
// picture) are filled from the row above.
int DownloadIntoBoundFrame(AVFrame* destination, const AVFrame* gpuFrame, AVBufferRef* placeholder);

}  // namespace framebridge
