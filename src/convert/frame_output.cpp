#include "convert/frame_output.h"

#include <memory>
#include <new>

#include "convert/conversion_state.h"
#include "convert/frame_binding.h"
#include "convert/dual_filter_video_converter.h"
#include "convert/filter_video_converter.h"
#include "convert/picture_crop.h"
#include "convert/picture_rotation.h"
#include "convert/scaler_setup.h"
#include "convert/sws_scale_video_converter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace framebridge {

namespace {

std::unique_ptr<BaseVideoConverter> MakeConverter(const DecodedPicture& picture,
                                                  const OutputSettings& output,
                                                  const ColorDetails& color, int32_t threads,
                                                  int32_t rotation) {
    if (rotation != 0)
        return RotatedVideoConverter::Create(picture, output.pixelFormat, output.width,
                                             output.height, output.scalerFlags, color, threads,
                                             rotation);
    if (picture.inGpuMemory)
        return MakeFilterVideoConverter(picture, output.pixelFormat, output.width, output.height,
                                        output.scalerFlags, threads, &color);
    return std::unique_ptr<BaseVideoConverter>(new (std::nothrow) SwsScaleVideoConverter(
        picture.pixelFormat, picture.width, picture.height, output.pixelFormat, output.width,
        output.height, output.scalerFlags, color, threads));
}

}  // namespace

namespace {

// The decoder's picture cut to the state's crop, seen through its view frame;
// false when the crop does not fit the picture (or no view could be had).
bool CutPicture(ConversionState& state, const DecodedPicture& decoded, DecodedPicture* cut) {
    *cut = decoded;
    if (!state.crop.IsSet()) return true;
    CropRect placed;
    if (decoded.inGpuMemory ||
        !PlaceCrop(state.crop, decoded.pixelFormat, decoded.width, decoded.height, &placed))
        return false;
    if (!state.cropView) state.cropView.reset(av_frame_alloc());
    if (!state.cropView || !ViewCrop(decoded.frame, placed, state.cropView.get())) return false;
    cut->frame = state.cropView.get();
    cut->width = placed.width;
    cut->height = placed.height;
    return true;
}

}  // namespace

int32_t FillOutBuffer(ConversionState& state, const DecodedPicture& decoded, uint8_t* buffer) {
    if (!decoded.Known()) return FB_OUTPUT_NO_FRAME;
    // After a receive that answered non-zero the frame holds no picture.
    if (!decoded.inGpuMemory && !decoded.frame->data[0]) return FB_OUTPUT_NO_FRAME;

    const OutputSettings output = state.Resolve(decoded);
    const ColorDetails color = OverriddenColor(ColorDetailsOf(decoded.frame), state.color);
    DecodedPicture picture;
    if (!CutPicture(state, decoded, &picture)) return FB_OUTPUT_BAD_ARGUMENT;

    // A CUDA picture already handed to a graph leaves an empty frame with no
    // colour details of its own: the converter is kept and refuses it.
    const bool hasPicture = decoded.frame->buf[0] != nullptr;
    const BaseVideoConverter* converter = state.converter.get();
    const bool reusable =
        converter && converter->IsSameInput(picture.pixelFormat, picture.width, picture.height) &&
        converter->IsSameOutput(output.pixelFormat, output.width, output.height) &&
        converter->IsSameThreadCount(state.threadCount) && state.builtRotation == state.rotation &&
        (!hasPicture || converter->IsSameColor(color));
    if (!reusable) {
        // The old converter goes before the new one is made.
        state.ReplaceConverter(nullptr);
        state.ReplaceConverter(
            MakeConverter(picture, output, color, state.threadCount, state.rotation));
        state.builtRotation = state.rotation;
        state.RecordBuild(output);
    }
    if (!state.converter) return FB_OUTPUT_NO_FRAME;

    FrameBinding binding(state.outFrame.get(), output.pixelFormat, output.width, output.height,
                         buffer);
    if (!binding.Bound()) return FB_OUTPUT_BAD_BUFFER;
    const int32_t result = state.converter->ConvertFrame(picture.frame, state.outFrame.get());
    if (state.converter->NeedsRebuild()) state.ReplaceConverter(nullptr);
    return result;
}

}  // namespace framebridge

namespace framebridge {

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

int32_t FillTwoOutBuffers(ConversionState& state, std::unique_ptr<DualFilterVideoConverter>& cached,
                          const DecodedPicture& picture, int32_t format1, int32_t width1,
                          int32_t height1, uint8_t* buffer1, int32_t format2, int32_t width2,
                          int32_t height2, uint8_t* buffer2) {
    if (!picture.Known()) return FB_OUTPUT_NO_FRAME;
    const int32_t flags = state.ScalerFlagsFor(picture, format1, width1, height1);
    const bool hasPicture = picture.frame->buf[0] != nullptr;
    const ColorDetails color = OverriddenColor(ColorDetailsOf(picture.frame), state.color);
    const int32_t threads = state.threadCount;
    DualFilterVideoConverter* converter = cached.get();
    const bool reusable =
        converter && converter->IsSameInput(picture.pixelFormat, picture.width, picture.height) &&
        converter->IsSameOutputs(format1, width1, height1, format2, width2, height2) &&
        converter->IsSameThreadCount(threads) && (!hasPicture || converter->IsSameColor(color));
    if (!reusable) {
        cached.reset();
        cached = DualFilterVideoConverter::Create(
            picture.pixelFormat, picture.width, picture.height, format1, width1, height1, format2,
            width2, height2, picture.framesContext, picture.device, picture.sampleAspectRatio,
            flags, color, threads);
        if (!cached) return FB_OUTPUT_NO_FRAME;
        state.RecordScalerFlags(flags);
    }
    converter = cached.get();
    const int32_t result = ConvertIntoBoundPair(*converter, picture.frame, format1, width1, height1,
                                                buffer1, format2, width2, height2, buffer2);
    if (converter->NeedsRebuild()) cached.reset();
    return result;
}

}  // namespace framebridge
