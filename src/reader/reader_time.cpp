#include "reader/reader_time.h"

#include <cmath>

extern "C" {
#include <libavutil/avutil.h>
}

namespace framebridge {

double DurationMs(int64_t durationUs) {
    if (durationUs == AV_NOPTS_VALUE) return 0.0;
    // Equal to durationUs * 1000 / 1000000 with truncation, without the
    // overflow the multiplication would risk on a corrupt duration.
    return static_cast<double>(durationUs / 1000);
}

bool SeekTarget(double positionMs, AVRational timeBase, int64_t* target) {
    const double seconds = positionMs / 1000.0;
    const double unit = static_cast<double>(timeBase.num) / static_cast<double>(timeBase.den);
    const double quotient = seconds / unit;
    // 2^63 is exactly representable; anything at or beyond it would make
    // the conversion undefined.
    if (!std::isfinite(quotient) || quotient >= 9223372036854775808.0 ||
        quotient < -9223372036854775808.0)
        return false;
    *target = static_cast<int64_t>(quotient);
    return true;
}

double PacketTimeMs(int64_t dts, AVRational timeBase) {
    const double unit = static_cast<double>(timeBase.num) / static_cast<double>(timeBase.den);
    return unit * static_cast<double>(dts) * 1000.0;
}

}  // namespace framebridge
