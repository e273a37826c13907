/*
 * Paces reopening of a live source and keeps its times in order. Back-off state yields successive
 * waits, a mutex-guarded flag lets another thread end a wait for good, and a result filter
 * separates lasting failures from passing ones. Time mapping carries its last value and offset
 * from one session to the next.
 */
#include "video/reconnecting_source.h"

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "framebridge.h"

namespace framebridge {

ReconnectBackoff::ReconnectBackoff(int32_t maxWaitMs)
    : maxMs_(std::max(kFirstWaitMs, maxWaitMs)),
      jitter_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

int32_t ReconnectBackoff::NextWaitMs() {
    const int32_t wait = nextMs_;
    // Comparing with half the cap avoids overflow in the doubling: a cap of 3000 gives 250, 500,
    // 1000, 2000, then 3000.
    nextMs_ = std::min(maxMs_, nextMs_ > maxMs_ / 2 ? maxMs_ : nextMs_ * 2);
    const int32_t spread = wait / 4;
    return wait -
           (spread > 0 ? static_cast<int32_t>(jitter_() % static_cast<unsigned>(spread)) : 0);
}

bool InterruptibleWait::WaitMs(int32_t milliseconds) {
    std::unique_lock<std::mutex> guard(lock_);
    return !wake_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return cut_; });
}

void InterruptibleWait::Cut() {
    {
        // Setting the flag under the lock keeps a waiter from missing the wake between its test
        // and its sleep.
        std::lock_guard<std::mutex> guard(lock_);
        cut_ = true;
    }
    wake_.notify_all();
}

bool NoRetryMends(int32_t videoResult) {
    switch (videoResult) {
        case FB_VIDEO_NOT_FOUND:
        case FB_VIDEO_UNAUTHORIZED:
        case FB_VIDEO_UNKNOWN_OPTION:
        case FB_VIDEO_BAD_ARGUMENT:
        case FB_VIDEO_NOT_A_FILE:
        case FB_VIDEO_NO_DEVICE:
        case FB_VIDEO_NO_MEMORY: return true;
        default: return false;
    }
}

int64_t MonotonicTimes::Map(int64_t pts, AVRational sessionBase, int64_t period) {
    if (pts == AV_NOPTS_VALUE) {
        // A picture without a time of its own follows the last one.
        if (!hasLast_) return pts;
        last_ += std::max<int64_t>(1, period);
        return last_;
    }
    const int64_t own = av_rescale_q(pts, sessionBase, timeBase_);
    // The offset is replaced, not added to: last 9000, period 3000 and own 500 give offset 11500,
    // so 12000 comes out.
    if (newSession_ && hasLast_) offset_ = last_ + std::max<int64_t>(1, period) - own;
    newSession_ = false;
    int64_t mapped = own + offset_;
    // Within a session a repeated or reordered time is the source's own; a
    // time behind the last one is never handed out.
    if (hasLast_ && mapped < last_) mapped = last_;
    last_ = mapped;
    hasLast_ = true;
    return mapped;
}

}  // namespace framebridge
