// The colour converter family of the C interface.
#include "api/api_support.h"
#include "convert/color_converter.h"
#include "convert/conversion_state.h"
#include "convert/cropped_image.h"
#include "convert/threaded_scale.h"
#include "framebridge.h"

extern "C" {

// The handle is emptied before the converter is built, so a refusal or an exception leaves null
// behind, and Convert then answers FB_CONVERT_EMPTY_HANDLE. An old value is overwritten, not
// released: a converter still held there has to go through FreeColorConvertor first.
FRAMEBRIDGE_API int32_t CreateColorConvertor(void** handle, int32_t inPixelFormat, int32_t inWidth,
                                             int32_t inHeight, int32_t outPixelCode,
                                             int32_t outWidth, int32_t outHeight,
                                             int32_t scalerFlags) {
    return framebridge::Api::Guarded(FB_CONVERT_FAILED, [&] {
        if (!handle) return FB_CONVERT_FAILED;
        *handle = nullptr;
        *handle = framebridge::CreateColorConverter(inPixelFormat, inWidth, inHeight, outPixelCode,
                                                    outWidth, outHeight, scalerFlags);
        return *handle ? FB_CONVERT_OK : FB_CONVERT_FAILED;
    });
}

// The unnamed third parameter is accepted but never read.
FRAMEBRIDGE_API int32_t Convert(void** handle, const uint8_t* input, intptr_t, uint8_t* output) {
    return framebridge::Api::Guarded(FB_CONVERT_FAILED, [&] {
        framebridge::ConversionState* state = framebridge::Api::ColorConverterOf(handle);
        if (!state) return FB_CONVERT_EMPTY_HANDLE;
        // SetColorConvertorThreadCount only stores a number, so the state is brought in line with
        // it here, before the conversion. When that fails, ConvertImage is not called.
        return framebridge::FollowThreadCount(*state)
                   ? framebridge::ConvertImage(*state, input, output)
                   : FB_CONVERT_FAILED;
    });
}

// Takes effect at the next Convert, not here. A refused count leaves the stored one as it was.
FRAMEBRIDGE_API int32_t SetColorConvertorThreadCount(void** handle, int32_t count) {
    framebridge::ConversionState* state = framebridge::Api::ColorConverterOf(handle);
    if (!state) return FB_CONVERT_EMPTY_HANDLE;
    if (!framebridge::IsValidThreadCount(count)) return FB_CONVERT_BAD_ARGUMENT;
    state->threadCount = count;
    return FB_CONVERT_OK;
}

// Only the empty handle is answered here; the rectangle goes on unchecked, and the host gets the
// result of SetColorConverterCrop unchanged.
FRAMEBRIDGE_API int32_t SetColorConvertorCrop(void** handle, int32_t x, int32_t y, int32_t width,
                                              int32_t height) {
    return framebridge::Api::Guarded(FB_CONVERT_FAILED, [&] {
        framebridge::ConversionState* state = framebridge::Api::ColorConverterOf(handle);
        if (!state) return FB_CONVERT_EMPTY_HANDLE;
        return framebridge::SetColorConverterCrop(*state,
                                                  framebridge::CropRect{x, y, width, height});
    });
}

// Passes on the handle itself, not the object in it, so a null or empty handle also reaches
// DestroyColorConverter.
FRAMEBRIDGE_API void FreeColorConvertor(void** handle) {
    framebridge::DestroyColorConverter(handle);
}

}  // extern "C"
