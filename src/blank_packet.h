// A packet on the stack, for the decoder's sends and the reader's held
// packet: both need FFmpeg's blank state without a heap allocation per use.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

namespace framebridge {

// A packet in FFmpeg's blank state (what av_init_packet gives) without the
// deprecated call: no timestamps, no flags, no side data, no buffer.
void InitBlankPacket(AVPacket* packet);

}  // namespace framebridge
