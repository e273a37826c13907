// Shared by the exported functions: handle translation and the rule that no
// exception ever leaves the library.
#pragma once

#include <cstdint>
#include <new>

#include "convert/conversion_state.h"
#include "decoder/base_video_decoder.h"
#include "framebridge.h"
#include "versioned_struct.h"

namespace framebridge {
namespace Api {

// The getters and calculators outside the result families (GetOriginalWidth,
// GetOutBufferSize, CalculateBufferSize, ...) answer this while there is no
// value: an empty handle, nothing known yet, or a size FFmpeg rejects.
constexpr int32_t kNoValue = -1;
// SetOutFrameFormat and CalculatePlaneOffsetsAndStrides belong to no result
// family either: they answer one of these.
constexpr int32_t kAccepted = 0;
constexpr int32_t kRefused = -1;

// The object a decoder handle holds, or null for an empty handle.
inline framebridge::BaseVideoDecoder* DecoderOf(void** handle) {
    return handle ? static_cast<framebridge::BaseVideoDecoder*>(*handle) : nullptr;
}

// The ConversionState a colour converter handle holds, or null.
inline framebridge::ConversionState* ColorConverterOf(void** handle) {
    return handle ? static_cast<framebridge::ConversionState*>(*handle) : nullptr;
}

// Runs `body`; any exception (bad_alloc from a constructor, say) becomes
// `onException`.
template <typename Body>
int32_t Guarded(int32_t onException, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

// The versioned-struct rules, as the exported functions use them.
using framebridge::AcceptsVersioned;
using framebridge::WriteVersioned;

// A getter of a versioned struct: `tooSmall` for a struct below the first
// version, else the struct `make` gives is written and `ok` answered
// (`onException` when make throws).
template <typename Struct, typename Make>
int32_t AnswerVersioned(Struct* host, Make&& make, int32_t ok, int32_t tooSmall,
                        int32_t onException) {
    if (!AcceptsVersioned(host)) return tooSmall;
    return Guarded(onException, [&] {
        WriteVersioned(host, make());
        return ok;
    });
}

}  // namespace Api
}  // namespace framebridge
