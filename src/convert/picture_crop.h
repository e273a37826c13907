// A source rectangle of a picture, seen without a copy: the planes of a view
// frame point into the picture's own.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "convert/decoded_picture.h"

namespace framebridge {

// x, y, width, height in the decoded picture's pixels; unset while width or
// height is 0.
struct CropRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool IsSet() const { return width > 0 && height > 0; }
    bool operator==(const CropRect& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// Whether the values can name a rectangle at all (none negative, both sides
// above 0, or all four 0 for none).
bool IsValidCrop(const CropRect& rect);

// The picture as the converters see it under `rect`: its size.
DecodedPicture Cropped(const DecodedPicture& picture, const CropRect& rect);

// `rect` with its origin moved left and up onto the format's chroma grid (as
// FFmpeg's crop filter places it), the size kept. False when the format's
// planes cannot be cut (palette, bit stream, hardware frames) or the
// rectangle, so placed, does not lie inside a width x height picture.
bool PlaceCrop(const CropRect& rect, int32_t format, int32_t width, int32_t height,
               CropRect* placed);

// Points `view` at the placed rectangle of `source` (plane pointers moved,
// line sizes kept) and gives it the source's format and colour tags and the
// rectangle's size. It owns nothing.
bool ViewCrop(const AVFrame* source, const CropRect& placed, AVFrame* view);

}  // namespace framebridge
