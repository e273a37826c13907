// The host's own I/O and keyframes-only decoding.
//
// Usage: fb_bench_sources CLIP --callbacks ROUNDS packets|frames
//          every packet read (reader family), or every frame decoded (video
//          family, exact mode), by path and through read/seek callbacks over
//          a FILE*, alternating inside each round after one warm-up pass;
//          prints the medians of the rounds' CPU and wall ratios.
//        fb_bench_sources CLIP --sheet TILES FULL_FRAMES
//          a keyframes-only sheet of TILES evenly spaced keyframes
//          (keyframes_only=1, the open's scan included) against decoding
//          every frame, measured on the first FULL_FRAMES frames and scaled
//          to the clip's frame count.
// Prints one "name value" line per measurement.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "framebridge.h"

namespace {

// Seconds since the given clock's own starting point, so only the difference between two calls on
// the same clock means anything.
double Now(clockid_t clock) {
    timespec at{};
    clock_gettime(clock, &at);
    return static_cast<double>(at.tv_sec) + at.tv_nsec * 1e-9;
}

// Adds up over several passes as well as holding one: RunCallbacks sums two passes a round into
// each.
struct Times {
    double cpu = 0, wall = 0;
};

// Runs job once and returns what it took. The CPU clock is the whole process's, so work on decoder
// threads counts too and cpu can come out larger than wall.
template <typename Job>
Times Measure(Job job) {
    const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID), wall = Now(CLOCK_MONOTONIC);
    job();
    return Times{Now(CLOCK_PROCESS_CPUTIME_ID) - cpu, Now(CLOCK_MONOTONIC) - wall};
}

// The host's side: a stdio file, as a host would wrap its own storage.
int32_t ReadFile(void* opaque, uint8_t* buffer, int32_t size) {
    // A short read is a normal answer: the bytes got are returned even when the file ended or
    // failed partway. Only a read of nothing is told apart, 0 for the end and -1 for an error.
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(opaque));
    return got > 0 ? static_cast<int32_t>(got) : (std::ferror(static_cast<FILE*>(opaque)) ? -1 : 0);
}

// Answers with the new absolute position, where fseeko itself would give only 0, or with -1 on
// failure.
int64_t SeekFile(void* opaque, int64_t offset, int32_t whence) {
    FILE* file = static_cast<FILE*>(opaque);
    // A question about the size, not a move: the position is saved, the end is visited to learn
    // its offset, and the position is put back. Without that last step the next read would start
    // at the end of the file.
    if (whence == FB_IO_SEEK_SIZE) {
        const off_t here = ftello(file);
        if (fseeko(file, 0, SEEK_END) != 0) return -1;
        const off_t size = ftello(file);
        fseeko(file, here, SEEK_SET);
        return size;
    }
    // whence goes to fseeko unchanged, so apart from the size query it has to carry stdio's SEEK_*
    // values.
    if (fseeko(file, offset, whence) != 0) return -1;
    return ftello(file);
}

void CloseFile(void* opaque) { std::fclose(static_cast<FILE*>(opaque)); }

// Opens the file and wraps it. The FILE* in opaque belongs to whoever ends up calling close, and a
// file that can't be opened ends the program, so callers need no check.
FbIoCallbacks CallbacksFor(const char* path) {
    FbIoCallbacks io{};
    io.structSize = sizeof io;
    io.opaque = std::fopen(path, "rb");
    if (!io.opaque) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(1);
    }
    io.read = ReadFile;
    io.seek = SeekFile;
    io.close = CloseFile;
    return io;
}

// Takes over the reader and closes it, so the caller must not use it afterwards. Any result other
// than FB_READER_OK ends the count, the end of the clip and an error alike.
int64_t ReadPackets(void* reader) {
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    int64_t count = 0;
    while (avpReadNextVideoPacket(reader, &packet) == FB_READER_OK) ++count;
    avpClose(reader);
    return count;
}

