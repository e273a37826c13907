// The reader's millisecond arithmetic. The order of operations is part of
// the interface: hosts compare these numbers with their own, so they must
// come out bit for bit the same on every build.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

namespace framebridge {

// Whole milliseconds of an AV_TIME_BASE duration, truncated toward zero;
// 0 when the container gives none.
double DurationMs(int64_t durationUs);

// The first timestamp the keyframe search asks for: (ms / 1000.0) divided by
// (num / den), truncated toward zero. False when the quotient is not a
// finite number that fits in 64 bits (a degenerate time base).
bool SeekTarget(double positionMs, AVRational timeBase, int64_t* target);

// A packet's time in ms: (num / den) * dts * 1000.0, left to right. A packet
// without dts gives the formula's value for AV_NOPTS_VALUE.
double PacketTimeMs(int64_t dts, AVRational timeBase);

}  // namespace framebridge
