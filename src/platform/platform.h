// The seam between the library and the operating system: the process-wide
// lock, the diagnostic line writer and (in dll_entry.cpp) the DLL entry
// point. The export macro lives in the public header, FRAMEBRIDGE_API, so
// hosts see the same declaration the library was built with.
#pragma once

namespace framebridge {
namespace Platform {

// One lock for the whole process, usable from static initialisation onwards:
// the lock needs no set-up call, so a host that never calls avpInitialize is
// still safe.
class ProcessLock {
public:
    static void Prepare();  // harmless to call any number of times
    static void Acquire();
    static void Release();
};

// Holds the process lock for one scope.
class ProcessLockGuard {
public:
    ProcessLockGuard() { ProcessLock::Acquire(); }
    ~ProcessLockGuard() { ProcessLock::Release(); }
    ProcessLockGuard(const ProcessLockGuard&) = delete;
    ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;
};

// Which process this is, as far as fork goes: the same number in the
// process that loaded the library and in every thread of it, a new one in
// each child a fork makes (fork handlers bump it before the child runs on).
// Cheap enough to ask on every call. Windows has no fork: always the same.
unsigned ProcessGeneration();

// Handlers run around every fork (pthread_atfork; nothing on Windows):
// `prepare` in the forking thread before the fork, `parent` and `child` after
// it in each process. Registered once each, for the life of the process.
void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)());

// Writes one diagnostic line (printf-style; the text carries its own
// newline) at FFmpeg's error level where the library's log goes: the host's
// log callback, or the standard error stream in a single write.
void WriteDiagnostic(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace Platform
}  // namespace framebridge
