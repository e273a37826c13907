/*
 * Bounds waits by an absolute time on FFmpeg's relative clock. SetTimeout belongs before Arm: Arm
 * adds the timeout in force, and a later change leaves that deadline unmoved.
 */
#include "reader/interrupt_deadline.h"

extern "C" {
#include <libavutil/time.h>
}

namespace framebridge {

void InterruptDeadline::SetTimeout(int32_t timeoutMs) {
    timeoutUs_ = timeoutMs > 0 ? static_cast<int64_t>(timeoutMs) * 1000 : 0;
}

void InterruptDeadline::Arm() {
    if (!held_) deadlineUs_ = av_gettime_relative() + timeoutUs_;
    fired_ = false;
}

bool InterruptDeadline::Expired() {
    if (Aborted()) return true;
    if (timeoutUs_ == 0) return false;
    if (av_gettime_relative() >= deadlineUs_) fired_ = true;
    return fired_;
}

}  // namespace framebridge
