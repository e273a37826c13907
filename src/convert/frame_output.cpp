#include "convert/frame_output.h"

#include "convert/conversion_state.h"
#include "convert/filter_video_converter.h"
#include "convert/sws_scale_video_converter.h"
#include "decoder/decoder_factory.h"
#include "decoder/gpu_video_decoder.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Decoder {

EffectiveOutput EffectiveOutputOf(const BaseVideoDecoder& decoder) {
    const ConversionState& state = *decoder.conversionState;
    EffectiveOutput output;
    output.pixelFormat = state.outPixelFormat != -1 ? state.outPixelFormat : AV_PIX_FMT_BGR24;
    const bool sizeStated = state.outWidth > 0 && state.outHeight > 0;
    output.width = sizeStated ? state.outWidth : decoder.width;
    output.height = sizeStated ? state.outHeight : decoder.height;
    return output;
}

namespace {

BaseVideoConverter* MakeConverter(BaseVideoDecoder& decoder, const EffectiveOutput& output,
                                  int32_t flags, const ColorDetails& color) {
    if (IsCudaDecoder(decoder))
        return MakeFilterVideoConverter(static_cast<GpuVideoDecoder&>(decoder), output.pixelFormat,
                                        output.width, output.height, flags);
    return new SwsScaleVideoConverter(decoder.pixelFormat, decoder.width, decoder.height,
                                      output.pixelFormat, output.width, output.height, flags,
                                      color);
}

}  // namespace

int32_t FillOutBuffer(BaseVideoDecoder& decoder, uint8_t* buffer) {
    ConversionState* state = decoder.conversionState;
    if (!state) return kOutputEmptyHandle;
    if (!decoder.HasValidFrameInfo()) return kOutputNoFrame;
    const bool cuda = IsCudaDecoder(decoder);
    // After a receive that answered non-zero the frame holds no picture.
    if (!cuda && !decoder.frame->data[0]) return kOutputNoFrame;

    const EffectiveOutput output = EffectiveOutputOf(decoder);
    const int32_t flags = state->scalerFlags > 0
                              ? state->scalerFlags
                              : DefaultScalerFlags(decoder.width, decoder.height,
                                                   decoder.pixelFormat, output.width,
                                                   output.height, output.pixelFormat);
    const ColorDetails color = ColorDetailsOf(decoder.frame);

    BaseVideoConverter* converter = state->converter;
    const bool reusable =
        converter && converter->IsSameInput(decoder.pixelFormat, decoder.width, decoder.height) &&
        converter->IsSameOutput(output.pixelFormat, output.width, output.height) &&
        converter->IsSameColor(color);
    if (!reusable) {
        // The old converter goes before the new one is made.
        state->ReplaceConverter(nullptr);
        state->ReplaceConverter(MakeConverter(decoder, output, flags, color));
        state->scalerFlags = flags;
        state->inPixelFormat = decoder.pixelFormat;
        state->inWidth = decoder.width;
        state->inHeight = decoder.height;
        state->outPixelFormat = output.pixelFormat;
        state->outWidth = output.width;
        state->outHeight = output.height;
    }
    if (!state->converter) return kOutputNoFrame;

    FrameBinding binding(state->outFrame, output.pixelFormat, output.width, output.height, buffer);
    if (!binding.Bound()) return kOutputBadBuffer;
    return state->converter->ConvertFrame(decoder.frame, state->outFrame);
}

}  // namespace Decoder
