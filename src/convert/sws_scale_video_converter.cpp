#include "convert/sws_scale_video_converter.h"

namespace Decoder {

SwsScaleVideoConverter::SwsScaleVideoConverter(int32_t inFormat, int32_t inW, int32_t inH,
                                               int32_t outFormat, int32_t outW, int32_t outH,
                                               int32_t flags, const ColorDetails& inColor)
    : BaseVideoConverter(inFormat, inW, inH, outFormat, outW, outH),
      swsContext(CreateScalerContext(inFormat, inW, inH, inColor, outFormat, outW, outH, flags)),
      inputColor(inColor) {}

SwsScaleVideoConverter::~SwsScaleVideoConverter() { sws_freeContext(swsContext); }

int32_t SwsScaleVideoConverter::ConvertFrame(AVFrame* input, AVFrame* output) {
    // An empty frame (after a receive that answered non-zero) or an unbound
    // output has null planes that libswscale would read or write through.
    if (!swsContext || !input->data[0] || !output->data[0]) return -1;
    const int rows = sws_scale(swsContext, input->data, input->linesize, 0, inHeight,
                               output->data, output->linesize);
    return rows != 0 ? 0 : -1;
}

}  // namespace Decoder
