// The stand-alone colour converter's engine: libswscale on images the host
// lays out at alignment 1, with nothing after them. libswscale assumes
// neither: its readers run a few bytes past the last row, and some of its
// SIMD paths fault on rows that are not 32-byte aligned. This converter
// keeps both inside memory it owns, allocated once when it is built.
#pragma once

#include <cstdint>
#include <memory>

#include "convert/base_video_converter.h"
#include "convert/contained_scale.h"
#include "convert/input_tail.h"
#include "convert/scaler_setup.h"
#include "convert/threaded_scale.h"
#include "ffmpeg_ptr.h"

namespace framebridge {

// True for the conversions FFmpeg 5.1's SIMD code crashes on when the rows
// are packed at alignment 1 (found by tests/sweep/converter_sweep.cpp):
// semi-planar to planar YUV at the same size.
bool NeedsAlignedRows(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                      int32_t outWidth, int32_t outHeight);

class HostImageConverter : public BaseVideoConverter {
public:
    // `threads` is the host's count (0 = one per core), as for decoded
    // frames.
    HostImageConverter(int32_t inFormat, int32_t inW, int32_t inH, int32_t outFormat, int32_t outW,
                       int32_t outH, int32_t flags, const ColorDetails& inColor,
                       int32_t threads = 1);

    // False when memory for the copies could not be had; such a converter
    // must not be used.
    bool IsComplete() const { return complete_; }

    // `input` and `output` are bound to host images of exactly this
    // converter's shapes.
    int32_t ConvertFrame(AVFrame* input, AVFrame* output) override;
    bool IsSameThreadCount(int32_t count) const override { return count == threadCount; }
    // Whether conversions go through libswscale's threaded frame API.
    bool RunsThreaded() const { return views_ != nullptr; }
    // Whether conversions read the host's image in place but for its last
    // rows, rather than a copy of its last plane (or of all of it).
    bool ReadsInPlace() const { return tail_.Usable(); }

    const int32_t scalerFlags;
    const ColorDetails inputColor;
    const int32_t threadCount;
    const SwsContextPtr swsContext;

private:
    bool ConvertWithPaddedPlanes(AVFrame* input, AVFrame* output);
    bool ConvertThroughAlignedCopies(AVFrame* input, AVFrame* output);
    bool Scale(const AVFrame* input, AVFrame* output);

    bool complete_ = true;
    // Copies, each followed by slack, of the planes that lie too close to
    // the end of the host's image for libswscale's readers (the last plane
    // always; more in tiny images). Null where the host's plane is read.
    size_t planeBytes_[4] = {};
    AvMemoryPtr<uint8_t> paddedPlanes_[4];
    // The aligned route: whole images at 64-byte aligned rows, each one
    // block that its image owner holds and its planes point into.
    AvMemoryPtr<uint8_t> alignedInImage_;
    uint8_t* alignedIn_[4] = {};
    int alignedInLines_[4] = {};
    AvMemoryPtr<uint8_t> alignedOutImage_;
    uint8_t* alignedOut_[4] = {};
    int alignedOutLines_[4] = {};
    // The frames the aligned copies are scaled through; they own nothing and
    // are declared after the images they view, so they go first.
    FramePtr alignedInFrame_;
    FramePtr alignedOutFrame_;
    // Null for one thread: that path is the plain sws_scale.
    std::unique_ptr<ThreadedScaleViews> views_;
    // Keeps the pass into the host's own planes inside the host's image.
    ContainedScale contained_;
    // On one thread, where slices keep the result: the input's last rows,
    // read from a small copy while the rest is read in place.
    InputTail tail_;
};

}  // namespace framebridge
