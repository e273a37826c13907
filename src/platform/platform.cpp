#include "platform/platform.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/log.h>
}

#include "log/log_router.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>

#include <mutex>
#endif

namespace framebridge {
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

unsigned ProcessGeneration() { return 0; }

void RunAroundFork(void (*)(), void (*)(), void (*)()) {}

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

namespace {

std::atomic<unsigned> generation{0};

void EnterChild() {
    generation.fetch_add(1, std::memory_order_relaxed);
    // A thread of the parent may have held the lock (probing a source) when
    // another forked: that thread does not exist in the child, so the lock
    // would never be released there. Only the forking thread runs in the
    // child, and it did not hold it (it was forking), so a fresh lock is the
    // state the child's own threads must see.
    new (&lock) std::mutex();
}

// Installed while the library loads, before any handle exists: every child
// sees its own generation.
const bool forkHandlersInstalled = pthread_atfork(nullptr, nullptr, EnterChild) == 0;

}  // namespace

unsigned ProcessGeneration() {
    static_cast<void>(forkHandlersInstalled);
    return generation.load(std::memory_order_relaxed);
}

void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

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
    framebridge::Log::Emit(AV_LOG_ERROR, line);
}

}  // namespace Platform
}  // namespace framebridge
