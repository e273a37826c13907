#include "convert/color_converter.h"

#include <memory>
#include <new>

#include "convert/conversion_state.h"
#include "convert/cropped_image.h"
#include "convert/frame_binding.h"
#include "convert/pixel_format_codes.h"
#include "convert/host_image_converter.h"
#include "framebridge.h"
#include "log/log_router.h"

namespace framebridge {

ConversionState* CreateColorConverter(int32_t inFormat, int32_t inWidth, int32_t inHeight,
                                      int32_t outPixelCode, int32_t outWidth, int32_t outHeight,
                                      int32_t flags) {
    Log::RouteFfmpeg();
    const AVPixelFormat outFormat = PixelFormatFromCode(outPixelCode);
    std::unique_ptr<ConversionState> state(new (std::nothrow) ConversionState());
    if (!state || !state->IsComplete()) return nullptr;
    // The flags go to libswscale as given: no default rule here.
    std::unique_ptr<HostImageConverter> converter(
        new (std::nothrow) HostImageConverter(inFormat, inWidth, inHeight, outFormat, outWidth,
                                              outHeight, flags, ColorDetailsOfFormat(inFormat)));
    if (!converter || !converter->IsComplete()) return nullptr;
    state->converter = std::move(converter);
    state->SetRequest(OutputSettings{outFormat, outWidth, outHeight, flags});
    // The handle owns it from here on.
    return state.release();
}

int32_t ConvertImage(ConversionState& state, const uint8_t* input, uint8_t* output) {
    // The handle's converter never changes shape: the frames are bound to
    // what it was built for. libswscale only reads the input planes; the
    // frame type wants them writable.
    const BaseVideoConverter& converter = *state.converter;
    // Under a rectangle the host's image is the whole one it was cut from.
    CroppedImage* cropped = state.croppedImage.get();
    FrameBinding in(state.inFrame.get(), converter.inPixelFormat,
                    cropped ? cropped->width : converter.inWidth,
                    cropped ? cropped->height : converter.inHeight, const_cast<uint8_t*>(input));
    FrameBinding out(state.outFrame.get(), converter.outPixelFormat, converter.outWidth,
                     converter.outHeight, output);
    if (!in.Bound() || !out.Bound()) return FB_CONVERT_FAILED;
    AVFrame* source = cropped ? cropped->Cut(state.inFrame.get()) : state.inFrame.get();
    if (!source) return FB_CONVERT_FAILED;
    // Converters answer in the output family; Convert has its own.
    return state.converter->ConvertFrame(source, state.outFrame.get()) == FB_OUTPUT_OK
               ? FB_CONVERT_OK
               : FB_CONVERT_FAILED;
}

void DestroyColorConverter(void** handle) {
    if (!handle) return;
    // Deleting null does nothing, so a second call through the same variable has no effect.
    delete static_cast<ConversionState*>(*handle);
    *handle = nullptr;
}

}  // namespace framebridge
