// Colour tags as FFmpeg knows them. Decoders copy some tags straight from
// the bitstream (MPEG-4 Part 2 copies 8 bits into the colour space), so a
// frame or stream can carry a number outside FFmpeg's enums; everything the
// library reads or reports goes through these, which turn such a number into
// "unspecified".
#pragma once

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace framebridge {

// The number stored in an enum field of an FFmpeg struct, read as an int:
// loading a C++ enum that holds a number outside its range is undefined.
template <typename Enum>
int RawTag(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int), "FFmpeg's enums are int-sized");
    int value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

AVColorSpace KnownColorSpace(int value);
AVColorPrimaries KnownColorPrimaries(int value);
AVColorTransferCharacteristic KnownColorTransfer(int value);
AVColorRange KnownColorRange(int value);

}  // namespace framebridge
