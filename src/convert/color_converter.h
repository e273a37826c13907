#pragma once

#include <cstdint>

namespace framebridge {

struct ConversionState;

// A colour converter handle is a ConversionState whose settings never change
// after creation. Returns null when memory is exhausted.
ConversionState* CreateColorConverter(int32_t inFormat, int32_t inWidth, int32_t inHeight,
                                      int32_t outPixelCode, int32_t outWidth, int32_t outHeight,
                                      int32_t flags);
// Releases the handle's ConversionState (converter, frames) and empties the
// host's variable; an empty handle is left alone.
void DestroyColorConverter(void** handle);

// FB_CONVERT_OK, or FB_CONVERT_FAILED when there is no scaler context, an
// image cannot be laid out (a null address included) or libswscale fails;
// the output is then untouched.
int32_t ConvertImage(ConversionState& state, const uint8_t* input, uint8_t* output);

// Rebuilds the handle's converter when the handle's thread count is no
// longer the one it was built for. False when memory ran out; the old
// converter is then kept.
bool FollowThreadCount(ConversionState& state);

}  // namespace framebridge
