#include "log/log_router.h"

#include "log/credential_masker.h"
#include "platform/platform.h"
#include "reader/live_stats.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace framebridge {
namespace Log {

namespace {

void LockBeforeFork();
void UnlockInParent();
void RenewInChild();

// Calls into the host are serialised and made under this lock, so a host
// that replaces or clears its callback knows the old one is never called
// afterwards; recursive, so a callback that logs does not deadlock.
std::recursive_mutex& CallbackLock() {
    static std::recursive_mutex lock;
    static const bool forksGuarded =
        (Platform::RunAroundFork(LockBeforeFork, UnlockInParent, RenewInChild), true);
    static_cast<void>(forksGuarded);
    return lock;
}

// Another thread (a decoding thread, newest-frame mode's reader) may be
// inside a log line when a thread forks: the fork waits for the line to end,
// so the child never inherits the lock held by a thread it does not have.
// The child's only thread is not the one that took it (the owner a recursive
// lock records changed with the fork), so the child starts from a new lock.
void LockBeforeFork() { CallbackLock().lock(); }
void UnlockInParent() { CallbackLock().unlock(); }
void RenewInChild() { new (&CallbackLock()) std::recursive_mutex(); }
Callback hostCallback = nullptr;
void* hostUser = nullptr;
std::atomic<bool> hostChoseLevel{false};

constexpr size_t kLineCapacity = 2048;
// FFmpeg's messages are short; this bounds what one costs in memory.
constexpr int kLongestMessage = 1 << 20;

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

// Cuts masked text into lines of at most kLineCapacity - 1 bytes and
// delivers each: masking comes first, so no cut can split a credential
// into two harmless-looking halves.
class LineSplitter {
public:
    explicit LineSplitter(int32_t level) : level_(level) {}
    void SetLevel(int32_t level) { level_ = level; }

    static void Take(void* splitter, const char* bytes, size_t count) {
        static_cast<LineSplitter*>(splitter)->Write(bytes, count);
    }
    void Write(const char* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] == '\n') {
                Flush();
                continue;
            }
            if (length_ + 1 == sizeof line_) Flush();
            line_[length_++] = bytes[i];
        }
    }
    void Flush() {
        line_[length_] = '\0';
        length_ = 0;
        ++delivered_;
        if (level_ <= av_log_get_level()) Deliver(level_, line_);
    }
    bool Pending() const { return length_ > 0; }
    bool DeliveredAny() const { return delivered_ > 0; }

private:
    int32_t level_;
    char line_[kLineCapacity];
    size_t length_ = 0;
    size_t delivered_ = 0;
};

// One thread's line in progress: FFmpeg often prints one line in several
// calls, and a URL may be cut between them.
struct PendingLine {
    LineSplitter splitter{AV_LOG_ERROR};
    CredentialMasker masker{LineSplitter::Take, &splitter};
};

// FFmpeg's callback: gathers the pieces of a line per thread and emits each
// line once complete.
void FromFfmpeg(void* context, int level, const char* format, va_list arguments) {
    // Some messages are counted whatever the level lets through.
    LiveStatsRegistry::Observe(context, format, arguments);
    if (level > av_log_get_level()) return;
    thread_local PendingLine pending;
    thread_local int printPrefix = 1;
    thread_local bool feeding = false;
    va_list again;
    va_copy(again, arguments);
    char piece[kLineCapacity];
    const char* text = piece;
    int prefixAfter = printPrefix;
    const int needed =
        av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &prefixAfter);
    // A longer message is formatted whole, so that its end (and the line's
    // newline) is not lost and a URL across the cut is still masked as one.
    std::string whole;
    if (needed >= static_cast<int>(sizeof piece) && needed <= kLongestMessage) {
        try {
            whole.resize(static_cast<size_t>(needed) + 1);
            prefixAfter = printPrefix;
            av_log_format_line2(context, level, format, again, &whole[0],
                                static_cast<int>(whole.size()), &prefixAfter);
            text = whole.c_str();
        } catch (...) {
            // No memory: the first 2047 bytes will do.
        }
    }
    va_end(again);
    printPrefix = prefixAfter;
    if (feeding) {
        // A host callback that logs through FFmpeg: the line in progress
        // is mid-change, so this message stands as lines of its own.
        Emit(level, text);
        return;
    }
    feeding = true;
    pending.splitter.SetLevel(level);
    pending.masker.Feed(text, std::strlen(text));
    feeding = false;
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
    LineSplitter splitter(level);
    CredentialMasker masker(LineSplitter::Take, &splitter);
    masker.Feed(line, std::strlen(line));
    masker.Finish();
    if (splitter.Pending() || !splitter.DeliveredAny()) splitter.Flush();
}

}  // namespace Log
}  // namespace framebridge
