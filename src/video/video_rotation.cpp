// The turn, the source rectangle and the colour statements a video handle
// delivers its pictures with.
#include "convert/conversion_state.h"
#include "convert/picture_rotation.h"
#include "decoder/base_video_decoder.h"
#include "framebridge.h"
#include "video/video_source.h"

namespace framebridge {

namespace {
// A set crop replaces the decoded side; both are measured before any turn.
int32_t CutWidth(const ConversionState& state, int32_t width) {
    return state.crop.IsSet() ? state.crop.width : width;
}
int32_t CutHeight(const ConversionState& state, int32_t height) {
    return state.crop.IsSet() ? state.crop.height : height;
}
}  // namespace

// Sides are cut first and swapped second: a 640x480 crop under a quarter turn gives width 480 and
// height 640.
int32_t VideoSource::UprightFirstWidth() const {
    const ConversionState& state = Decoder().Conversion();
    return SwapsSides(state.rotation) ? CutHeight(state, firstHeight_)
                                      : CutWidth(state, firstWidth_);
}

int32_t VideoSource::UprightFirstHeight() const {
    const ConversionState& state = Decoder().Conversion();
    return SwapsSides(state.rotation) ? CutWidth(state, firstWidth_)
                                      : CutHeight(state, firstHeight_);
}

// Acts only while the host's output size is 0x0, so an explicit size survives. It reads the stored
// crop and rotation, so setters must store theirs before calling it.
void VideoSource::FollowDecodedSize() {
    if (!decodedSize_) return;
    ConversionState& state = Decoder().Conversion();
    OutputSettings request = state.Request();
    request.width = UprightFirstWidth();
    request.height = UprightFirstHeight();
    state.SetRequest(request);
}

int32_t VideoSource::SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) {
    const CropRect rect{x, y, width, height};
    if (!IsValidCrop(rect)) return FB_VIDEO_BAD_ARGUMENT;
    CropRect placed;
    // Tested against the first picture before anything is stored, so a refused rectangle leaves
    // the old crop in force. An unset one skips the test and clears the crop.
    if (rect.IsSet() &&
        !PlaceCrop(rect, Decoder().Picture().pixelFormat, firstWidth_, firstHeight_, &placed))
        return FB_VIDEO_BAD_ARGUMENT;
    // The rectangle is kept as requested; the placed one serves only the check.
    Decoder().Conversion().crop = rect;
    FollowDecodedSize();
    return FB_VIDEO_OK;
}

int32_t VideoSource::SetRotation(int32_t degrees) {
    if (degrees != FB_ROTATE_AUTO && !IsValidRotation(degrees)) return FB_VIDEO_BAD_ARGUMENT;
    ConversionState& state = Decoder().Conversion();
    state.rotation = degrees == FB_ROTATE_AUTO ? reader_->StreamInfo().rotation : degrees;
    // An explicit angle was checked above, so this catches only a stream's own unusable rotation,
    // which becomes no turn.
    if (!IsValidRotation(state.rotation)) state.rotation = 0;
    FollowDecodedSize();
    return FB_VIDEO_OK;
}

int32_t VideoSource::SetColorOverride(int32_t space, int32_t range, int32_t outputRange) {
    const ColorOverride stated{space, range, outputRange};
    if (!IsValidColorOverride(stated)) return FB_VIDEO_BAD_ARGUMENT;
    // Colour does not affect the picture's size, so the output request stays as it is.
    Decoder().Conversion().color = stated;
    return FB_VIDEO_OK;
}

}  // namespace framebridge
