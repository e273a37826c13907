// The log family of the C interface.
#include "framebridge.h"
#include "log/log_router.h"

extern "C" {

FRAMEBRIDGE_API void fbSetLogCallback(void (*callback)(int32_t level, const char* line, void* user),
                                      void* user) {
    try {
        Decoder::Log::SetCallback(callback, user);
    } catch (...) {
        // std::call_once and the lock report failures as exceptions; the
        // previous routing then stays.
    }
}

FRAMEBRIDGE_API void fbSetLogLevel(int32_t level) {
    try {
        Decoder::Log::SetLevel(level);
    } catch (...) {
    }
}

}  // extern "C"
