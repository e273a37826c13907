#include "convert/conversion_state.h"

#include "convert/base_video_converter.h"

namespace Decoder {

// The frames come with no planes: FrameBinding points them at host memory
// for one call at a time.
ConversionState::ConversionState() : inFrame(av_frame_alloc()), outFrame(av_frame_alloc()) {}

ConversionState::~ConversionState() = default;

void ConversionState::ReplaceConverter(std::unique_ptr<BaseVideoConverter> newConverter) {
    converter.reset();
    converter = std::move(newConverter);
}

}  // namespace Decoder
