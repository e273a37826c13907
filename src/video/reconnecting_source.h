// What a reconnecting live source needs besides the open itself: the waits
// between tries (a jittered back-off from 0.25 s up to a cap, interruptible
// at any moment), which failures no retry can mend, and presentation times
// that stay monotonic across sessions whose clocks start anew.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>

extern "C" {
#include <libavutil/rational.h>
}

namespace framebridge {

class ReconnectBackoff {
public:
    static constexpr int32_t kFirstWaitMs = 250;

    explicit ReconnectBackoff(int32_t maxWaitMs);
    // The wait before the next try: the last one doubled up to the cap, with
    // up to a quarter taken off at random so cameras that dropped together do
    // not come back in step.
    int32_t NextWaitMs();
    // A session that delivered starts the waits from the first again.
    void Reset() { nextMs_ = kFirstWaitMs; }

private:
    int32_t maxMs_;
    int32_t nextMs_ = kFirstWaitMs;
    std::minstd_rand jitter_;
};

// A wait that another thread can cut short; once cut, every later wait
// returns at once.
class InterruptibleWait {
public:
    // False when the wait was cut short.
    bool WaitMs(int32_t milliseconds);
    void Cut();

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool cut_ = false;
};

// Video results that another open of the same source would answer again.
bool NoRetryMends(int32_t videoResult);

// Maps each session's presentation times onto one clock that never goes
// back: the first picture of a new session comes one frame period after the
// last picture of the one before.
class MonotonicTimes {
public:
    explicit MonotonicTimes(AVRational timeBase) : timeBase_(timeBase) {}
    void NewSession() { newSession_ = true; }
    // `pts` in `sessionBase`; AV_NOPTS_VALUE stays unknown before the first
    // picture and is one period after the last one later. `period` in the
    // first session's time base (0 unknown).
    int64_t Map(int64_t pts, AVRational sessionBase, int64_t period);

private:
    AVRational timeBase_;
    bool newSession_ = false;
    int64_t offset_ = 0;
    int64_t last_;
    bool hasLast_ = false;
};

}  // namespace framebridge
