// A libswscale pass into host memory that writes the host's image and not a
// byte around it.
//
// libswscale's vector code stores whole vectors: on a row short of a vector,
// or at the end of a plane, some stores run past the last pixel (up to 45
// bytes were seen, in images up to 200 pixels wide). Inside an image the next
// row or plane is written over it later, but past the image's last byte the
// store lands in whatever the host keeps there. Which shapes do it depends on
// the code paths libswscale picks for the conversion, not on the pixels, so
// the first pass of a conversion (at each alignment of the host's buffer)
// runs into memory of the library's own, with slack before and after the
// image, and watches the slack. A conversion whose pass wrote into the slack
// keeps converting there and copies only the image's bytes into the host's
// memory; the others write straight into it.
// Both routes produce the same bytes: the same context scales the same input
// into rows of the same layout and the same alignment, over a copy of what
// the host's image held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffmpeg_ptr.h"

struct SwsContext;

namespace framebridge {

class ThreadedScaleViews;

// An input read in two slices: rows [0, firstRow) from the pass's input
// frame, the rest from `tail`, whose planes point at row firstRow's bytes.
struct TwoSliceInput {
    const AVFrame* tail = nullptr;
    int32_t firstRow = 0;
};

class ContainedScale {
public:
    ContainedScale() = default;
    ContainedScale(const ContainedScale&) = delete;
    ContainedScale& operator=(const ContainedScale&) = delete;

    // ScalePicture's pass from `input` (inHeight rows) into `output`, whose
    // planes the caller has bound to one host image (planes one after the
    // other from data[0], as av_image_fill_arrays lays them out). One context
    // and one output shape for the object's life. False as ScalePicture, or
    // when no memory was left for the library's copy of the image.
    bool Scale(SwsContext* context, ThreadedScaleViews* views, const AVFrame* input,
               int32_t inHeight, AVFrame* output);

    // Whether the conversion was found to write outside its image (at some
    // alignment of the host's buffer) and goes through the library's copy
    // there. False until the first pass.
    bool Bounces() const { return bounces_; }

    // The same pass with the input read in two slices (on the calling
    // thread: `split` is for converters without views). A null `split` is
    // the pass above.
    bool Scale(SwsContext* context, ThreadedScaleViews* views, const AVFrame* input,
               int32_t inHeight, const TwoSliceInput* split, AVFrame* output);

private:
    enum class Route { Unknown, Direct, Bounce };
    // libswscale picks some of its vector code by the destination's
    // alignment, so the route is found for each host address modulo this;
    // the copy's image starts at the same address modulo this too.
    static constexpr size_t kAlignment = 64;

    // The pass into the library's copy, laid out and aligned as `output`;
    // `wroteOutside` (when not null) says whether the slack around it
    // changed.
    bool ScaleIntoCopy(SwsContext* context, ThreadedScaleViews* views, const AVFrame* input,
                       int32_t inHeight, const TwoSliceInput* split, const AVFrame* output,
                       uint8_t canary, bool* wroteOutside);
    void CopyOut(AVFrame* output) const;

    Route routes_[kAlignment] = {};
    bool bounces_ = false;
    size_t imageBytes_ = 0;
    AvMemoryPtr<uint8_t> copy_;
    // Views the copy for one pass; made once.
    FramePtr target_;
    // Where the image starts inside copy_ for the current pass, and its planes.
    uint8_t* image_ = nullptr;
    uint8_t* planes_[4] = {};
    int lines_[4] = {};
};

}  // namespace framebridge
