// Option strings on arbitrary bytes: the four opens that take options
// (avpOpenWithOptions, avpOpenMemoryWithOptions, fbVideoOpen,
// fbVideoOpenMemory) on a small media file chosen from a fixed table, with
// the input's text as options; an open that succeeds reads a little and
// closes.
//
// Input: 2 control bytes, then the option text (up to the first NUL byte,
// since the interface takes a C string).
//   byte 0      bits 0..2: row of kSources; bits 3..4: the open (row of the
//               switch in Open)
//   byte 1      bit 0: read nothing after a successful open
//
// What keeps one execution local and short, whatever the text says: the
// source is always one of the committed fixtures (a path or the same bytes
// in memory), never a name from the input, so the text cannot reach the
// network or an arbitrary file through the source; the harness appends
// protocol_whitelist=file after the text (the library takes the last value
// of a repeated key), so a nested open a demuxer makes on the text's say
// (a reference inside a container) stays on local files too; the reader's
// opens get a 2 s deadline. The fixtures are a few tens of kilobytes, so a
// text that lifts every limit (max_pixels=0, timeout_ms=0, threads=64) still
// ends in milliseconds.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framebridge.h"
#include "fuzz_common.h"

#ifndef FUZZ_FIXTURE_DIR
#error "FUZZ_FIXTURE_DIR names tests/fixtures"
#endif

namespace {

constexpr size_t kHeaderLength = 2;
constexpr int32_t kReaderTimeoutMs = 2000;
constexpr const char* kForcedOptions = ";protocol_whitelist=file";

// Each a different container or outcome: Matroska, MP4 with HEVC, raw
// H.264, AVI with MJPEG, MPEG-TS, an MP4 cut inside its index, audio only,
// and bytes that are no container.
constexpr const char* kSources[] = {
    "h264_sar12_11.mkv", "hevc_10bit.mp4",     "h264_bt709.h264", "mjpeg_full420.avi",
    "h264_keyint5.ts",   "truncated_moov.mp4", "audio_only.wav",  "random_bytes.bin",
};

struct Source {
    std::string path;
    std::vector<uint8_t> bytes;
};

std::vector<Source>& Sources() {
    static std::vector<Source> sources;
    return sources;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) __builtin_trap();  // the table names committed fixtures
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

void ReadSome(void* reader) {
    for (int i = 0; i < 3; ++i) {
        AvpPacket packet{};
        packet.structSize = sizeof packet;
        const int32_t result = avpReadNextVideoPacket(reader, &packet);
        if (!fuzz::IsReaderResult(result)) __builtin_trap();
        if (result != FB_READER_OK) return;
        if (packet.size < 0 || (packet.size > 0 && !packet.data)) __builtin_trap();
        volatile unsigned sink = fuzz::Touch(packet.data, static_cast<size_t>(packet.size));
        (void)sink;
    }
}

void DeliverSome(void* video) {
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    if (fbVideoGetStreamInfo(video, &info) != FB_VIDEO_OK) __builtin_trap();
    const int64_t size = fbVideoBufferSize(video);
    if (size <= 0) __builtin_trap();
    fuzz::GuardedBuffer buffer(static_cast<size_t>(size));
    for (int i = 0; i < 2; ++i) {
        const int32_t result = fbVideoNextFrame(video, buffer.Data(), size, nullptr);
        if (!fuzz::IsVideoResult(result)) __builtin_trap();
        if (result != FB_VIDEO_OK) return;
    }
    const int32_t last =
        fbVideoFrameAtIndex(video, info.frameCount - 1, buffer.Data(), size, nullptr);
    if (!fuzz::IsVideoResult(last)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    avpInitialize();
    // FFmpeg's lines and the library's own (an unknown key, a damaged
    // picture) would dominate the run time.
    fbSetLogCallback([](int32_t, const char*, void*) {}, nullptr);
    for (const char* name : kSources) {
        Source source;
        source.path = std::string(FUZZ_FIXTURE_DIR) + "/" + name;
        source.bytes = ReadAll(source.path);
        Sources().push_back(std::move(source));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Header header(data, size, kHeaderLength);
    const Source& source = Sources()[header.Byte(0) % Sources().size()];
    const auto* text = reinterpret_cast<const char*>(header.Rest());
    std::string options(text, strnlen(text, header.RestSize(size)));
    options += kForcedOptions;
    const bool read = (header.Byte(1) & 1) == 0;
    const auto* block = source.bytes.data();
    const auto blockSize = static_cast<int32_t>(source.bytes.size());

    void* handle = nullptr;
    switch ((header.Byte(0) >> 3) & 3) {
        case 0:
        case 1: {
            const int32_t result =
                ((header.Byte(0) >> 3) & 3) == 0
                    ? avpOpenWithOptions(source.path.c_str(), options.c_str(), kReaderTimeoutMs,
                                         &handle)
                    : avpOpenMemoryWithOptions(block, blockSize, options.c_str(), &handle);
            if (!fuzz::IsReaderResult(result)) __builtin_trap();
            if ((result == FB_READER_OK) != (handle != nullptr)) __builtin_trap();
            if (!handle) return 0;
            if (read) ReadSome(handle);
            if (avpClose(handle) != FB_READER_OK) __builtin_trap();
            return 0;
        }
        default: {
            const int32_t result =
                ((header.Byte(0) >> 3) & 3) == 2
                    ? fbVideoOpen(source.path.c_str(), options.c_str(), &handle)
                    : fbVideoOpenMemory(block, blockSize, options.c_str(), &handle);
            if (!fuzz::IsVideoResult(result)) __builtin_trap();
            if ((result == FB_VIDEO_OK) != (handle != nullptr)) __builtin_trap();
            if (!handle) return 0;
            if (read) DeliverSome(handle);
            if (fbVideoClose(handle) != FB_VIDEO_OK) __builtin_trap();
            return 0;
        }
    }
}
