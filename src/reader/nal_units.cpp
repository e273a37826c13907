#include "reader/nal_units.h"

namespace framebridge {

namespace {

bool IsRandomAccessUnit(AVCodecID codec, uint8_t header) {
    if (codec == AV_CODEC_ID_H264) {
        const int type = header & 0x1f;
        return type == 5 || type == 7;  // IDR slice, SPS
    }
    const int type = (header >> 1) & 0x3f;
    return (type >= 16 && type <= 23) || type == 32 || type == 33;  // IRAP, VPS, SPS
}

}  // namespace

bool StartsRandomAccess(AVCodecID codec, const uint8_t* data, int size) {
    if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) return false;
    // Every unit follows 00 00 01 (a four-byte start code ends the same way).
    for (int i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (IsRandomAccessUnit(codec, data[i + 3])) return true;
        i += 2;
    }
    return false;
}

}  // namespace framebridge
