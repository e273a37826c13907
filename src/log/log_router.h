// Where the library's diagnostic lines and FFmpeg's log messages go: one
// complete line at a time, credentials in URLs masked, to the host's
// callback when it set one (fbSetLogCallback), else to standard error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace framebridge {
namespace Log {

using Callback = void (*)(int32_t level, const char* line, void* user);

// Routes FFmpeg's av_log through the library; idempotent, thread-safe. Every
// entry point that can make FFmpeg speak calls it first.
void RouteFfmpeg();

void SetCallback(Callback callback, void* user);
// Sets FFmpeg's level and remembers that the host chose it.
void SetLevel(int32_t level);
bool HostChoseLevel();
// What every decoder creation does: routes FFmpeg's log, and puts FFmpeg's
// process-wide level at errors only unless the host chose a level.
void EnsureErrorLogLevel();

// Hands one line (no newline) at `level` to the callback or standard error,
// credentials masked (CredentialMasker), in parts of at most 2047 bytes.
// Lines above the level in force are dropped.
void Emit(int32_t level, const char* line);

}  // namespace Log
}  // namespace framebridge
