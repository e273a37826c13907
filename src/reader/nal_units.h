// What the NAL units of an Annex B packet (start-code delimited, as RTP
// depacketisers and raw streams give them) say about the picture they
// belong to, for packets no parser looked at.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace framebridge {

// True when the packet holds a unit a decoder can start from: for H.264 an
// IDR slice or a sequence parameter set, for HEVC a random-access (IRAP)
// slice or a video or sequence parameter set. False for other codecs.
bool StartsRandomAccess(AVCodecID codec, const uint8_t* data, int size);

}  // namespace framebridge
