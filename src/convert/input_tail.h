// Reading a host's image in place, all but its last rows.
//
// libswscale's row readers run a few bytes past the last pixel of a row
// (up to about 30 for packed RGB at alignment 1). Inside an image that
// lands on the next row; past the image's last row it lands on whatever
// the host keeps there. So a pass reads rows [0, first) straight from the
// host's image, in one slice, while at least kTailBytes of the last plane
// lie after them, and the rows from `first` on, in a second slice, from a
// small copy with room after each plane. The copy keeps every row at the
// host's address modulo 64, so libswscale takes the same code paths on it.
// Slices start at multiples of 8, where libswscale's row dithering starts
// over, so two slices give the bytes of one pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffmpeg_ptr.h"

namespace framebridge {

// Whether a pass of this conversion read in two slices writes what one pass
// over the whole image writes. Not for inputs libswscale only takes whole
// (palette and Bayer inputs, which it runs through inner contexts), nor for
// its same-size BGR24 to YUV420P converter, whose last two rows of a slice
// round differently.
bool SlicesKeepResults(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                       int32_t outWidth, int32_t outHeight);

class InputTail {
public:
    // Bytes of the last plane the first slice leaves after it.
    static constexpr size_t kTailBytes = 128;

    InputTail() = default;
    InputTail(const InputTail&) = delete;
    InputTail& operator=(const InputTail&) = delete;

    // Sets the tail up for inputs of this format and size packed at
    // alignment 1. Usable afterwards only when SlicesKeepResults, the image
    // has room for a first slice, and memory for the tail's copy was had.
    void Prepare(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                 int32_t outWidth, int32_t outHeight);

    // False when the conversion reads a whole copy instead (or no memory
    // was left for the tail's copy).
    bool Usable() const { return tail_ != nullptr; }
    // The first row of the second slice, a multiple of 8.
    int32_t FirstRow() const { return firstRow_; }
    // Copies the rows from FirstRow on of `input`, bound to a host image of
    // this shape, and returns a frame whose planes point at row FirstRow of
    // the copy, valid until the next Take. Null when not Usable.
    const AVFrame* Take(const AVFrame* input);

private:
    // libswscale's row readers pick some of their code by the address.
    static constexpr size_t kAlignment = 64;

    int32_t firstRow_ = 0;
    // Per plane: the row the second slice starts at, the bytes copied from
    // there (to the plane's end and what of the image follows it, up to the
    // slack), and where its copy area starts in block_.
    int planeRows_[4] = {};
    size_t tailBytes_[4] = {};
    size_t offsets_[4] = {};
    AvMemoryPtr<uint8_t> block_;
    FramePtr tail_;
};

}  // namespace framebridge
