#include "convert/threaded_scale.h"

#include <algorithm>

#include "convert/frame_binding.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace framebridge {

namespace {

// libswscale's workers on one picture beside a threaded decoder: 3 measured
// best for 1080p and 2160p deliveries (2 and 4 within a few per cent, more
// slower as the conversion's threads take cores from the decoder).
constexpr int32_t kAutomaticOutputThreads = 3;
// FFmpeg's own bound on the decoding threads it picks by itself.
constexpr int32_t kMaxAutomaticDecodingThreads = 16;

int32_t UsableCores() {
    const int cores = av_cpu_count();
    return cores < 1 ? 1 : cores;
}

// The placeholder belongs to the view: av_frame_free releases it.
FramePtr MakeView() {
    FramePtr view(av_frame_alloc());
    if (!view) return nullptr;
    view->buf[0] = av_buffer_alloc(1);
    if (!view->buf[0]) view.reset();
    return view;
}

void Lend(AVFrame* view, const AVFrame* from, int32_t height) {
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
        view->data[plane] = from->data[plane];
        view->linesize[plane] = from->linesize[plane];
    }
    view->format = from->format;
    view->width = from->width;
    view->height = height;
}

}  // namespace

bool IsValidThreadCount(int32_t count) { return count >= 0 && count <= kMaxThreadCount; }

int32_t ResolveThreadCount(int32_t count) {
    if (count != 0) return count;
    const int32_t cores = UsableCores();
    return cores < kAutomaticOutputThreads ? cores : kAutomaticOutputThreads;
}

int32_t DecodingThreadsBeside(int32_t outputCount) {
    const int32_t conversion = ResolveThreadCount(outputCount);
    if (conversion <= 1) return 0;
    const int32_t cores = UsableCores();
    // As FFmpeg resolves a count of 0 for frame and slice threads.
    const int32_t automatic = cores > 1 ? std::min(cores + 1, kMaxAutomaticDecodingThreads) : 1;
    return std::max(automatic - conversion, 1);
}

int32_t ThreadsForOutput(int32_t count, int32_t outFormat, int32_t outWidth) {
    int lines[4];
    if (av_image_fill_linesizes(lines, static_cast<AVPixelFormat>(outFormat), outWidth) < 0)
        return 1;
    for (int line : lines) {
        if (line % 64 != 0) return 1;
    }
    return ResolveThreadCount(count);
}

ThreadedScaleViews::ThreadedScaleViews() : source_(MakeView()), destination_(MakeView()) {}

int ThreadedScaleViews::Scale(SwsContext* context, const AVFrame* input, int32_t inHeight,
                              AVFrame* output) {
    Lend(source_.get(), input, inHeight);
    Lend(destination_.get(), output, output->height);
    const int result = sws_scale_frame(context, destination_.get(), source_.get());
    // Host addresses never outlive the call that lent them.
    UnbindFrame(destination_.get());
    UnbindFrame(source_.get());
    return result < 0 ? result : 0;
}

bool ScalePicture(SwsContext* context, ThreadedScaleViews* views, const AVFrame* input,
                  int32_t inHeight, AVFrame* output) {
    // An empty frame or an unbound output has null planes that libswscale
    // would read or write through.
    if (!context || !input->data[0] || !output->data[0]) return false;
    // Views that could not be made leave the pass on this thread, writing the
    // same bytes.
    if (views && views->IsComplete()) return views->Scale(context, input, inHeight, output) == 0;
    const int rows = sws_scale(context, input->data, input->linesize, 0, inHeight, output->data,
                               output->linesize);
    return rows != 0;
}

}  // namespace framebridge
