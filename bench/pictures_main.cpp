// What upright, cropped and deep pictures cost: the library's delivery of one
// decoded 1080p picture with a turn or a crop against its plain delivery to
// an output of the same size, and its 16-bit delivery against libswscale's
// own pass with the same flags on the same planes. Rounds alternate between
// the two sides; the figure is the median of the per-round ratios of CPU
// time (the machine is shared).
//   fb_bench_pictures CLIP_8BIT_1080P CLIP_10BIT_1080P [ROUNDS]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "framebridge.h"

namespace {

// Reads the CPU time of the whole process summed over its threads, so work handed to other threads
// is counted, while time spent waiting for a busy machine is not.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// A decoder holding the first picture of `path`.
bool DecodeFirst(const char* path, void** decoder) {
    void* reader = nullptr;
    if (avpOpen(path, &reader) != 0) return false;
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = 0;
    // The chain stops at the first call that fails, and both receive steps below test ok first, so
    // no packet goes to a decoder whose set-up did not finish.
    bool ok = avpGetStreamInfo(reader, &info) == 0 &&
              avpGetExtradata(reader, &extradata, &extradataSize) == 0 &&
              CreateEX(decoder, info.codecCode) == 0 &&
              SetExtradataBuffer(decoder, extradata, extradataSize) == 0;
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    bool received = false;
    // Stops at the first picture that comes out. A stream with reordered pictures can take several
    // packets before that happens.
    while (ok && !received && avpReadNextVideoPacket(reader, &packet) == 0) {
        SendPacket(decoder, packet.data, packet.size);
        received = ReceiveFrame(decoder) == 0;
    }
    // A very short clip can run out of packets while the decoder still holds its picture;
    // signalling the end makes it let go of it.
    if (ok && !received) {
        SendEndOfStream(decoder);
        received = ReceiveFrame(decoder) == 0;
    }
    avpClose(reader);
    return ok && received;
}

// The clock is read once around the whole batch, which keeps its own cost small: 5 runs taking 10
// ms together give 2 ms. The count must not be zero.
double TimeOf(const std::function<void()>& work, int repeats) {
    const double start = CpuSeconds();
    for (int i = 0; i < repeats; ++i) work();
    return (CpuSeconds() - start) / repeats;
}

// Median over rounds of ours / theirs, and each side's median time.
void Compare(const char* what, const std::function<void()>& ours,
             const std::function<void()>& theirs, int rounds, double goal) {
    ours();
    theirs();  // converters built, caches warm
    std::vector<double> ratios, ourTimes, theirTimes;
    for (int round = 0; round < rounds; ++round) {
        // Going second may be an advantage or a handicap, so the order flips each round: of 41
        // rounds, ours goes first in 21 and theirs in 20.
        const bool oursFirst = round % 2 == 0;
        const double a = oursFirst ? TimeOf(ours, 5) : TimeOf(theirs, 5);
        const double b = oursFirst ? TimeOf(theirs, 5) : TimeOf(ours, 5);
        // a and b are in running order; this sorts them back by side. In round 1 theirs ran first,
        // so ourTime is b.
        const double ourTime = oursFirst ? a : b, theirTime = oursFirst ? b : a;
        // Dividing within a round lets a slowdown that hits both sides cancel out. The printed
        // ratio is the median of these quotients, so it need not equal the quotient of the two
        // printed medians.
        ratios.push_back(ourTime / theirTime);
        ourTimes.push_back(ourTime);
        theirTimes.push_back(theirTime);
    }
    // Takes a copy, so sorting leaves the rounds in order. It needs at least one value; for an
    // even count it takes the upper middle, index 2 of 4.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double ratio = median(ratios);
    std::printf("| %s | %.3f ms | %.3f ms | %.4f | <= %.2f | %s |\n", what, median(ourTimes) * 1e3,
                median(theirTimes) * 1e3, ratio, goal, ratio <= goal ? "met" : "not met");
}

struct Planes {
    uint8_t* data[8] = {};
    int32_t lines[8] = {};
    int32_t format = -1, width = 0, height = 0;
};

Planes PlanesOf(void** decoder) {
    Planes planes;
    GetDecoderBackBufferUnsafe(decoder, planes.data, planes.lines, &planes.format, &planes.width,
                               &planes.height);
    return planes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CLIP_8BIT_1080P CLIP_10BIT_1080P [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 41;
    // plain keeps one setting throughout as the baseline, while shaped is set up anew for each
    // turn and crop. They hold the same picture in separate decoders, so changing one leaves the
    // other alone.
    void* plain = nullptr;
    void* shaped = nullptr;
    void* deep = nullptr;
    if (!DecodeFirst(argv[1], &plain) || !DecodeFirst(argv[1], &shaped) ||
        !DecodeFirst(argv[2], &deep)) {
        std::fprintf(stderr, "cannot decode the clips\n");
        return 1;
    }
    // Every delivery and every sws_scale call here writes to this one buffer, so it is sized for
    // the largest output: three 4-byte floats per pixel, 1920 * 1080 * 12 = 24,883,200 bytes,
    // against 6,220,800 for BGR24.
    std::vector<uint8_t> out(
        static_cast<size_t>(CalculateBufferSize(FB_PIXEL_CODE_GBRPF32LE, 1920, 1080)));
    auto deliver = [&](void** handle) {
        // handle is captured by value because the parameter is gone once deliver returns; the
        // decoder variable it points to must outlive the closure.
        return [&out, handle] {
            // A failed delivery could return early and pass for a fast one, so it ends the run
            // instead.
            if (FillOutBuffer(handle, out.data()) != 0) std::abort();
        };
    };

    std::printf(
        "| Benchmark | Library | Baseline | CPU ratio (median of %d rounds) | Goal | Status |\n",
        rounds);
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    SetOutFrameFormat(&plain, 0, FB_PIXEL_CODE_BGR24, 0, 0);
    {
        void* whole = nullptr;
        if (!DecodeFirst(argv[1], &whole)) return 1;
        SetOutFrameFormat(&whole, 0, FB_PIXEL_CODE_BGR24, 0, 0);
        SetOutCrop(&whole, 0, 0, 1920, 1080);
        Compare("Crop of the whole 1080p picture -> BGR24, against no crop", deliver(&whole),
                deliver(&plain), rounds, 1.05);
        FreeDecoder(&whole);
    }
    // A quarter turn swaps the sides to 1080x1920, which is still 6,220,800 bytes of BGR24, so
    // both sides write the same amount.
    for (int32_t degrees : {90, 180, 270}) {
        SetOutFrameFormat(&shaped, 0, FB_PIXEL_CODE_BGR24, 0, 0);
        SetOutRotation(&shaped, degrees);
        SetOutCrop(&shaped, 0, 0, 0, 0);
        char what[160];
        std::snprintf(what, sizeof what,
                      "Turn %d: 1080p YUV420P -> BGR24 upright, against plain 1920x1080 BGR24",
                      degrees);
        Compare(what, deliver(&shaped), deliver(&plain), rounds, 1.05);
    }
    // A crop against libswscale converting the same rectangle (plane pointers
    // moved by hand) to the same output: what a host cropping by itself pays.
    {
        // The loop above leaves shaped at 270 degrees, so the turn has to be reset before the crop
        // is measured.
        SetOutRotation(&shaped, 0);
        SetOutCrop(&shaped, 320, 180, 1280, 720);
        SetOutFrameFormat(&shaped, 0, FB_PIXEL_CODE_BGR24, 0, 0);
        const Planes source = PlanesOf(&shaped);
        SwsContext* context = sws_getContext(1280, 720, static_cast<AVPixelFormat>(source.format),
                                             1280, 720, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR,
                                             nullptr, nullptr, nullptr);
        // In 8-bit 4:2:0 the chroma planes have half the rows and columns, so luma offset (320,
        // 180) becomes (160, 90). An odd origin would not land on a whole chroma sample.
        const uint8_t* cut[4] = {source.data[0] + 180 * source.lines[0] + 320,
                                 source.data[1] + 90 * source.lines[1] + 160,
                                 source.data[2] + 90 * source.lines[2] + 160, nullptr};
        uint8_t* target[4] = {out.data(), nullptr, nullptr, nullptr};
        // Lines are packed with no padding, 1280 * 3 = 3840 bytes each.
        const int targetLines[4] = {1280 * 3, 0, 0, 0};
        Compare(
            "Crop 1280x720 of 1080p YUV420P -> BGR24, against sws_scale of the same rectangle",
            deliver(&shaped),
            [&] { sws_scale(context, cut, source.lines, 0, 720, target, targetLines); }, rounds,
            1.05);
        sws_freeContext(context);
    }
    // 16-bit outputs against libswscale's own pass from the same planes.
    const struct {
        // code and format must name the same layout, one for the library and one for libswscale;
        // otherwise the two sides would do different work.
        int32_t code;
        AVPixelFormat format;
        const char* name;
    } deepOutputs[] = {{FB_PIXEL_CODE_RGB48LE, AV_PIX_FMT_RGB48LE, "RGB48LE"},
                       {FB_PIXEL_CODE_YUV420P10LE, AV_PIX_FMT_YUV420P10LE, "YUV420P10LE"},
                       {FB_PIXEL_CODE_GBRPF32LE, AV_PIX_FMT_GBRPF32LE, "GBRPF32LE"}};
    for (const auto& output : deepOutputs) {
        SetOutFrameFormat(&deep, 0, output.code, 0, 0);
        const Planes source = PlanesOf(&deep);
        SwsContext* context = sws_getContext(
            source.width, source.height, static_cast<AVPixelFormat>(source.format), source.width,
            source.height, output.format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* target[4];
        int targetLines[4];
        av_image_fill_arrays(target, targetLines, out.data(), output.format, source.width,
                             source.height, 1);
        char what[160];
        std::snprintf(what, sizeof what, "10-bit 1080p YUV420P10LE -> %s, against sws_scale",
                      output.name);
        // The goal is looser here than above: a ratio of 1.08 prints "met" in these rows and "not
        // met" in the earlier ones.
        Compare(
            what, deliver(&deep),
            [&] {
                sws_scale(context, source.data, source.lines, 0, source.height, target,
                          targetLines);
            },
            rounds, 1.10);
        sws_freeContext(context);
    }
    FreeDecoder(&plain);
    FreeDecoder(&shaped);
    FreeDecoder(&deep);
    // A goal that is not met shows only in the table; the exit status stays 0.
    return 0;
}
