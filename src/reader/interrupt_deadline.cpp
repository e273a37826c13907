#include "reader/interrupt_deadline.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/time.h>
}

namespace Decoder {

void InterruptDeadline::SetTimeout(int32_t timeoutMs) {
    timeoutUs_ = timeoutMs > 0 ? static_cast<int64_t>(timeoutMs) * 1000 : 0;
}

void InterruptDeadline::Arm() {
    deadlineUs_ = av_gettime_relative() + timeoutUs_;
    bytesSeen_ = -1;
    fired_ = false;
    whole_ = false;
}

void InterruptDeadline::ArmWhole() {
    Arm();
    whole_ = true;
}

bool InterruptDeadline::Expired(const AVIOContext* io) {
    if (aborted_.load()) return true;
    if (timeoutUs_ == 0) return false;
    const int64_t now = av_gettime_relative();
    if (!whole_ && io && io->bytes_read != bytesSeen_) {
        bytesSeen_ = io->bytes_read;
        deadlineUs_ = now + timeoutUs_;
        return false;
    }
    if (now >= deadlineUs_) fired_ = true;
    return fired_;
}

}  // namespace Decoder
