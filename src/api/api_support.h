// Shared by the exported functions: handle translation and the rule that no
// exception ever leaves the library.
#pragma once

#include <cstdint>
#include <new>

#include "convert/conversion_state.h"
#include "decoder/base_video_decoder.h"

namespace Api {

// The object a decoder handle holds, or null for an empty handle.
inline Decoder::BaseVideoDecoder* DecoderOf(void** handle) {
    return handle ? static_cast<Decoder::BaseVideoDecoder*>(*handle) : nullptr;
}

// The ConversionState a colour converter handle holds, or null.
inline ConversionState* ColorConverterOf(void** handle) {
    return handle ? static_cast<ConversionState*>(*handle) : nullptr;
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

}  // namespace Api