// Decodes up to limit frames and then closes the video, which the caller must not touch again. The
// one buffer is sized from the current output, so fbVideoSetOutput has to come before this call.
// Each frame overwrites the last, as only the count matters.
int64_t DecodeFrames(void* video, int64_t limit) {
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video)));
    int64_t count = 0;
    while (count < limit &&
           fbVideoNextFrame(video, image.data(), static_cast<int64_t>(image.size()), nullptr) ==
               FB_VIDEO_OK)
        ++count;
    fbVideoClose(video);
    return count;
}

// Works on its own copy, so the caller's order is kept. An even count gives the upper of the two
// middle values: of 4 values, the third. Needs at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round runs both ways twice and divides the summed times, giving one ratio per measure; the
// medians over the rounds are printed.
int RunCallbacks(const char* clip, int rounds, bool framesToo) {
    std::vector<double> packetCpu, packetWall, frameCpu, frameWall;
    int64_t packets = 0, frames = 0;
    // Round -1 is the warm-up: it does the same work, but its times are dropped.
    for (int round = -1; round < rounds; ++round) {
        // Alternating which goes first cancels a drift of the machine's load.
        Times path[2], callbacks[2];
        // Round 0 runs callbacks, path, path, callbacks; round 1 runs path, callbacks, callbacks,
        // path. Each way therefore goes first once in every round.
        for (int order = 0; order < 2; ++order) {
            const bool callbacksFirst = (round + order) % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool viaCallbacks = (turn == 0) == callbacksFirst;
                // Slot 0 of both arrays holds the packet times, slot 1 the frame times.
                Times& packetsTimes = viaCallbacks ? callbacks[0] : path[0];
                Times& framesTimes = viaCallbacks ? callbacks[1] : path[1];
                const Times p = Measure([&] {
                    void* reader = nullptr;
                    // Made on path turns too, so both ways pay for the same fopen and fclose and
                    // the ratio shows only the difference in I/O.
                    const FbIoCallbacks io = CallbacksFor(clip);
                    const int32_t opened = viaCallbacks
                                               ? avpOpenCallbacks(&io, nullptr, 0, &reader)
                                               : avpOpenWithOptions(clip, nullptr, 0, &reader);
                    // On a path turn nobody was given the callbacks, so the FILE* is closed by
                    // hand. On a callbacks turn that is left to io.close, and closing here as well
                    // would close it twice.
                    if (!viaCallbacks) CloseFile(io.opaque);
                    if (opened != FB_READER_OK) std::exit(1);
                    packets = ReadPackets(reader);
                });
                packetsTimes.cpu += p.cpu;
                packetsTimes.wall += p.wall;
                if (!framesToo) continue;
                const Times f = Measure([&] {
                    void* video = nullptr;
                    const FbIoCallbacks io = CallbacksFor(clip);
                    const int32_t opened = viaCallbacks ? fbVideoOpenCallbacks(&io, nullptr, &video)
                                                        : fbVideoOpen(clip, nullptr, &video);
                    if (!viaCallbacks) CloseFile(io.opaque);
                    if (opened != FB_VIDEO_OK) std::exit(1);
                    frames = DecodeFrames(video, INT64_MAX);
                });
                framesTimes.cpu += f.cpu;
                framesTimes.wall += f.wall;
            }
        }
        if (round < 0) continue;  // the warm-up fills the page cache
        // Above 1 means the callbacks cost more: 2.2 s against 2.0 s by path gives 1.1.
        packetCpu.push_back(callbacks[0].cpu / path[0].cpu);
        packetWall.push_back(callbacks[0].wall / path[0].wall);
        // Without frames both sums are zero, so a plain 0 is stored in place of 0/0 and the
        // medians below still have values.
        frameCpu.push_back(framesToo ? callbacks[1].cpu / path[1].cpu : 0);
        frameWall.push_back(framesToo ? callbacks[1].wall / path[1].wall : 0);
        // Progress goes to stderr, which leaves stdout with nothing but the "name value" lines.
        std::fprintf(stderr, "round %d: packets cpu %.4f wall %.4f, frames cpu %.4f wall %.4f\n",
                     round, packetCpu.back(), packetWall.back(), frameCpu.back(), frameWall.back());
    }
    std::printf("packets %lld\nframes %lld\n", static_cast<long long>(packets),
                static_cast<long long>(frames));
    std::printf("packets_cpu_ratio %.4f\npackets_wall_ratio %.4f\n", Median(packetCpu),
                Median(packetWall));
    std::printf("frames_cpu_ratio %.4f\nframes_wall_ratio %.4f\n", Median(frameCpu),
                Median(frameWall));
    return 0;
}

