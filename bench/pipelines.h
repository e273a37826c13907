// The same jobs written twice: once through the library's C interface and
// once directly against libavformat + libavcodec + libswscale, doing the
// work the library does (same decoder defaults, same scaler flags and colour
// details), so the two can be timed side by side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OutputRequest {
    int32_t code = 3;   // FB_PIXEL_CODE_*
    int32_t width = 0;  // 0: the decoded size
    int32_t height = 0;
};

struct DecodeJob {
    std::string path;
    const std::vector<uint8_t>* block = nullptr;  // read from memory when set
    OutputRequest output;
    int threads = -1;  // -1: the decoder's default; else SetDecoderThreadCount / thread_count
    int outputThreads = 1;  // the library's SetOutputThreadCount; raw always uses sws_scale
    bool decodeOnly = false;  // raw only: receive every frame and convert none (the ceiling)
    uint8_t* buffer = nullptr;  // host buffer, large enough for the output
};

struct DecodeResult {
    long frames = 0;
    long packets = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // the whole process's CPU time over the job
    bool ok = false;
};

// Called after each frame is delivered (the allocation counter uses it).
using FrameHook = void (*)(long frameIndex);
extern FrameHook g_frameHook;
// Diagnosis only (FB_BENCH_RAW_BARE_PACKETS set): the raw program sends each
// packet as the library does, without timestamps, flags or a buffer reference.
extern bool g_rawSendsBarePackets;

extern "C" {
DecodeResult RunLibDecode(const DecodeJob& job);
DecodeResult RunRawDecode(const DecodeJob& job);
}

// Reader: reads every video packet; the clock runs from the first read to
// the last (the open is outside it).
DecodeResult LibReadAll(const std::string& path, const std::vector<uint8_t>* block);
DecodeResult RawReadAll(const std::string& path, const std::vector<uint8_t>* block);

double NowSeconds();
// The middle value (the mean of the two middle ones for an even count); NaN
// for none.
double Median(std::vector<double> values);
double ProcessCpuSeconds();
long ResidentKiB();
long PeakResidentKiB();
std::vector<uint8_t> ReadWholeFile(const std::string& path);
int PixelFormatOfCode(int32_t code);
