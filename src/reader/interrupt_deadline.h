// How long a reader waits on its source. FFmpeg polls the interrupt callback
// while it waits for network data; once the source has delivered nothing for
// the timeout, the callback asks FFmpeg to give up (AVERROR_EXIT).
#pragma once

#include <cstdint>

struct AVIOContext;

namespace Decoder {

class InterruptDeadline {
public:
    static constexpr int32_t kDefaultTimeoutMs = 30000;

    // 0 means no deadline at all.
    void SetTimeout(int32_t timeoutMs);

    // Starts the wait of one operation (an open, a probe, a read, a seek).
    void Arm();

    // True once `io` (may be null: not opened yet, or a demuxer without
    // byte I/O) has read nothing new for the timeout. Bytes arriving move the
    // deadline forward, so a slow but live source is never cut off.
    bool Expired(const AVIOContext* io);

    // True once Expired has answered true since the last Arm: the failure
    // FFmpeg reports next was the deadline, not the source.
    bool Fired() const { return fired_; }

private:
    int64_t timeoutUs_;
    int64_t deadlineUs_;
    int64_t bytesSeen_;
    bool fired_ = false;
};

}  // namespace Decoder
