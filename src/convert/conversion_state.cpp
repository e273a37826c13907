#include "convert/conversion_state.h"

#include "convert/base_video_converter.h"
#include "convert/frame_binding.h"

namespace Decoder {

ConversionState::ConversionState() {
    MakeFrame(&inFrame);
    MakeFrame(&outFrame);
}

ConversionState::~ConversionState() {
    ReplaceConverter(nullptr);
    FreeFrame(&outFrame);
    FreeFrame(&inFrame);
}

void ConversionState::ReplaceConverter(Decoder::BaseVideoConverter* newConverter) {
    delete converter;
    converter = newConverter;
}

int32_t MakeFrame(AVFrame** frame) {
    *frame = av_frame_alloc();
    if (!*frame) return -1;
    UnbindFrame(*frame);
    return 0;
}

void FreeFrame(AVFrame** frame) {
    if (*frame) av_frame_free(frame);
}

}  // namespace Decoder
