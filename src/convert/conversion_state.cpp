/*
 * Keeps the output settings the host stated apart from those the last build arrived at, and merges
 * them on demand. Settled lays the request over the effective values; Resolve fills what is still
 * unset from the picture, taking its flags through ScalerFlagsFor, which consults Settled again.
 * None of the three changes the record, so a resolved size holds for later pictures once
 * RecordBuild has stored it.
 */
#include "convert/conversion_state.h"

#include "convert/base_video_converter.h"
#include "convert/cropped_image.h"
#include "convert/picture_rotation.h"
#include "convert/scaler_setup.h"

namespace framebridge {

// The frames come with no planes: FrameBinding points them at host memory
// for one call at a time.
ConversionState::ConversionState() : inFrame(av_frame_alloc()), outFrame(av_frame_alloc()) {}

ConversionState::~ConversionState() = default;

void ConversionState::ReplaceConverter(std::unique_ptr<BaseVideoConverter> newConverter) {
    converter.reset();
    converter = std::move(newConverter);
}

void ConversionState::SetRequest(const OutputSettings& stated) {
    request_ = stated;
    effective_ = OutputSettings{};
}

OutputSettings ConversionState::Settled() const {
    OutputSettings settled = effective_;
    if (request_.HasFormat()) settled.pixelFormat = request_.pixelFormat;
    // Both sides are taken together: a request of 640 x -1 fails HasSize, so width and height both
    // stay as the last build left them.
    if (request_.HasSize()) {
        settled.width = request_.width;
        settled.height = request_.height;
    }
    if (request_.HasScalerFlags()) settled.scalerFlags = request_.scalerFlags;
    return settled;
}

OutputSettings ConversionState::Resolve(const DecodedPicture& decoded) const {
    OutputSettings next = Settled();
    if (!next.HasFormat()) next.pixelFormat = AV_PIX_FMT_BGR24;
    if (!decoded.Known()) return next;
    // The crop comes before the turn, so its rectangle is in the decoder picture's coordinates. An
    // uncropped 1920x1080 picture turned by 90 degrees gives a default size of 1080x1920.
    const DecodedPicture picture = Upright(Cropped(decoded, crop), rotation);
    if (!next.HasSize()) {
        next.width = picture.width;
        next.height = picture.height;
    }
    next.scalerFlags = ScalerFlagsFor(picture, next.pixelFormat, next.width, next.height);
    return next;
}

int32_t ConversionState::ScalerFlagsFor(const DecodedPicture& picture, int32_t outFormat,
                                        int32_t outWidth, int32_t outHeight) const {
    const OutputSettings settled = Settled();
    if (settled.HasScalerFlags()) return settled.scalerFlags;
    return DefaultScalerFlags(picture.width, picture.height, picture.pixelFormat, outWidth,
                              outHeight, outFormat);
}

// The converter and builtRotation are not carried over, so the new state still needs a converter
// built for it.
void ConversionState::InheritOutput(const ConversionState& earlier) {
    request_ = earlier.request_;
    effective_ = earlier.effective_;
    threadCount = earlier.threadCount;
    rotation = earlier.rotation;
    crop = earlier.crop;
    color = earlier.color;
}

}  // namespace framebridge