int RunSheet(const char* clip, int tiles, int64_t fullFrames) {
    int64_t keyframes = 0, frameCount = 0;
    std::vector<uint8_t> image;
    // The open, the output setup, the buffer's allocation and the close are all inside the
    // measured time.
    const Times sheet = Measure([&] {
        void* video = nullptr;
        if (fbVideoOpen(clip, "keyframes_only=1;threads=0", &video) != FB_VIDEO_OK) std::exit(1);
        AvpStreamInfo info{};
        info.structSize = sizeof info;
        fbVideoGetStreamInfo(video, &info);
        frameCount = info.frameCount;
        fbVideoSetOutput(video, FB_PIXEL_CODE_RGB24, 240, 135, 0);
        image.resize(static_cast<size_t>(fbVideoBufferSize(video)));
        // No list is passed, with a capacity of 0, because only the count is wanted.
        fbVideoKeyframeIndices(video, nullptr, 0, &keyframes);
        for (int tile = 0; tile < tiles; ++tile) {
            // Multiplying first keeps the spacing even: 300 frames and 4 tiles give 0, 75, 150 and
            // 225. The product is 64-bit because frameCount is, and the index stays below
            // frameCount.
            const int64_t index = frameCount * tile / tiles;
            if (fbVideoFrameAtIndex(video, index, image.data(), static_cast<int64_t>(image.size()),
                                    nullptr) != FB_VIDEO_OK)
                std::exit(1);
        }
        fbVideoClose(video);
    });
    int64_t decoded = 0;
    const Times every = Measure([&] {
        void* video = nullptr;
        if (fbVideoOpen(clip, "threads=0;seek_mode=approximate", &video) != FB_VIDEO_OK)
            std::exit(1);
        // The same output size as the sheet's, so both sides convert to equally large images.
        fbVideoSetOutput(video, FB_PIXEL_CODE_RGB24, 240, 135, 0);
        decoded = DecodeFrames(video, fullFrames);
    });
    // Scales the measured part to the whole clip: 2 s for 500 of 3000 frames becomes 12 s. The
    // divisor is the number really decoded, which is below fullFrames when the clip is shorter.
    const double everyWall = every.wall * static_cast<double>(frameCount) / decoded;
    const double everyCpu = every.cpu * static_cast<double>(frameCount) / decoded;
    std::printf("frames %lld\nkeyframes %lld\ntiles %d\n", static_cast<long long>(frameCount),
                static_cast<long long>(keyframes), tiles);
    std::printf("sheet_wall_s %.3f\nsheet_cpu_s %.3f\n", sheet.wall, sheet.cpu);
    std::printf("every_measured_frames %lld\nevery_wall_s %.3f\nevery_cpu_s %.3f\n",
                static_cast<long long>(decoded), everyWall, everyCpu);
    std::printf("speedup_wall %.1f\nspeedup_cpu %.1f\n", everyWall / sheet.wall,
                everyCpu / sheet.cpu);
    return 0;
}

}  // namespace

// Any word other than "frames" after ROUNDS measures packets alone. Arguments that fit neither
// form print the usage and return 2.
int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[2], "--callbacks") == 0)
        return RunCallbacks(argv[1], std::atoi(argv[3]), std::strcmp(argv[4], "frames") == 0);
    if (argc >= 5 && std::strcmp(argv[2], "--sheet") == 0)
        return RunSheet(argv[1], std::atoi(argv[3]), std::atoll(argv[4]));
    std::fprintf(stderr,
                 "usage: fb_bench_sources CLIP --callbacks ROUNDS packets|frames\n"
                 "       fb_bench_sources CLIP --sheet TILES FULL_FRAMES\n");
    return 2;
}
