// The turn a video handle delivers its pictures with.
#include "convert/conversion_state.h"
#include "convert/picture_rotation.h"
#include "decoder/base_video_decoder.h"
#include "framebridge.h"
#include "video/video_source.h"

namespace framebridge {

int32_t VideoSource::UprightFirstWidth() const {
    return SwapsSides(Decoder().Conversion().rotation) ? firstHeight_ : firstWidth_;
}

int32_t VideoSource::UprightFirstHeight() const {
    return SwapsSides(Decoder().Conversion().rotation) ? firstWidth_ : firstHeight_;
}

int32_t VideoSource::SetRotation(int32_t degrees) {
    if (degrees != FB_ROTATE_AUTO && !IsValidRotation(degrees)) return FB_VIDEO_BAD_ARGUMENT;
    ConversionState& state = Decoder().Conversion();
    state.rotation = degrees == FB_ROTATE_AUTO ? reader_->StreamInfo().rotation : degrees;
    if (!IsValidRotation(state.rotation)) state.rotation = 0;
    if (decodedSize_) {
        OutputSettings request = state.Request();
        request.width = UprightFirstWidth();
        request.height = UprightFirstHeight();
        state.SetRequest(request);
    }
    return FB_VIDEO_OK;
}

}  // namespace framebridge
