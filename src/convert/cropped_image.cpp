/*
 * Lets a colour converter handle work on one rectangle of a larger host image.
 * SetColorConverterCrop places the rectangle, prepares a CroppedImage for it and rebuilds the
 * converter with the rectangle as its input size; the state changes once both are complete. Cut
 * then fills the library's picture from a bound host image, through a view of the rectangle.
 */
#include "convert/cropped_image.h"

#include <memory>
#include <new>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "convert/conversion_state.h"
#include "convert/host_image_converter.h"
#include "framebridge.h"

namespace framebridge {

CroppedImage::CroppedImage(int32_t imageFormat, int32_t imageWidth, int32_t imageHeight,
                           const CropRect& rect)
    : format(imageFormat), width(imageWidth), height(imageHeight), placed(rect) {
    view_.reset(av_frame_alloc());
    complete_ = view_ && copy_.Allocate(format, placed.width, placed.height);
}

AVFrame* CroppedImage::Cut(const AVFrame* whole) {
    if (!complete_ || !ViewCrop(whole, placed, view_.get())) return nullptr;
    AVFrame* target = copy_.Frame();
    // The two frames have their own line sizes, so the copy goes row by row over the rectangle's
    // size and not as one block.
    av_image_copy(target->data, target->linesize, const_cast<const uint8_t**>(view_->data),
                  view_->linesize, static_cast<AVPixelFormat>(format), placed.width, placed.height);
    return target;
}

int32_t SetColorConverterCrop(ConversionState& state, const CropRect& rect) {
    // The cast is unchecked: the state must be a colour converter handle's, whose converter is a
    // HostImageConverter.
    const auto* current = static_cast<const HostImageConverter*>(state.converter.get());
    if (!current) return FB_CONVERT_FAILED;
    if (!IsValidCrop(rect)) return FB_CONVERT_BAD_ARGUMENT;
    // The host's whole image: as created, or as the last rectangle recorded.
    const int32_t format = current->inPixelFormat;
    // Once a crop is set, the converter's input size is the rectangle's. After cutting 640x480 out
    // of 1920x1080, inWidth is 640 while croppedImage->width is still 1920, so a new rectangle is
    // placed in the whole image and not inside the old one.
    const int32_t width = state.croppedImage ? state.croppedImage->width : current->inWidth;
    const int32_t height = state.croppedImage ? state.croppedImage->height : current->inHeight;
    CropRect placed{0, 0, width, height};
    if (rect.IsSet() && !PlaceCrop(rect, format, width, height, &placed))
        return FB_CONVERT_BAD_ARGUMENT;
    std::unique_ptr<CroppedImage> image;
    if (rect.IsSet()) {
        image.reset(new (std::nothrow) CroppedImage(format, width, height, placed));
        if (!image || !image->IsComplete()) return FB_CONVERT_FAILED;
    }
    // Built before the old one goes, so a failure leaves the handle as it was.
    std::unique_ptr<HostImageConverter> rebuilt(new (std::nothrow) HostImageConverter(
        format, placed.width, placed.height, current->outPixelFormat, current->outWidth,
        current->outHeight, current->scalerFlags, current->inputColor, current->threadCount));
    if (!rebuilt || !rebuilt->IsComplete()) return FB_CONVERT_FAILED;
    // This destroys the converter that current points to, so current must not be read from here
    // on.
    state.ReplaceConverter(std::move(rebuilt));
    state.croppedImage = std::move(image);
    return FB_CONVERT_OK;
}

}  // namespace framebridge
