/*
 * Writes the decoded frame into one or two host buffers through a converter that is cached between
 * calls. Both entry points settle the scaler flags, compare the cached converter with what is now
 * wanted, rebuild it on a mismatch, bind the host's memory for one conversion and drop the
 * converter if its graph broke. FillOutBuffer keeps its converter in the ConversionState and
 * stores the settled format, size and flags there too. FillTwoOutBuffers keeps its converter on
 * the decoder and stores only the flags.
 */
#include "convert/frame_output.h"

#include <memory>
#include <new>

#include "convert/conversion_state.h"
#include "convert/frame_binding.h"
#include "convert/dual_filter_video_converter.h"
#include "convert/filter_video_converter.h"
#include "convert/scaler_setup.h"
#include "convert/sws_scale_video_converter.h"
#include "decoder/decoder_factory.h"
#include "decoder/gpu_video_decoder.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Decoder {

// Reads conversionState without a null check, so the caller must have made sure that it exists, as
// FillOutBuffer does.
EffectiveOutput EffectiveOutputOf(const BaseVideoDecoder& decoder) {
    const ConversionState& state = *decoder.conversionState;
    EffectiveOutput output;
    output.pixelFormat = state.outPixelFormat != AV_PIX_FMT_NONE ? state.outPixelFormat
                                                                 : AV_PIX_FMT_BGR24;
    // One stated value alone is ignored: 1280x0 stated for a 1920x1080 picture gives 1920x1080,
    // not a mix of the two.
    const bool sizeStated = state.outWidth > 0 && state.outHeight > 0;
    output.width = sizeStated ? state.outWidth : decoder.width;
    output.height = sizeStated ? state.outHeight : decoder.height;
    return output;
}

namespace {

std::unique_ptr<BaseVideoConverter> MakeConverter(BaseVideoDecoder& decoder,
                                                  const EffectiveOutput& output, int32_t flags,
                                                  const ColorDetails& color, int32_t threads) {
    // The CUDA branch takes no colour argument, because MakeFilterVideoConverter reads the details
    // from the decoder's frame itself. The cast relies on IsCuda answering true only for a
    // GpuVideoDecoder.
    if (decoder.IsCuda())
        return MakeFilterVideoConverter(static_cast<GpuVideoDecoder&>(decoder), output.pixelFormat,
                                        output.width, output.height, flags, threads);
    return std::unique_ptr<BaseVideoConverter>(new (std::nothrow) SwsScaleVideoConverter(
        decoder.pixelFormat, decoder.width, decoder.height, output.pixelFormat, output.width,
        output.height, flags, color, threads));
}

}  // namespace

int32_t FillOutBuffer(BaseVideoDecoder& decoder, uint8_t* buffer) {
    ConversionState* state = decoder.conversionState.get();
    if (!state) return FB_OUTPUT_EMPTY_HANDLE;
    if (!decoder.HasValidFrameInfo()) return FB_OUTPUT_NO_FRAME;
    const bool cuda = decoder.IsCuda();
    // After a receive that answered non-zero the frame holds no picture.
    if (!cuda && !decoder.frame->data[0]) return FB_OUTPUT_NO_FRAME;

    const EffectiveOutput output = EffectiveOutputOf(decoder);
    // Flags above zero win. Otherwise a default is worked out from both sizes and formats, and a
    // rebuild stores it below, so later calls find it here as if it had been stated.
    const int32_t flags = state->scalerFlags > 0
                              ? state->scalerFlags
                              : DefaultScalerFlags(decoder.width, decoder.height,
                                                   decoder.pixelFormat, output.width, output.height,
                                                   output.pixelFormat);
    const ColorDetails color = ColorDetailsOf(decoder.frame.get());

    // A CUDA picture already handed to a graph leaves an empty frame with no
    // colour details of its own: the converter is kept and refuses it.
    const bool hasPicture = decoder.frame->buf[0] != nullptr;
    // Used only for the comparison. ReplaceConverter ends this object's life, so the code after
    // the rebuild goes through state->converter again.
    const BaseVideoConverter* converter = state->converter.get();
    const bool reusable =
        converter && converter->IsSameInput(decoder.pixelFormat, decoder.width, decoder.height) &&
        converter->IsSameOutput(output.pixelFormat, output.width, output.height) &&
        converter->IsSameThreadCount(state->threadCount) &&
        (!hasPicture || converter->IsSameColor(color));
    if (!reusable) {
        // The old converter goes before the new one is made.
        state->ReplaceConverter(nullptr);
        state->ReplaceConverter(MakeConverter(decoder, output, flags, color, state->threadCount));
        state->scalerFlags = flags;
        state->inPixelFormat = decoder.pixelFormat;
        state->inWidth = decoder.width;
        state->inHeight = decoder.height;
        // Storing the fallbacks fixes the output. If no size was stated and the first picture is
        // 1920x1080, a later 1280x720 picture is rebuilt for but still scaled to 1920x1080, as
        // long as these fields are not reset.
        state->outPixelFormat = output.pixelFormat;
        state->outWidth = output.width;
        state->outHeight = output.height;
    }
    if (!state->converter) return FB_OUTPUT_NO_FRAME;

    // Bound only once a converter exists, and unbound on return, so outFrame does not keep the
    // host's pointer between calls.
    FrameBinding binding(state->outFrame.get(), output.pixelFormat, output.width, output.height,
                         buffer);
    if (!binding.Bound()) return FB_OUTPUT_BAD_BUFFER;
    const int32_t result =
        state->converter->ConvertFrame(decoder.frame.get(), state->outFrame.get());
    // The result is already taken, so this call still reports its own error, and the next call
    // builds a new converter.
    if (state->converter->NeedsRebuild()) state->ReplaceConverter(nullptr);
    return result;
}

}  // namespace Decoder

