#include "log/log_router.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace Decoder {
namespace Log {

namespace {

// Calls into the host are serialised and made under this lock, so a host
// that replaces or clears its callback knows the old one is never called
// afterwards; recursive, so a callback that logs does not deadlock.
std::recursive_mutex& CallbackLock() {
    static std::recursive_mutex lock;
    return lock;
}
Callback hostCallback = nullptr;
void* hostUser = nullptr;
std::atomic<bool> hostChoseLevel{false};

constexpr size_t kLineCapacity = 2048;

bool EndsUserInfo(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\'' || c == '"' ||
           c == '\n' || c == '\0' || c == '<' || c == '>';
}

void Deliver(int32_t level, const char* line) {
    std::lock_guard<std::recursive_mutex> guard(CallbackLock());
    if (hostCallback) {
        hostCallback(level, line, hostUser);
        return;
    }
    // One write per line, so lines of different threads do not interleave.
    char withNewline[kLineCapacity + 1];
    const size_t length = std::strlen(line);
    std::memcpy(withNewline, line, length);
    withNewline[length] = '\n';
    std::fwrite(withNewline, 1, length + 1, stderr);
}

// FFmpeg's callback: gathers the pieces of a line per thread (FFmpeg often
// prints one line in several calls) and emits each line once complete.
void FromFfmpeg(void* context, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) return;
    thread_local char pending[kLineCapacity];
    thread_local size_t pendingLength = 0;
    thread_local int printPrefix = 1;
    char piece[kLineCapacity];
    av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &printPrefix);
    for (const char* c = piece; *c; ++c) {
        if (*c == '\n' || pendingLength + 1 == sizeof pending) {
            pending[pendingLength] = '\0';
            Emit(level, pending);
            pendingLength = 0;
            if (*c == '\n') continue;
        }
        pending[pendingLength++] = *c;
    }
}

}  // namespace

void RouteFfmpeg() {
    static std::once_flag routed;
    std::call_once(routed, [] { av_log_set_callback(FromFfmpeg); });
}

void SetCallback(Callback callback, void* user) {
    RouteFfmpeg();
    std::lock_guard<std::recursive_mutex> guard(CallbackLock());
    hostCallback = callback;
    hostUser = callback ? user : nullptr;
}

void SetLevel(int32_t level) {
    RouteFfmpeg();
    hostChoseLevel = true;
    av_log_set_level(level);
}

bool HostChoseLevel() { return hostChoseLevel; }

void EnsureErrorLogLevel() {
    RouteFfmpeg();
    if (hostChoseLevel) return;
    if (av_log_get_level() != AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
}

void Emit(int32_t level, const char* line) {
    if (level > av_log_get_level()) return;
    char masked[kLineCapacity];
    const size_t length = std::strlen(line);
    const size_t kept = length < sizeof masked ? length : sizeof masked - 1;
    std::memcpy(masked, line, kept);
    masked[kept] = '\0';
    MaskCredentials(masked, kept, sizeof masked);
    Deliver(level, masked);
}

size_t MaskCredentials(char* text, size_t length, size_t capacity) {
    if (capacity == 0) return 0;
    char masked[kLineCapacity];
    const size_t limit = (capacity < sizeof masked ? capacity : sizeof masked) - 1;
    size_t written = 0;
    auto append = [&](const char* bytes, size_t count) {
        const size_t room = limit - written;
        const size_t taken = count < room ? count : room;
        std::memcpy(masked + written, bytes, taken);
        written += taken;
    };
    size_t copied = 0;  // text[0, copied) has been appended
    for (size_t scheme = 0; scheme + 3 <= length; ++scheme) {
        if (std::memcmp(text + scheme, "://", 3) != 0) continue;
        const size_t start = scheme + 3;
        size_t at = start;
        while (at < length && !EndsUserInfo(text[at]) && text[at] != '@') ++at;
        if (at >= length || text[at] != '@' || at == start) continue;
        append(text + copied, start - copied);
        append("***", 3);
        copied = at;
        scheme = at;
    }
    append(text + copied, length - copied);
    std::memcpy(text, masked, written);
    text[written] = '\0';
    return written;
}

}  // namespace Log
}  // namespace Decoder
