#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "log/log_router.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

namespace Platform {

#if defined(_WIN32)

namespace {
// A critical section cannot be initialised statically; InitOnce gives the
// same "usable before any set-up call" guarantee as the POSIX branch.
INIT_ONCE lockOnce = INIT_ONCE_STATIC_INIT;
CRITICAL_SECTION lock;

BOOL CALLBACK InitializeLock(PINIT_ONCE, PVOID, PVOID*) {
    InitializeCriticalSection(&lock);
    return TRUE;
}
}  // namespace

void ProcessLock::Prepare() { InitOnceExecuteOnce(&lockOnce, InitializeLock, nullptr, nullptr); }

void ProcessLock::Acquire() {
    Prepare();
    EnterCriticalSection(&lock);
}

void ProcessLock::Release() { LeaveCriticalSection(&lock); }

#else

namespace {
// Constant-initialised: valid before any constructor of any translation unit.
std::mutex lock;
}  // namespace

void ProcessLock::Prepare() {}
void ProcessLock::Acquire() { lock.lock(); }
void ProcessLock::Release() { lock.unlock(); }

#endif

void WriteDiagnostic(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // The line goes where FFmpeg's messages go: the host's log callback, or
    // standard error.
    const size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    Decoder::Log::Emit(AV_LOG_ERROR, line);
}

}  // namespace Platform
