// How long a reader waits on its source. FFmpeg polls the interrupt callback
// while it waits for data; once the deadline has passed, the callback asks
// FFmpeg to give up (AVERROR_EXIT). Every open, read and seek is bounded as
// a whole, so a source dripping a byte at a time cannot hold one past it.
#pragma once

#include <atomic>
#include <cstdint>

namespace framebridge {

class InterruptDeadline {
public:
    static constexpr int32_t kDefaultTimeoutMs = 30000;

    // 0 means no deadline at all.
    void SetTimeout(int32_t timeoutMs);

    // Starts the wait of one call (an open, a probe, a read, a seek): its
    // deadline stays where it is whatever arrives.
    void Arm();

    // A call made of many waits (the video family's open: the reader's open,
    // the scan, the first frames) ends by one deadline: from here until
    // EndWholeCall, Arm keeps the deadline the last Arm set instead of
    // starting a new one.
    void HoldForWholeCall() { held_ = true; }
    void EndWholeCall() { held_ = false; }

    // True once the timeout has passed since the last Arm, or after Abort.
    bool Expired();

    // True once Expired has answered true since the last Arm: the failure
    // FFmpeg reports next was the deadline, not the source.
    bool Fired() const { return fired_ || Aborted(); }

    // From any thread: every wait ends at once, now and from now on.
    void Abort() { aborted_.store(true); }
    bool Aborted() const { return aborted_.load() || (follows_ && follows_->load()); }
    // Another owner's abort flag (null: none), set from any thread: once set,
    // it aborts as Abort does.
    void Follow(const std::atomic<bool>* abort) { follows_ = abort; }

private:
    int64_t timeoutUs_ = 0;
    int64_t deadlineUs_ = 0;
    bool fired_ = false;
    bool held_ = false;
    std::atomic<bool> aborted_{false};
    const std::atomic<bool>* follows_ = nullptr;
};

}  // namespace framebridge
