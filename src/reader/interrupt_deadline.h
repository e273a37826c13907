// How long a reader waits on its source. FFmpeg polls the interrupt callback
// while it waits for network data; once the deadline has passed, the callback
// asks FFmpeg to give up (AVERROR_EXIT). An open is bounded as a whole; a
// read or a seek only while its source delivers nothing.
#pragma once

#include <atomic>
#include <cstdint>

struct AVIOContext;

namespace Decoder {

class InterruptDeadline {
public:
    static constexpr int32_t kDefaultTimeoutMs = 30000;

    // 0 means no deadline at all.
    void SetTimeout(int32_t timeoutMs);

    // Starts the wait of a read or a seek: bytes arriving move its deadline
    // forward, so a slow but live source is never cut off.
    void Arm();

    // Starts an open: its deadline stays where it is whatever arrives, so a
    // source dripping a byte at a time cannot hold the open past it.
    void ArmWhole();

    // True once the deadline has passed: for Arm, once `io` (may be null:
    // not opened yet, or a demuxer without byte I/O) has read nothing new
    // for the timeout; for ArmWhole, once the timeout has passed.
    bool Expired(const AVIOContext* io);

    // True once Expired has answered true since the last Arm: the failure
    // FFmpeg reports next was the deadline, not the source.
    bool Fired() const { return fired_ || aborted_.load(); }

    // From any thread: every wait ends at once, now and from now on.
    void Abort() { aborted_.store(true); }
    bool Aborted() const { return aborted_.load(); }

private:
    int64_t timeoutUs_ = 0;
    int64_t deadlineUs_ = 0;
    int64_t bytesSeen_ = 0;
    bool fired_ = false;
    bool whole_ = false;
    std::atomic<bool> aborted_{false};
};

}  // namespace Decoder
