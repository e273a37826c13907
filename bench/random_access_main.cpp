// Random access through the video family, with what it cost: CPU time of
// the calls alone, and the frames the decoder made, the packets it was sent
// and the seeks, read from the handle's own counters (this program links
// the library's objects, as the tests do). Each delivered frame is printed
// with its pts and a coarse signature of its pixels, so bench/random_access.py
// can tell a peer's wrong frame from a conversion that rounds differently.
//
// Usage: fb_bench_random_access CLIP MODE [INDEX,INDEX,...] [OPTIONS]
//   MODE random: one fbVideoFrameAtIndex per listed index (RGB24)
//        inorder: fbVideoFrameAtIndex(i) for every i (RGB24)
//        all: fbVideoNextFrame until the end (RGB24)
//        open: fbVideoOpen and fbVideoClose alone
//        scan: the reader alone, every packet read (a demux-only scan)
//   OPTIONS are the open's (default "threads=1").
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framebridge.h"
#include "video/video_source.h"

namespace {

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

double WallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// Means of 48 × 27 blocks of an RGB24 image, one byte each (the three
// channels averaged): a frame from elsewhere in the clip differs in some
// block by far more than any conversion's rounding.
std::string Signature(const uint8_t* rgb, int width, int height) {
    constexpr int kColumns = 48, kRows = 27;
    std::string hex;
    char byte[3];
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const int x0 = column * width / kColumns, x1 = (column + 1) * width / kColumns;
            const int y0 = row * height / kRows, y1 = (row + 1) * height / kRows;
            uint64_t sum = 0, count = 0;
            for (int y = y0; y < y1; y += 2)
                for (int x = x0; x < x1; x += 2) {
                    const uint8_t* pixel = rgb + (static_cast<int64_t>(y) * width + x) * 3;
                    sum += pixel[0] + pixel[1] + pixel[2];
                    count += 3;
                }
            std::snprintf(byte, sizeof byte, "%02x",
                          count ? static_cast<unsigned>(sum / count) : 0);
            hex += byte;
        }
    }
    return hex;
}

std::vector<int64_t> ParseIndices(const char* listed) {
    std::vector<int64_t> indices;
    for (const char* at = listed; *at;) {
        char* end = nullptr;
        indices.push_back(std::strtoll(at, &end, 10));
        at = *end == ',' ? end + 1 : end;
    }
    return indices;
}

void PrintWork(void* video) {
    const auto& work = static_cast<framebridge::VideoSource*>(video)->Work();
    std::printf("frames_decoded %lld\npackets_sent %lld\nseeks %lld\n",
                static_cast<long long>(work.framesDecoded),
                static_cast<long long>(work.packetsSent), static_cast<long long>(work.seeks));
}

int Scan(const char* clip) {
    const double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    void* reader = nullptr;
    if (avpOpen(clip, &reader) != FB_READER_OK) return 1;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    double timeMs = 0;
    int64_t packets = 0;
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == FB_READER_OK) ++packets;
    avpClose(reader);
    std::printf("cpu_s %.4f\nwall_s %.4f\npackets %lld\n", CpuSeconds() - cpu0,
                WallSeconds() - wall0, static_cast<long long>(packets));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CLIP random|inorder|all|open|scan [INDICES] [OPTIONS]\n",
                     argv[0]);
        return 2;
    }
    const char* clip = argv[1];
    const std::string mode = argv[2];
    if (mode == "scan") return Scan(clip);
    const bool listed = mode == "random";
    const char* options = argc > (listed ? 4 : 3) ? argv[listed ? 4 : 3] : "threads=1";

    const double openCpu0 = CpuSeconds(), openWall0 = WallSeconds();
    void* video = nullptr;
    if (fbVideoOpen(clip, options, &video) != FB_VIDEO_OK) {
        std::fprintf(stderr, "cannot open %s\n", clip);
        return 1;
    }
    if (mode == "open") {
        const double cpu = CpuSeconds() - openCpu0, wall = WallSeconds() - openWall0;
        PrintWork(video);
        fbVideoClose(video);
        std::printf("cpu_s %.4f\nwall_s %.4f\n", cpu, wall);
        return 0;
    }
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    fbVideoGetStreamInfo(video, &info);
    if (fbVideoSetOutput(video, FB_PIXEL_CODE_RGB24, 0, 0, 0) != FB_VIDEO_OK) return 1;
    const int64_t bytes = fbVideoBufferSize(video);
    std::vector<uint8_t> image(static_cast<size_t>(bytes));
    std::vector<int64_t> indices;
    if (listed) {
        if (argc < 4) return 2;
        indices = ParseIndices(argv[3]);
    } else if (mode == "inorder") {
        for (int64_t i = 0; i < info.frameCount; ++i) indices.push_back(i);
    }

    double cpu = 0, wall = 0;
    int64_t delivered = 0;
    std::vector<std::string> lines;
    const auto timed = [&](auto call) {
        const double cpu0 = CpuSeconds(), wall0 = WallSeconds();
        const int32_t result = call();
        cpu += CpuSeconds() - cpu0;
        wall += WallSeconds() - wall0;
        return result;
    };
    FbFrameInfo frame{};
    frame.structSize = sizeof frame;
    if (mode == "all") {
        while (timed([&] { return fbVideoNextFrame(video, image.data(), bytes, &frame); }) ==
               FB_VIDEO_OK)
            ++delivered;
    } else {
        for (int64_t index : indices) {
            const int32_t result = timed(
                [&] { return fbVideoFrameAtIndex(video, index, image.data(), bytes, &frame); });
            if (result != FB_VIDEO_OK) {
                std::printf("failed %lld %d\n", static_cast<long long>(index), result);
                continue;
            }
            ++delivered;
            if (listed)
                lines.push_back("frame " + std::to_string(index) + " " + std::to_string(frame.pts) +
                                " " + Signature(image.data(), frame.width, frame.height));
        }
    }
    std::printf("cpu_s %.4f\nwall_s %.4f\ndelivered %lld\n", cpu, wall,
                static_cast<long long>(delivered));
    PrintWork(video);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    fbVideoClose(video);
    return 0;
}
