#include "convert/host_image_converter.h"

#include <cstring>
#include <new>

#include "framebridge.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace framebridge {

namespace {

// More than libswscale's readers were seen to run past a plane (at most 20
// bytes over the sweep, the SIMD horizontal scalers with wide filters).
constexpr size_t kReadSlack = 128;
// Row lengths are rounded up to a multiple of this, so a row of 100 bytes takes 128.
constexpr int kRowAlignment = 64;

// Points `frame` at planes it does not own.
void ViewPlanes(AVFrame* frame, uint8_t* const planes[4], const int lines[4], int32_t format,
                int32_t width, int32_t height) {
    // Only data and linesize are set and no buffer reference is, so freeing the frame leaves the
    // planes alone.
    for (int plane = 0; plane < 4; ++plane) {
        frame->data[plane] = planes[plane];
        frame->linesize[plane] = lines[plane];
    }
    frame->format = format;
    frame->width = width;
    frame->height = height;
}

// av_image_alloc lays every plane out in one block, which `image` takes.
bool AllocateImage(AvMemoryPtr<uint8_t>* image, uint8_t* planes[4], int lines[4], int32_t width,
                   int32_t height, int32_t format) {
    if (av_image_alloc(planes, lines, width, height, static_cast<AVPixelFormat>(format),
                       kRowAlignment) < 0)
        return false;
    // The other plane pointers lie inside this same block, so freeing the first one frees them
    // all.
    image->reset(planes[0]);
    return true;
}

}  // namespace

// Picks the conversions that only split interleaved chroma into two planes at an unchanged size.
// NV12 to YUV420P at 1920x1080 on both sides answers true; with a 1280x720 output it answers false
// and the padded planes are used.
bool NeedsAlignedRows(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                      int32_t outWidth, int32_t outHeight) {
    if (inWidth != outWidth || inHeight != outHeight) return false;
    switch (inFormat) {
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21: return outFormat == AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_NV24:
        case AV_PIX_FMT_NV42: return outFormat == AV_PIX_FMT_YUV444P;
        default: return false;
    }
}

HostImageConverter::HostImageConverter(int32_t inFormat, int32_t inW, int32_t inH,
                                       int32_t outFormat, int32_t outW, int32_t outH, int32_t flags,
                                       const ColorDetails& inColor, int32_t threads)
    : BaseVideoConverter(inFormat, inW, inH, outFormat, outW, outH),
      scalerFlags(flags),
      inputColor(inColor),
      threadCount(threads),
      swsContext(CreateScalerContext(inFormat, inW, inH, inColor, outFormat, outW, outH, flags,
                                     ThreadsForOutput(threads, outFormat, outW))) {
    if (!swsContext) return;  // every conversion fails; nothing to prepare
    if (ThreadsForOutput(threads, outFormat, outW) > 1) {
        views_.reset(new (std::nothrow) ThreadedScaleViews());
        if (!views_ || !views_->IsComplete()) complete_ = false;
    }
    const auto in = static_cast<AVPixelFormat>(inFormat);
    if (NeedsAlignedRows(inFormat, inW, inH, outFormat, outW, outH)) {
        alignedInFrame_.reset(av_frame_alloc());
        alignedOutFrame_.reset(av_frame_alloc());
        complete_ =
            complete_ && alignedInFrame_ && alignedOutFrame_ &&
            AllocateImage(&alignedInImage_, alignedIn_, alignedInLines_, inW, inH, inFormat) &&
            AllocateImage(&alignedOutImage_, alignedOut_, alignedOutLines_, outW, outH, outFormat);
        if (complete_) {
            ViewPlanes(alignedInFrame_.get(), alignedIn_, alignedInLines_, inFormat, inW, inH);
            ViewPlanes(alignedOutFrame_.get(), alignedOut_, alignedOutLines_, outFormat, outW,
                       outH);
        }
        return;
    }
    if (!views_) tail_.Prepare(inFormat, inW, inH, outFormat, outW, outH);
    if (tail_.Usable()) return;
    int lines[4];
    ptrdiff_t lineSteps[4];
    size_t sizes[4];
    if (av_image_fill_linesizes(lines, in, inW) < 0) {
        complete_ = false;
        return;
    }
    for (int plane = 0; plane < 4; ++plane) lineSteps[plane] = lines[plane];
    if (av_image_fill_plane_sizes(sizes, in, inH, lineSteps) < 0) {
        complete_ = false;
        return;
    }
    // A plane followed by fewer than kReadSlack bytes of the image is read
    // from a padded copy instead.
    size_t after = 0;
    for (int plane = 3; plane >= 0; --plane) {
        if (!sizes[plane]) continue;
        if (after < kReadSlack) {
            planeBytes_[plane] = sizes[plane];
            paddedPlanes_[plane].reset(
                static_cast<uint8_t*>(av_mallocz(sizes[plane] + kReadSlack)));
            if (!paddedPlanes_[plane]) complete_ = false;
        }
        after += sizes[plane];
    }
}

int32_t HostImageConverter::ConvertFrame(AVFrame* input, AVFrame* output) {
    if (!swsContext || !complete_ || !input->data[0] || !output->data[0]) return FB_OUTPUT_NO_FRAME;
    const bool converted = alignedInImage_ ? ConvertThroughAlignedCopies(input, output)
                                           : ConvertWithPaddedPlanes(input, output);
    return converted ? FB_OUTPUT_OK : FB_OUTPUT_NO_FRAME;
}

bool HostImageConverter::Scale(const AVFrame* input, AVFrame* output) {
    return ScalePicture(swsContext.get(), views_.get(), input, inHeight, output);
}

bool HostImageConverter::ConvertWithPaddedPlanes(AVFrame* input, AVFrame* output) {
    if (tail_.Usable()) {
        const TwoSliceInput split{tail_.Take(input), tail_.FirstRow()};
        return contained_.Scale(swsContext.get(), nullptr, input, inHeight, &split, output);
    }
    // The input frame is bound to the host's image for this call only, so
    // its planes may point at the copies until the binding ends.
    for (int plane = 0; plane < 4; ++plane) {
        if (!paddedPlanes_[plane]) continue;
        std::memcpy(paddedPlanes_[plane].get(), input->data[plane], planeBytes_[plane]);
        input->data[plane] = paddedPlanes_[plane].get();
    }
    return contained_.Scale(swsContext.get(), views_.get(), input, inHeight, output);
}

bool HostImageConverter::ConvertThroughAlignedCopies(AVFrame* input, AVFrame* output) {
    // av_image_copy works row by row with each side's own line size, which spreads the host's
    // packed rows over the aligned ones.
    av_image_copy(alignedIn_, alignedInLines_, const_cast<const uint8_t**>(input->data),
                  input->linesize, static_cast<AVPixelFormat>(inPixelFormat), inWidth, inHeight);
    if (!Scale(alignedInFrame_.get(), alignedOutFrame_.get())) return false;
    // Reached only after a successful scale, so a failure leaves the host's output untouched. The
    // alignment padding at the end of each row is not copied.
    av_image_copy(output->data, output->linesize, const_cast<const uint8_t**>(alignedOut_),
                  alignedOutLines_, static_cast<AVPixelFormat>(outPixelFormat), outWidth,
                  outHeight);
    return true;
}

}  // namespace framebridge
