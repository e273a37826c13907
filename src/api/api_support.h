// Shared by the exported functions: handle translation and the rule that no
// exception ever leaves the library.
#pragma once

#include <cstdint>
#include <cstring>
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

// Versioned structs: the host states in structSize how large its copy is.
// One older than the first version is refused; a newer, larger one gets the
// members this library knows and keeps the rest (and its structSize) as it
// was.
template <typename Struct>
bool AcceptsVersioned(const Struct* host) {
    return host && host->structSize >= static_cast<int32_t>(sizeof(Struct));
}

template <typename Struct>
void WriteVersioned(Struct* host, Struct filled) {
    filled.structSize = host->structSize;
    std::memcpy(host, &filled, sizeof filled);
}

}  // namespace Api
