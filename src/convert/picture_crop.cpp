/*
 * Checks crop rectangles, fits them to a pixel format and turns them into frames that look into an
 * existing picture. A rectangle goes through PlaceCrop before ViewCrop, because ViewCrop divides
 * the origin by the chroma step and relies on it lying on that grid and inside the picture. The
 * pixels stay the source's, so a view is good only as long as they are.
 */
#include "convert/picture_crop.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace framebridge {

bool IsValidCrop(const CropRect& rect) {
    if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0) return false;
    // A rectangle with just one side at 0, or an origin without a size, is neither set nor none
    // and is refused.
    const bool none = rect.x == 0 && rect.y == 0 && rect.width == 0 && rect.height == 0;
    return none || rect.IsSet();
}

DecodedPicture Cropped(const DecodedPicture& picture, const CropRect& rect) {
    DecodedPicture cropped = picture;
    if (rect.IsSet()) {
        cropped.width = rect.width;
        cropped.height = rect.height;
    }
    return cropped;
}

bool PlaceCrop(const CropRect& rect, int32_t format, int32_t width, int32_t height,
               CropRect* placed) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!descriptor || !rect.IsSet()) return false;
    if (descriptor->flags &
        (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL))
        return false;
    CropRect on = rect;
    // Clears the low bits that chroma cannot address: with a shift of 1, x = 5 becomes 4, while a
    // shift of 0 leaves x alone.
    on.x &= ~((1 << descriptor->log2_chroma_w) - 1);
    on.y &= ~((1 << descriptor->log2_chroma_h) - 1);
    // In 64 bits: x + width may pass INT32_MAX.
    if (static_cast<int64_t>(on.x) + on.width > width ||
        static_cast<int64_t>(on.y) + on.height > height)
        return false;
    *placed = on;
    return true;
}

bool ViewCrop(const AVFrame* source, const CropRect& placed, AVFrame* view) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(source->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    int rowBytes[4] = {};
    if (!descriptor || av_image_fill_linesizes(rowBytes, format, source->width) < 0) return false;
    // A view may be reused, so planes left from an earlier format are cleared first.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
        view->data[plane] = nullptr;
        view->linesize[plane] = 0;
    }
    const int planes = av_pix_fmt_count_planes(format);
    for (int plane = 0; plane < planes; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int32_t planeWidth = chroma ? AV_CEIL_RSHIFT(source->width, descriptor->log2_chroma_w)
                                          : source->width;
        // The offset below needs a whole number of bytes per sample. NV12 at width 1920 has 1920
        // chroma bytes for 960 samples, so one step is 2 bytes and moves over a whole CbCr pair.
        if (!source->data[plane] || planeWidth <= 0 || rowBytes[plane] % planeWidth != 0)
            return false;
        const int32_t column = chroma ? placed.x >> descriptor->log2_chroma_w : placed.x;
        const int32_t row = chroma ? placed.y >> descriptor->log2_chroma_h : placed.y;
        view->data[plane] = source->data[plane] +
                            static_cast<ptrdiff_t>(row) * source->linesize[plane] +
                            static_cast<ptrdiff_t>(column) * (rowBytes[plane] / planeWidth);
        view->linesize[plane] = source->linesize[plane];
    }
    view->format = source->format;
    view->width = placed.width;
    view->height = placed.height;
    view->color_range = source->color_range;
    view->colorspace = source->colorspace;
    return true;
}

}  // namespace framebridge