namespace Decoder {

namespace {
// Keeps both bindings inside one scope. They hold pointers to the converter's output frames and
// clear them on return, which must happen before FillTwoOutBuffers may release that converter.
// Binding one after the other also lets the error code say which buffer was refused.
int32_t ConvertIntoBoundPair(DualFilterVideoConverter& converter, AVFrame* frame, int32_t format1,
                             int32_t width1, int32_t height1, uint8_t* buffer1, int32_t format2,
                             int32_t width2, int32_t height2, uint8_t* buffer2) {
    if (!converter.outFrame1 || !converter.outFrame2) return FB_OUTPUT_NO_FRAME;
    FrameBinding first(converter.outFrame1.get(), format1, width1, height1, buffer1);
    if (!first.Bound()) return FB_OUTPUT_BAD_BUFFER;
    FrameBinding second(converter.outFrame2.get(), format2, width2, height2, buffer2);
    if (!second.Bound()) return FB_OUTPUT_BAD_SECOND_BUFFER;
    return converter.ConvertFrame(frame);
}
}  // namespace

int32_t FillTwoOutBuffers(BaseVideoDecoder& base, int32_t format1, int32_t width1, int32_t height1,
                          uint8_t* buffer1, int32_t format2, int32_t width2, int32_t height2,
                          uint8_t* buffer2) {
    // dualConverter and the device exist only on a CUDA decoder.
    if (!base.IsCuda()) return FB_OUTPUT_NOT_CUDA_FRAME;
    auto& decoder = static_cast<GpuVideoDecoder&>(base);
    if (!decoder.HasValidFrameInfo()) return FB_OUTPUT_NO_FRAME;
    ConversionState* state = decoder.conversionState.get();
    // The default comes from the first output's size and format alone, and the same flags are then
    // used for the whole converter.
    const int32_t flags = state && state->scalerFlags > 0
                              ? state->scalerFlags
                              : DefaultScalerFlags(decoder.width, decoder.height,
                                                   decoder.pixelFormat, width1, height1, format1);
    const bool hasPicture = decoder.frame->buf[0] != nullptr;
    const ColorDetails color = ColorDetailsOf(decoder.frame.get());
    const int32_t threads = state ? state->threadCount : 1;
    DualFilterVideoConverter* converter = decoder.dualConverter.get();
    // Both outputs must match in order: swapping the first and second output counts as a change
    // and rebuilds the graph, unless the two are alike.
    const bool reusable =
        converter && converter->IsSameInput(decoder.pixelFormat, decoder.width, decoder.height) &&
        converter->IsSameOutputs(format1, width1, height1, format2, width2, height2) &&
        converter->IsSameThreadCount(threads) && (!hasPicture || converter->IsSameColor(color));
    if (!reusable) {
        // The old graph and its GPU frames go first, so two sets are not held at the same time.
        decoder.ReleaseDualConverter();
        AVBufferRef* framesContext = nullptr;
        AVBufferRef* device = nullptr;
        AVRational aspect{0, 1};
        decoder.GetCudaFrameContext(&framesContext, &device, &aspect);
        decoder.dualConverter = DualFilterVideoConverter::Create(
            decoder.pixelFormat, decoder.width, decoder.height, format1, width1, height1, format2,
            width2, height2, framesContext, device, aspect, flags, color, threads);
        if (!decoder.dualConverter) return FB_OUTPUT_NO_FRAME;
        // From here on the flags count as stated by the host.
        if (state) state->scalerFlags = flags;
    }
    // Fetched again because a rebuild has replaced the object the earlier pointer named.
    converter = decoder.dualConverter.get();
    const int32_t result = ConvertIntoBoundPair(*converter, decoder.frame.get(), format1, width1,
                                                height1, buffer1, format2, width2, height2,
                                                buffer2);
    if (converter->NeedsRebuild()) decoder.ReleaseDualConverter();
    return result;
}

}  // namespace Decoder
