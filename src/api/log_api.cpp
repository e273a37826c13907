// The log family of the C interface.
#include "framebridge.h"

#include <cstdint>
#include <cstring>

#include "log/credential_masker.h"
#include "log/log_router.h"

extern "C" {

FRAMEBRIDGE_API void fbSetLogCallback(void (*callback)(int32_t level, const char* line, void* user),
                                      void* user) {
    try {
        framebridge::Log::SetCallback(callback, user);
    } catch (...) {
        // std::call_once and the lock report failures as exceptions; the
        // previous routing then stays.
    }
}

FRAMEBRIDGE_API void fbSetLogLevel(int32_t level) {
    try {
        framebridge::Log::SetLevel(level);
    } catch (...) {
    }
}

FRAMEBRIDGE_API int32_t fbMaskCredentials(const char* text, char* out, int32_t outSize) {
    if (!text || outSize < 0 || (!out && outSize > 0)) return FB_VIDEO_BAD_ARGUMENT;
    // The masker allocates nothing and cannot throw.
    const size_t needed = framebridge::Log::MaskCredentials(text, std::strlen(text), out,
                                                            static_cast<size_t>(outSize));
    // Too long to report (nothing was written: outSize cannot exceed it).
    if (needed >= static_cast<size_t>(INT32_MAX)) return FB_VIDEO_BAD_ARGUMENT;
    return static_cast<int32_t>(needed);
}

}  // extern "C"
