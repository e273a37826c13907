#include "convert/contained_scale.h"

#include <cstring>

#include "convert/threaded_scale.h"

extern "C" {
#include <libswscale/swscale.h>
}

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace framebridge {

namespace {

// Slack on each side of the copy, far beyond the widest store libswscale
// makes (a 64-byte vector).
constexpr size_t kSlack = 4096;

// Bytes of the image `frame` is bound to, planes one after the other at its
// row strides; 0 when FFmpeg rejects the layout.
size_t BoundImageBytes(const AVFrame* frame) {
    ptrdiff_t strides[4];
    size_t sizes[4];
    for (int plane = 0; plane < 4; ++plane) strides[plane] = frame->linesize[plane];
    if (av_image_fill_plane_sizes(sizes, static_cast<AVPixelFormat>(frame->format), frame->height,
                                  strides) < 0)
        return 0;
    return sizes[0] + sizes[1] + sizes[2] + sizes[3];
}

bool SlackChanged(const uint8_t* slack, uint8_t canary) {
    for (size_t i = 0; i < kSlack; ++i) {
        if (slack[i] != canary) return true;
    }
    return false;
}

// One libswscale pass, the input whole or in two slices.
bool Pass(SwsContext* context, ThreadedScaleViews* views, const AVFrame* input, int32_t inHeight,
          const TwoSliceInput* split, AVFrame* output) {
    if (!split) return ScalePicture(context, views, input, inHeight, output);
    if (!context || !input->data[0] || !split->tail->data[0] || !output->data[0]) return false;
    const int head = sws_scale(context, input->data, input->linesize, 0, split->firstRow,
                               output->data, output->linesize);
    if (head < 0) return false;
    const int rest = sws_scale(context, split->tail->data, split->tail->linesize, split->firstRow,
                               inHeight - split->firstRow, output->data, output->linesize);
    return rest >= 0 && head + rest > 0;
}

}  // namespace

bool ContainedScale::Scale(SwsContext* context, ThreadedScaleViews* views, const AVFrame* input,
                           int32_t inHeight, AVFrame* output) {
    return Scale(context, views, input, inHeight, nullptr, output);
}

bool ContainedScale::Scale(SwsContext* context, ThreadedScaleViews* views, const AVFrame* input,
                           int32_t inHeight, const TwoSliceInput* split, AVFrame* output) {
    if (!output->data[0]) return Pass(context, views, input, inHeight, split, output);
    Route& route = routes_[reinterpret_cast<uintptr_t>(output->data[0]) % kAlignment];
    if (route == Route::Direct) return Pass(context, views, input, inHeight, split, output);
    if (route == Route::Bounce) {
        if (!ScaleIntoCopy(context, views, input, inHeight, split, output, 0, nullptr))
            return false;
        CopyOut(output);
        return true;
    }
    // Two canaries: a store that happens to write one of them changes the
    // other.
    bool outside = false;
    if (!ScaleIntoCopy(context, views, input, inHeight, split, output, 0xA5, &outside))
        return false;
    if (!outside && !ScaleIntoCopy(context, views, input, inHeight, split, output, 0x5A, &outside))
        return false;
    CopyOut(output);
    route = outside ? Route::Bounce : Route::Direct;
    if (outside) bounces_ = true;
    // The copy stays only for an alignment that needs it.
    if (!bounces_) copy_.reset();
    return true;
}

bool ContainedScale::ScaleIntoCopy(SwsContext* context, ThreadedScaleViews* views,
                                   const AVFrame* input, int32_t inHeight,
                                   const TwoSliceInput* split, const AVFrame* output,
                                   uint8_t canary, bool* wroteOutside) {
    if (!copy_) {
        imageBytes_ = BoundImageBytes(output);
        if (imageBytes_ == 0) return false;
        copy_.reset(static_cast<uint8_t*>(av_malloc(kSlack + kAlignment + imageBytes_ + kSlack)));
        if (!copy_) return false;
    }
    const size_t shift =
        (reinterpret_cast<uintptr_t>(output->data[0]) - reinterpret_cast<uintptr_t>(copy_.get())) %
        kAlignment;
    image_ = copy_.get() + kSlack + shift;
    if (av_image_fill_pointers(planes_, static_cast<AVPixelFormat>(output->format), output->height,
                               image_, output->linesize) < 0)
        return false;
    for (int plane = 0; plane < 4; ++plane) lines_[plane] = output->linesize[plane];
    // Some conversions leave bytes of the image unwritten (the chroma of a
    // one-row picture): those keep what the host's buffer holds, as they
    // would in a pass straight into it.
    av_image_copy(planes_, lines_, const_cast<const uint8_t**>(output->data), output->linesize,
                  static_cast<AVPixelFormat>(output->format), output->width, output->height);
    if (wroteOutside) {
        std::memset(image_ - kSlack, canary, kSlack);
        std::memset(image_ + imageBytes_, canary, kSlack);
    }

    if (!target_) target_.reset(av_frame_alloc());
    if (!target_) return false;
    AVFrame* target = target_.get();
    for (int plane = 0; plane < 4; ++plane) {
        target->data[plane] = planes_[plane];
        target->linesize[plane] = lines_[plane];
    }
    target->format = output->format;
    target->width = output->width;
    target->height = output->height;
    const bool scaled = Pass(context, views, input, inHeight, split, target);
    if (scaled && wroteOutside)
        *wroteOutside = *wroteOutside || SlackChanged(image_ - kSlack, canary) ||
                        SlackChanged(image_ + imageBytes_, canary);
    // The frame owns no buffer and keeps no address between passes.
    for (int plane = 0; plane < 4; ++plane) target->data[plane] = nullptr;
    return scaled;
}

void ContainedScale::CopyOut(AVFrame* output) const {
    av_image_copy(output->data, output->linesize, const_cast<const uint8_t**>(planes_), lines_,
                  static_cast<AVPixelFormat>(output->format), output->width, output->height);
}

}  // namespace framebridge
