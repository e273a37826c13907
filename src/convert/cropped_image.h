// A colour converter handle's source rectangle. Host images end where their
// last row ends, and libswscale reads a little past the rows it is given, so
// the rectangle is copied into the library's own picture (made once when
// the rectangle is stated) before it is converted.
#pragma once

#include <cstdint>

#include "convert/picture_crop.h"
#include "convert/picture_rotation.h"
#include "ffmpeg_ptr.h"

namespace framebridge {

struct ConversionState;

class CroppedImage {
public:
    // The host's whole image (format, size) and the placed rectangle.
    CroppedImage(int32_t format, int32_t width, int32_t height, const CropRect& placed);
    bool IsComplete() const { return complete_; }

    // Copies the rectangle of `whole` (bound to the host's image) into the
    // library's picture and returns that picture; null when it cannot.
    AVFrame* Cut(const AVFrame* whole);

    const int32_t format;
    const int32_t width;
    const int32_t height;
    const CropRect placed;

private:
    bool complete_ = false;
    FramePtr view_;
    StagedPicture copy_;
};

// States the rectangle of a colour converter handle's input (all 0: the
// whole image again) and rebuilds its converter for it. FB_CONVERT_OK,
// FB_CONVERT_BAD_ARGUMENT for values that name no rectangle or one outside
// the input image, FB_CONVERT_FAILED when memory ran out (nothing changed).
int32_t SetColorConverterCrop(ConversionState& state, const CropRect& rect);

}  // namespace framebridge
