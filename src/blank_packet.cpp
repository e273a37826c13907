/*
 * Zeroes the caller's packet, then sets the fields whose blank value is not zero; it releases
 * nothing the packet held.
 */
#include "blank_packet.h"

#include <cstring>

extern "C" {
#include <libavutil/avutil.h>
}

namespace framebridge {

void InitBlankPacket(AVPacket* packet) {
    std::memset(packet, 0, sizeof *packet);
    packet->pts = AV_NOPTS_VALUE;
    packet->dts = AV_NOPTS_VALUE;
    packet->pos = -1;
    packet->time_base = AVRational{0, 1};
}

}  // namespace framebridge
