// The media reader on arbitrary bytes: open from memory, read every packet,
// check its stream facts, then seek to positions taken from the input and
// read a little after each, with both reading functions.
//
// Input: 9 control bytes, then the container.
//   byte 0      number of seeks (low 3 bits, at most 4)
//   bytes 1..8  four 16-bit seek positions as fractions of the duration
//               (value / 60000, so a few lie past the end); 0xFFFF is NaN,
//               0xFFFE is -1 ms, 0xFFFD is 0 ms
#include <cmath>
#include <cstdint>
#include <limits>

#include "framebridge.h"
#include "fuzz_common.h"

namespace {
constexpr size_t kHeaderLength = 9;
constexpr int kMaxPackets = 20000;
constexpr int kReadsAfterSeek = 8;

unsigned ReadPacket(void* reader, int32_t* result) {
    const uint8_t* data = nullptr;
    int32_t size = -1;
    double timeMs = 0;
    *result = avpReadNextVideoFrame(reader, &data, &size, &timeMs);
    if (*result != FB_READER_OK) return 0;
    if (size < 0 || (size > 0 && !data)) __builtin_trap();
    const int keyframe = avpIsKeyframe(reader);
    if (keyframe != 0 && keyframe != 1) __builtin_trap();
    return fuzz::Touch(data, static_cast<size_t>(size));
}

// The timed variant, with the promises its struct makes.
unsigned ReadTimedPacket(void* reader, int32_t* result) {
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    *result = avpReadNextVideoPacket(reader, &packet);
    if (*result == FB_READER_READ_ERROR || *result == FB_READER_DEADLINE) *result = FB_READER_READ_FAILED;
    if (*result != FB_READER_OK) return 0;
    if (packet.size < 0 || (packet.size > 0 && !packet.data)) __builtin_trap();
    if ((packet.pts == FB_NO_TIME) != std::isnan(packet.ptsMs)) __builtin_trap();
    if ((packet.dts == FB_NO_TIME) != std::isnan(packet.dtsMs)) __builtin_trap();
    if (packet.isKeyframe != ((packet.flags & 1) ? 1 : 0) || packet.position < -1) __builtin_trap();
    if (avpIsKeyframe(reader) != packet.isKeyframe) __builtin_trap();
    return fuzz::Touch(packet.data, static_cast<size_t>(packet.size));
}

void CheckStreamInfo(void* reader) {
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    if (avpGetStreamInfo(reader, &info) != FB_READER_OK) __builtin_trap();
    if (info.rotation % 90 != 0 || info.rotation < 0 || info.rotation > 270) __builtin_trap();
    if (info.sarDen <= 0 || info.frameRateDen <= 0 || info.sarNum < 0 || info.frameRateNum < 0)
        __builtin_trap();
    if (info.colorRange < 0 || info.colorRange > 2 || info.colorSpace < 0 ||
        info.colorPrimaries < 0 || info.colorTransfer < 0)
        __builtin_trap();
    if (info.frameCount < 0 || info.duration < 0 || info.bitRate < 0) __builtin_trap();
    if ((info.startTime == FB_NO_TIME) != std::isnan(info.startTimeMs)) __builtin_trap();
}

double SeekPosition(uint16_t raw, double durationMs) {
    if (raw == 0xFFFF) return std::numeric_limits<double>::quiet_NaN();
    if (raw == 0xFFFE) return -1;
    if (raw == 0xFFFD) return 0;
    return durationMs * (raw / 60000.0);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceFfmpeg();
    avpInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Header header(data, size, kHeaderLength);
    const size_t blockSize = header.RestSize(size);
    if (blockSize > static_cast<size_t>(INT32_MAX)) return 0;

    void* reader = nullptr;
    const int32_t opened = avpOpenMemory(header.Rest(), static_cast<int32_t>(blockSize), &reader);
    if (opened != FB_READER_OK) {
        if (reader) __builtin_trap();  // a failed open leaves no handle
        return 0;
    }

    AvpFileInfo info{};
    if (avpGetFileInfo(reader, &info) != FB_READER_OK) __builtin_trap();
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = -1;
    if (avpGetExtradata(reader, &extradata, &extradataSize) != FB_READER_OK) __builtin_trap();
    if (extradataSize < 0 || (extradataSize > 0 && !extradata)) __builtin_trap();
    volatile unsigned sink = fuzz::Touch(extradata, static_cast<size_t>(extradataSize));
    CheckStreamInfo(reader);

    int32_t result = FB_READER_OK;
    for (int packet = 0; packet < kMaxPackets && result == FB_READER_OK; ++packet)
        sink = sink + ReadPacket(reader, &result);

    const int seeks = header.Byte(0) & 7;
    for (int seek = 0; seek < seeks && seek < 4; ++seek) {
        const double position = SeekPosition(header.U16(1 + 2 * seek), info.durationMs);
        const int32_t sought = avpSeekNearestKeyframe(reader, position);
        if (sought > 0 || sought < FB_READER_READ_FAILED) __builtin_trap();
        if (avpIsKeyframe(reader) != 0) __builtin_trap();  // any seek releases the bytes
        result = FB_READER_OK;
        // The two reads share one position: alternate them.
        for (int read = 0; read < kReadsAfterSeek && result == FB_READER_OK; ++read)
            sink = sink + (read % 2 ? ReadTimedPacket(reader, &result) : ReadPacket(reader, &result));
    }
    (void)sink;
    if (avpClose(reader) != FB_READER_OK) __builtin_trap();
    return 0;
}
