// fb_bench: the whole-process harness behind bench/run.sh. Each subcommand
// runs one benchmark and prints one line of JSON for the driver; library and
// raw FFmpeg runs alternate inside the process so that drift of a shared
// machine hits both alike, and the figure reported is the median of the
// per-round ratios.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "framebridge.h"
#include "pipelines.h"

namespace {

// Only the name rgba360 changes the request. Any other name, bgr included, returns it as default
// constructed, so a misspelt output name is measured as the default one.
OutputRequest ParseOutput(const std::string& name) {
    OutputRequest request;
    if (name == "rgba360") {
        request.code = FB_PIXEL_CODE_RGBA;
        request.width = 640;
        request.height = 360;
    }
    return request;
}

// Big enough for any clip here delivered as 4 bytes per pixel. Left
// uninitialised so that only the pages a delivery writes become resident, as
// with a host's own buffer sized for its output.
struct HostBuffer {
    // 3840 x 2160 x 4 + 64 comes to 33,177,664 bytes. The plain new[] without parentheses is what
    // leaves them unwritten; a vector would fill them and make the whole block resident. The
    // struct owns the array, so keep it as one local object: a copy would delete the same array
    // twice.
    uint8_t* bytes = new uint8_t[3840 * 2160 * 4 + 64];
    ~HostBuffer() { delete[] bytes; }
    uint8_t* data() { return bytes; }
};

// A job from the arguments CLIP OUTPUT THREADS at `arguments`.
DecodeJob JobOf(char** arguments) {
    // Reads three consecutive arguments without checking them, so the caller must have tested argc
    // first. The buffer is left for the caller to set. A thread count that is not a number becomes
    // 0 through atoi.
    DecodeJob job;
    job.path = arguments[0];
    job.output = ParseOutput(arguments[1]);
    job.threads = std::atoi(arguments[2]);
    return job;
}

// The return value is meant to be returned straight from a command, where main hands it on as exit
// status 1. An unknown command gives 2 instead.
int Fail(const char* what) {
    std::fprintf(stderr, "fb_bench: %s failed\n", what);
    return 1;
}

// decode CLIP OUTPUT THREADS ROUNDS [memory]
int DecodeCommand(int argc, char** argv) {
    // Six entries are the program, the command and the four required arguments; the optional
    // memory word would be the seventh.
    if (argc < 6) return Fail("arguments");
    DecodeJob job = JobOf(argv + 2);
    const int rounds = std::atoi(argv[5]);
    std::vector<uint8_t> block;
    if (argc > 6 && std::string(argv[6]) == "memory") {
        // The job keeps only a pointer to this vector, so the vector is declared outside the if
        // and lives until the last run.
        block = ReadWholeFile(job.path);
        job.block = &block;
    }
    HostBuffer buffer;
    job.buffer = buffer.data();

    // One unmeasured pass each: page cache, lazy tables, the buffer's pages.
    if (!RunLibDecode(job).ok || !RunRawDecode(job).ok) return Fail("warm-up decode");
    // One entry per round in each vector. The ratios are formed inside a round, from two runs made
    // close together, and only then reduced to a median.
    std::vector<double> lib, raw, ratio, cpuRatio;
    long frames = 0, rawFrames = 0;
    for (int round = 0; round < rounds; ++round) {
        DecodeResult a, b;
        // Alternating which goes first cancels any first-in-round advantage.
        if (round % 2) {
            b = RunRawDecode(job);
            a = RunLibDecode(job);
        } else {
            a = RunLibDecode(job);
            b = RunRawDecode(job);
        }
        if (!a.ok || !b.ok) return Fail("decode");
        // These hold the counts of the latest round, so the comparison at the end looks at the
        // last round only.
        frames = a.frames;
        rawFrames = b.frames;
        lib.push_back(a.seconds);
        raw.push_back(b.seconds);
        // Library time over raw time, so below 1 means the library was faster: 1.9 s against 2.0 s
        // gives 0.95. The CPU ratio on the next line reads the same way.
        ratio.push_back(a.seconds / b.seconds);
        cpuRatio.push_back(a.cpuSeconds / b.cpuSeconds);
    }
    // The two fps figures come from the median times: 300 frames at a median of 1.5 s print as
    // 200.0. The ratio is the median of the round ratios and need not equal lib_s divided by
    // raw_s.
    std::printf(
        "{\"frames\": %ld, \"raw_frames\": %ld, \"lib_s\": %.6f, \"raw_s\": %.6f, \"ratio\": %.4f, "
        "\"cpu_ratio\": %.4f, \"lib_fps\": %.1f, \"raw_fps\": %.1f}\n",
        frames, rawFrames, Median(lib), Median(raw), Median(ratio), Median(cpuRatio),
        frames / Median(lib), rawFrames / Median(raw));
    // The JSON line is already printed when the counts are compared, so a mismatch shows up in the
    // exit status and on stderr, not in the output. Whoever reads the figures has to check the
    // status too.
    return frames == rawFrames ? 0 : Fail("frame count match");
}

// threaded CLIP OUTPUT THREADS ROUNDS: the raw pipeline and the library with
// 1, 4 and one-per-core output threads, interleaved in a rotating order.
// Per variant: the median wall time and CPU time per frame, and the median
// per-round ratio of its wall time to the raw pipeline's.
int ThreadedCommand(int argc, char** argv) {
    if (argc < 6) return Fail("arguments");
    DecodeJob job = JobOf(argv + 2);
    const int rounds = std::atoi(argv[5]);
    HostBuffer buffer;
    job.buffer = buffer.data();
    // Indexed by variant, in step with the names below. Variant 0 is the raw pipeline and the
    // others are library runs; the 0 in the last place asks for one thread per core.
    const int outputThreads[] = {0 /* raw */, 1, 4, 0};
    const char* names[] = {"raw", "lib1", "lib4", "lib0"};
    constexpr int kVariants = 4;
    // Works on a copy of the job, so one variant's thread count does not carry over into the next
    // run.
    auto run = [&](int variant) {
        DecodeJob variantJob = job;
        variantJob.outputThreads = outputThreads[variant];
        return variant == 0 ? RunRawDecode(variantJob) : RunLibDecode(variantJob);
    };
    for (int variant = 0; variant < kVariants; ++variant)
        if (!run(variant).ok) return Fail("warm-up decode");
    std::vector<double> wall[kVariants], cpuPerFrame[kVariants], overRaw[kVariants];
    long frames[kVariants] = {};
    for (int round = 0; round < rounds; ++round) {
        // Results are filed by variant, not by the order they ran in. The raw run can come last in
        // a round, so the ratios have to wait until the whole round is complete.
        DecodeResult results[kVariants];
        for (int step = 0; step < kVariants; ++step) {
            // Round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0. After four rounds each variant
            // has stood once in each position, so a number of rounds divisible by 4 balances the
            // order fully.
            const int variant = (step + round) % kVariants;
            results[variant] = run(variant);
            if (!results[variant].ok) return Fail("decode");
        }
        for (int variant = 0; variant < kVariants; ++variant) {
            frames[variant] = results[variant].frames;
            wall[variant].push_back(results[variant].seconds);
            // Seconds of CPU time turned into milliseconds per frame: 1.2 s over 300 frames is 4
            // ms. With several threads this can exceed the wall time per frame.
            cpuPerFrame[variant].push_back(1000.0 * results[variant].cpuSeconds /
                                           static_cast<double>(results[variant].frames));
            // Variant 0 is divided by itself here, so its printed ratio is 1 and serves as the
            // reference for the others.
            overRaw[variant].push_back(results[variant].seconds / results[0].seconds);
        }
    }
    std::printf("{\"frames\": %ld", frames[0]);
    for (int variant = 0; variant < kVariants; ++variant) {
        // The object has been opened by now, so a mismatch ends the output in the middle of the
        // line along with exit status 1.
        if (frames[variant] != frames[0]) return Fail("frame count match");
        std::printf(", \"%s_fps\": %.1f, \"%s_cpu_ms\": %.3f, \"%s_over_raw\": %.4f", names[variant],
                    static_cast<double>(frames[variant]) / Median(wall[variant]), names[variant],
                    Median(cpuPerFrame[variant]), names[variant], Median(overRaw[variant]));
    }
    std::printf("}\n");
    return 0;
}

// delivery CLIP OUTPUT THREADS ROUNDS COUNT...: the plain pipeline, the same
// decoder with no conversion at all (the ceiling no delivery can pass), and
// the library with each output thread count given, interleaved in a
// rotating order. Per variant: median fps, CPU ms per frame, and the median
// per-round speed over the plain pipeline; for the library, the median
// per-round share of the way from the plain pipeline to the ceiling.
int DeliveryCommand(int argc, char** argv) {
    // Seven entries mean that at least one output thread count has been given.
    if (argc < 7) return Fail("arguments");
    DecodeJob job = JobOf(argv + 2);
    const int rounds = std::atoi(argv[5]);
    HostBuffer buffer;
    job.buffer = buffer.data();
    std::vector<int> counts;
    for (int index = 6; index < argc; ++index) counts.push_back(std::atoi(argv[index]));
    // Variant 0 is the plain pipeline, variant 1 the decode-only one, and variant v from 2 on is
    // the library with counts[v - 2]. The code below relies on this numbering.
    const int variants = 2 + static_cast<int>(counts.size());
    auto run = [&](int variant) {
        DecodeJob variantJob = job;
        if (variant < 2) {
            // Both raw variants go through the same function and differ only in this flag, so the
            // difference between their times is the cost of delivering the frames.
            variantJob.decodeOnly = variant == 1;
            return RunRawDecode(variantJob);
        }
        variantJob.outputThreads = counts[static_cast<size_t>(variant - 2)];
        return RunLibDecode(variantJob);
    };
    for (int variant = 0; variant < variants; ++variant)
        if (!run(variant).ok) return Fail("warm-up decode");
    std::vector<std::vector<double>> wall(variants), cpu(variants), speed(variants), share(variants);
    std::vector<long> frames(variants);
    for (int round = 0; round < rounds; ++round) {
        std::vector<DecodeResult> results(variants);
        for (int step = 0; step < variants; ++step) {
            const int variant = (step + round) % variants;
            results[variant] = run(variant);
            if (!results[variant].ok) return Fail("decode");
        }
        // How many times faster than the plain pipeline this round's decode-only run was. It is
        // taken afresh in each round, so machine drift affects the ceiling and the library's speed
        // together.
        const double ceiling = results[0].seconds / results[1].seconds;
        for (int variant = 0; variant < variants; ++variant) {
            frames[variant] = results[variant].frames;
            wall[variant].push_back(results[variant].seconds);
            cpu[variant].push_back(1000.0 * results[variant].cpuSeconds /
                                   static_cast<double>(results[variant].frames));
            // Plain time over variant time, so a larger value is faster. This is the opposite
            // direction to the over_raw figure of the threaded command.
            const double over = results[0].seconds / results[variant].seconds;
            speed[variant].push_back(over);
            // With plain at 2.0 s, decode-only at 1.0 s and the library at 1.25 s, the ceiling is
            // 2, the speed 1.6 and the share 0.6 / 1 = 0.6. When decode-only was no faster than
            // plain there is no gap to divide by, and the share is recorded as 0.
            share[variant].push_back(ceiling > 1 ? (over - 1) / (ceiling - 1) : 0);
        }
    }
    std::printf("{\"frames\": %ld, \"variants\": [", frames[0]);
    for (int variant = 0; variant < variants; ++variant) {
        if (frames[variant] != frames[0]) return Fail("frame count match");
        const char* name = variant == 0 ? "plain" : variant == 1 ? "decode_only" : "lib";
        // The value -1 marks the two variants that take no output thread count; 0 could not be
        // used for that, as it is a count the library accepts.
        const int count = variant < 2 ? -1 : counts[static_cast<size_t>(variant - 2)];
        std::printf("%s{\"name\": \"%s\", \"output_threads\": %d, \"fps\": %.1f, \"cpu_ms\": %.3f, "
                    "\"speed\": %.4f, \"share\": %.4f}",
                    variant ? ", " : "", name, count,
                    static_cast<double>(frames[variant]) / Median(wall[variant]),
                    Median(cpu[variant]), Median(speed[variant]), Median(share[variant]));
    }
    std::printf("]}\n");
    return 0;
}

// once lib|raw CLIP OUTPUT THREADS [OUTPUT_THREADS]: one pass, for callgrind
// and peak memory.
int OnceCommand(int argc, char** argv) {
    if (argc < 6) return Fail("arguments");
    // The job's arguments start one place later than in the other commands, because lib or raw
    // stands before the clip.
    DecodeJob job = JobOf(argv + 3);
    if (argc > 6) job.outputThreads = std::atoi(argv[6]);
    HostBuffer buffer;
    job.buffer = buffer.data();
    // Any word other than lib selects the raw pipeline.
    const bool lib = std::string(argv[2]) == "lib";
    // There is no warm-up pass here, so one-time setup is part of both the time and the memory
    // reported.
    const DecodeResult result = lib ? RunLibDecode(job) : RunRawDecode(job);
    if (!result.ok) return Fail("decode");
    // A peak belongs to the process as a whole and does not fall again, which is why this command
    // runs one side only; comparing the two takes two processes.
    std::printf("{\"frames\": %ld, \"seconds\": %.6f, \"peak_rss_kib\": %ld}\n", result.frames,
                result.seconds, PeakResidentKiB());
    return 0;
}

// reader CLIP ROUNDS: packets per second, file and memory.
int ReaderCommand(int argc, char** argv) {
    if (argc < 4) return Fail("arguments");
    const std::string path = argv[2];
    const int rounds = std::atoi(argv[3]);
    const std::vector<uint8_t> block = ReadWholeFile(path);
    std::printf("{");
    for (int memory = 0; memory < 2; ++memory) {
        // A null source stands for reading from the path, the other case for reading the block
        // loaded above. The path is passed either way.
        const std::vector<uint8_t>* source = memory ? &block : nullptr;
        // One pass for each side outside the measurement. The results are dropped, since a clip
        // that cannot be read fails again in the first measured round.
        LibReadAll(path, source);
        RawReadAll(path, source);
        std::vector<double> lib, raw, ratio;
        long packets = 0;
        for (int round = 0; round < rounds; ++round) {
            DecodeResult a, b;
            if (round % 2) {
                b = RawReadAll(path, source);
                a = LibReadAll(path, source);
            } else {
                a = LibReadAll(path, source);
                b = RawReadAll(path, source);
            }
            // Both sides must have read the same number of packets, otherwise comparing their
            // times would mean nothing.
            if (!a.ok || !b.ok || a.packets != b.packets) return Fail("read");
            packets = a.packets;
            // The rates grow with speed while the ratio below is one of times: 3000 packets in
            // 0.010 s are 300,000 per second, and a ratio under 1 means the library was faster.
            lib.push_back(a.packets / a.seconds);
            raw.push_back(b.packets / b.seconds);
            ratio.push_back(a.seconds / b.seconds);
        }
        std::printf("%s\"%s\": {\"packets\": %ld, \"lib_pps\": %.0f, \"raw_pps\": %.0f, \"ratio\": %.4f}",
                    memory ? ", " : "", memory ? "memory" : "file", packets, Median(lib),
                    Median(raw), Median(ratio));
    }
    std::printf("}\n");
    return 0;
}

// seek CLIP COUNT: keyframe seek latency at random positions.
int SeekCommand(int argc, char** argv) {
    if (argc < 4) return Fail("arguments");
    const std::string path = argv[2];
    const int count = std::atoi(argv[3]);
    void* reader = nullptr;
    if (avpOpen(path.c_str(), &reader) != 0) return Fail("avpOpen");
    AvpFileInfo info;
    avpGetFileInfo(reader, &info);

    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0)
        return Fail("avformat_open_input");
    int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // av_seek_frame takes its target in units of the chosen stream's time base, so the random
    // positions in milliseconds are converted with this before each raw seek.
    const AVRational timeBase = format->streams[stream]->time_base;
    AVPacket* packet = av_packet_alloc();

    // The fixed seed gives the same sequence of positions on each run, so results from separate
    // runs can be compared.
    std::mt19937 random(12345);
    // The reader's positions lie on the stream's own time scale, so an MPEG-TS
    // clip (which starts at 1.4 s) has no keyframe before its start time.
    const double startMs = format->start_time == AV_NOPTS_VALUE ? 0.0 : format->start_time / 1000.0;
    // The lower bound comes from a container start time in microseconds: 1,400,000 divided by 1000
    // is 1400 ms.
    std::uniform_real_distribution<double> position(startMs, info.durationMs);
    std::vector<double> lib, raw;
    long libFailures = 0, rawNotKey = 0;
    for (int index = 0; index < count; ++index) {
        const double ms = position(random);
        const uint8_t* data;
        int32_t size;
        double timeMs;
        double start = NowSeconds();
        // The measured time covers the seek and the first frame read after it. If the seek fails
        // the read is skipped, the failure is counted, and the time is still recorded.
        if (avpSeekNearestKeyframe(reader, ms) != 0 ||
            avpReadNextVideoFrame(reader, &data, &size, &timeMs) != 0)
            ++libFailures;
        lib.push_back(NowSeconds() - start);

        start = NowSeconds();
        // Milliseconds go to whole microseconds and then to stream ticks: 2500 ms is 2,500,000
        // microseconds, which on a 1/90000 time base is 225,000.
        const int64_t target = av_rescale_q(static_cast<int64_t>(ms * 1000), AVRational{1, 1000000}, timeBase);
        // The backward flag asks for a keyframe at or before the target, and the packet loop below
        // checks where the seek really landed.
        av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD);
        while (av_read_frame(format, packet) >= 0) {
            // Kept in a local because av_packet_unref resets the packet, stream index included,
            // before the loop decides whether to stop.
            const bool video = packet->stream_index == stream;
            // Only the first video packet after a seek gets here, as the loop ends with it.
            // Packets of other streams are read, released and passed over, and their cost is part
            // of the raw time.
            if (video && !(packet->flags & AV_PKT_FLAG_KEY)) ++rawNotKey;
            av_packet_unref(packet);
            if (video) break;
        }
        raw.push_back(NowSeconds() - start);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    avpClose(reader);
    // The ratio here is one median over the other, unlike the decode command, which takes the
    // median of per-round ratios. Times are kept in seconds and multiplied by 1000 for printing.
    std::printf("{\"seeks\": %d, \"lib_ms\": %.4f, \"raw_ms\": %.4f, \"ratio\": %.3f, "
                "\"lib_failures\": %ld, \"raw_not_keyframe\": %ld}\n",
                count, Median(lib) * 1e3, Median(raw) * 1e3, Median(lib) / Median(raw),
                libFailures, rawNotKey);
    return 0;
}

// The colour converter's settings written directly: the same flags, the
// same colour details call for a YUV source.
SwsContext* RawConverter(int inFormat, int inWidth, int inHeight, int outFormat, int outWidth,
                         int outHeight, int flags) {
    // With a null first argument this allocates a new context, which the caller releases with
    // sws_freeContext.
    SwsContext* context = sws_getCachedContext(nullptr, inWidth, inHeight, static_cast<AVPixelFormat>(inFormat),
                                               outWidth, outHeight, static_cast<AVPixelFormat>(outFormat),
                                               flags, nullptr, nullptr, nullptr);
    int *inverse, *table, sourceFull, destinationFull, brightness, contrast, saturation;
    if (context && sws_getColorspaceDetails(context, &inverse, &sourceFull, &table, &destinationFull,
                                            &brightness, &contrast, &saturation) >= 0) {
        // Only the two coefficient tables are replaced. The ranges, brightness, contrast and
        // saturation just read are passed back as they were, and if they could not be read the
        // context keeps its settings untouched.
        const int* matrix = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(context, matrix, sourceFull, matrix, destinationFull, brightness,
                                 contrast, saturation);
    }
    // Null when libswscale could not create a context for these formats and sizes.
    return context;
}

// The C linkage and noinline keep this loop a separate function with a plain symbol name, so a
// profiler can attribute the cost of the library's conversions to it. The raw loop below is its
// counterpart.
extern "C" __attribute__((noinline)) int LibConvertMany(void** handle, const uint8_t* input,
                                                        uint8_t* output, int count) {
    int failures = 0;
    // The comparison binds before the addition, so each failed conversion adds exactly 1 and the
    // loop carries on to the end of the batch.
    for (int index = 0; index < count; ++index) failures += Convert(handle, input, 0, output) != 0;
    return failures;
}

// The plane pointers and line sizes are worked out again for each conversion, inside the measured
// loop, because a caller holding just two flat buffers would have to do the same.
extern "C" __attribute__((noinline)) int RawConvertMany(SwsContext* context, int inFormat, int inWidth,
                                                        int inHeight, int outFormat, int outWidth,
                                                        int outHeight, const uint8_t* input,
                                                        uint8_t* output, int count) {
    int failures = 0;
    for (int index = 0; index < count; ++index) {
        uint8_t* inPlanes[4];
        int inLines[4];
        uint8_t* outPlanes[4];
        int outLines[4];
        // Alignment 1 means rows packed without padding: a 1920-wide YUV420P image has lines of
        // 1920, 960 and 960 bytes, and a BGR24 one lines of 5760.
        av_image_fill_arrays(inPlanes, inLines, input, static_cast<AVPixelFormat>(inFormat), inWidth,
                             inHeight, 1);
        av_image_fill_arrays(outPlanes, outLines, output, static_cast<AVPixelFormat>(outFormat),
                             outWidth, outHeight, 1);
        // sws_scale returns the height of the output it wrote, so zero counts as a failure just as
        // a negative error does.
        failures += sws_scale(context, inPlanes, inLines, 0, inHeight, outPlanes, outLines) <= 0;
    }
    return failures;
}

// convert-threads ROUNDS BATCH: Convert alone with 1, 4 and one-per-core
// threads against sws_scale, from 1080p and 2160p YUV420P to BGR24 at the
// same size and to 640x360 RGBA; milliseconds per conversion (median).
int ConvertThreadsCommand(int argc, char** argv) {
    if (argc < 4) return Fail("arguments");
    const int rounds = std::atoi(argv[2]);
    const int batch = std::atoi(argv[3]);
    struct Case {
        const char* name;
        int inWidth, inHeight;
        int32_t code;
        int width, height;
    } cases[] = {{"1080p_bgr24", 1920, 1080, FB_PIXEL_CODE_BGR24, 1920, 1080},
                 {"1080p_rgba_640x360", 1920, 1080, FB_PIXEL_CODE_RGBA, 640, 360},
                 {"2160p_bgr24", 3840, 2160, FB_PIXEL_CODE_BGR24, 3840, 2160},
                 {"2160p_rgba_640x360", 3840, 2160, FB_PIXEL_CODE_RGBA, 640, 360}};
    // Entry i belongs to handles[i] and times[i]. Index 3 of the times is the bare sws_scale run,
    // which has no library handle.
    const int counts[] = {1, 4, 0};
    // One output buffer serves all four cases, sized for a 2160p image at 4 bytes per pixel.
    std::vector<uint8_t> output(3840 * 2160 * 4 + 64);
    std::printf("{");
    for (const Case& c : cases) {
        // A YUV420P image takes one and a half bytes per pixel, so the 1080p input is 3,110,400
        // bytes.
        std::vector<uint8_t> input(static_cast<size_t>(
            av_image_get_buffer_size(AV_PIX_FMT_YUV420P, c.inWidth, c.inHeight, 1)));
        // Seeded anew for each case, so the image content is the same on each run. The cast keeps
        // the low 8 bits of each number drawn.
        std::mt19937 random(7);
        for (auto& byte : input) byte = static_cast<uint8_t>(random());
        // The library takes its own pixel code and sws_scale an FFmpeg format; deriving one from
        // the other keeps both sides on the same output format.
        const int outFormat = PixelFormatOfCode(c.code);
        SwsContext* raw = RawConverter(AV_PIX_FMT_YUV420P, c.inWidth, c.inHeight, outFormat,
                                       c.width, c.height, SWS_FAST_BILINEAR);
        void* handles[3] = {};
        for (int i = 0; i < 3; ++i) {
            // The thread count is set only after the converter exists, since the second call needs
            // the handle that the first one fills in.
            if (CreateColorConvertor(&handles[i], AV_PIX_FMT_YUV420P, c.inWidth, c.inHeight, c.code,
                                     c.width, c.height, SWS_FAST_BILINEAR) != 0 ||
                SetColorConvertorThreadCount(&handles[i], counts[i]) != 0)
                return Fail("converter");
            // Two conversions outside the timing, so that work done on first use does not fall
            // into the first round.
            LibConvertMany(&handles[i], input.data(), output.data(), 2);
        }
        std::vector<double> times[4];
        for (int round = 0; round < rounds; ++round) {
            for (int step = 0; step < 4; ++step) {
                // The same rotation as in the threaded command: each of the four variants starts a
                // round in turn.
                const int variant = (step + round) % 4;
                const double start = NowSeconds();
                const int failures =
                    variant == 3 ? RawConvertMany(raw, AV_PIX_FMT_YUV420P, c.inWidth, c.inHeight,
                                                  outFormat, c.width, c.height, input.data(),
                                                  output.data(), batch)
                                 : LibConvertMany(&handles[variant], input.data(), output.data(), batch);
                if (failures) return Fail("convert");
                // Milliseconds for one conversion: a batch of 10 that took 0.05 s gives 5 ms. A
                // larger batch makes the clock's own resolution matter less.
                times[variant].push_back((NowSeconds() - start) * 1e3 / batch);
            }
        }
        // The raw time is printed first although it is stored last. The separator test compares
        // addresses, so the loop must go over the cases by reference and not by copy.
        std::printf("%s\"%s\": {\"raw_ms\": %.4f, \"lib1_ms\": %.4f, \"lib4_ms\": %.4f, \"lib0_ms\": %.4f}",
                    &c == cases ? "" : ", ", c.name, Median(times[3]), Median(times[0]),
                    Median(times[1]), Median(times[2]));
        for (void*& handle : handles) FreeColorConvertor(&handle);
        sws_freeContext(raw);
    }
    std::printf("}\n");
    return 0;
}

// convert ROUNDS BATCH [case]: Convert against a bare sws_scale on a 1080p
// host image: YUV420P to BGR24 and to 640x360 RGBA (fast bilinear, as a
// decoder's default), BGR24 to 640x360 YUV420P and to RGBA, NV12 to BGR24
// (bilinear).
int ConvertCommand(int argc, char** argv) {
    if (argc < 4) return Fail("arguments");
    const int rounds = std::atoi(argv[2]);
    const int batch = std::atoi(argv[3]);
    // Left empty when no case is named, in which case each entry of the table runs.
    const std::string only = argc > 4 ? argv[4] : "";
    struct Case {
        const char* name;
        int inFormat;
        int32_t code;
        int width, height;
        int flags;
    } cases[] = {
        {"bgr24_1080p", AV_PIX_FMT_YUV420P, FB_PIXEL_CODE_BGR24, 1920, 1080, SWS_FAST_BILINEAR},
        {"rgba_640x360", AV_PIX_FMT_YUV420P, FB_PIXEL_CODE_RGBA, 640, 360, SWS_FAST_BILINEAR},
        {"bgr24_to_yuv420p_640x360", AV_PIX_FMT_BGR24, FB_PIXEL_CODE_YUV420P, 640, 360, SWS_BILINEAR},
        {"bgr24_to_rgba_1080p", AV_PIX_FMT_BGR24, FB_PIXEL_CODE_RGBA, 1920, 1080, SWS_BILINEAR},
        {"nv12_to_bgr24_1080p", AV_PIX_FMT_NV12, FB_PIXEL_CODE_BGR24, 1920, 1080, SWS_BILINEAR}};
    // The input size is the same for each case; the width and height in the table are those of the
    // output.
    const int inWidth = 1920, inHeight = 1080;
    std::vector<uint8_t> output(1920 * 1080 * 4 + 64);
    std::printf("{");
    // A flag and not an index decides about the separator, because skipped cases print nothing. A
    // name that matches no case leaves an empty object and status 0.
    bool first = true;
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name) continue;
        // The host's image with its row bytes random; a bare sws_scale may
        // read past its end, so the vector keeps some room after it.
        std::vector<uint8_t> input(static_cast<size_t>(
            av_image_get_buffer_size(static_cast<AVPixelFormat>(c.inFormat), inWidth, inHeight, 1)) + 64);
        std::mt19937 random(7);
        for (auto& byte : input) byte = static_cast<uint8_t>(random());
        const int flags = c.flags;
        void* handle = nullptr;
        if (CreateColorConvertor(&handle, c.inFormat, inWidth, inHeight, c.code, c.width,
                                 c.height, flags) != 0)
            return Fail("CreateColorConvertor");
        const int outFormat = PixelFormatOfCode(c.code);
        SwsContext* context = RawConverter(c.inFormat, inWidth, inHeight, outFormat, c.width,
                                           c.height, flags);
        // The first conversion at an output address finds whether libswscale
        // writes past the image there (ContainedScale): once per converter
        // and alignment, outside the calls callgrind counts.
        if (Convert(&handle, input.data(), 0, output.data()) != 0) return Fail("Convert");
        // Both sides then run one whole batch untimed, with the same buffers as the measured
        // rounds.
        LibConvertMany(&handle, input.data(), output.data(), batch);
        RawConvertMany(context, c.inFormat, inWidth, inHeight, outFormat, c.width, c.height,
                       input.data(), output.data(), batch);
        std::vector<double> lib, raw, ratio;
        for (int round = 0; round < rounds; ++round) {
            double a = 0, b = 0;
            for (int order = 0; order < 2; ++order) {
                // True for the library's turn. In round 0 it comes first and in round 1 second, so
                // the order alternates from round to round.
                const bool libTurn = (order == 0) == (round % 2 == 0);
                const double start = NowSeconds();
                const int failures = libTurn ? LibConvertMany(&handle, input.data(), output.data(), batch)
                                             : RawConvertMany(context, c.inFormat, inWidth, inHeight,
                                                              outFormat, c.width, c.height, input.data(),
                                                              output.data(), batch);
                if (failures) return Fail("convert");
                (libTurn ? a : b) = NowSeconds() - start;
            }
            // Stored as seconds per conversion and turned into milliseconds only when printed.
            lib.push_back(a / batch);
            raw.push_back(b / batch);
            ratio.push_back(a / b);
        }
        FreeColorConvertor(&handle);
        sws_freeContext(context);
        std::printf("%s\"%s\": {\"lib_ms\": %.4f, \"raw_ms\": %.4f, \"ratio\": %.4f}", first ? "" : ", ",
                    c.name, Median(lib) * 1e3, Median(raw) * 1e3, Median(ratio));
        first = false;
    }
    std::printf("}\n");
    return 0;
}

// rss64 lib|raw CLIP [count]: resident memory of idle open H.264 decoders.
int Rss64Command(int argc, char** argv) {
    if (argc < 4) return Fail("arguments");
    const bool lib = std::string(argv[2]) == "lib";
    // The figure is averaged over the decoders after the first, so the count has to be at least 2.
    const int count = argc > 4 ? std::atoi(argv[4]) : 64;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[3], nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0)
        return Fail("avformat_open_input");
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // These parameters, extradata included, belong to the format context, which therefore stays
    // open until the last decoder has been opened.
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);

    // The library's codec code for the clip, from its own reader.
    int32_t codecCode = 0;
    if (lib) {
        void* reader = nullptr;
        if (avpOpen(argv[3], &reader) != 0) return Fail("avpOpen");
        AvpStreamInfo stream{};
        // Filled in before the call so that the library can tell how large the caller's structure
        // is. Only the codec code is kept, copied before the reader's stream information goes out
        // of scope.
        stream.structSize = sizeof stream;
        avpGetStreamInfo(reader, &stream);
        avpClose(reader);
        codecCode = stream.codecCode;
    }

    // Both vectors get their full size at once, so the address of a slot handed to the library
    // does not move. The vector of the side not under test stays all null.
    std::vector<void*> handles(static_cast<size_t>(count), nullptr);
    std::vector<AVCodecContext*> contexts(static_cast<size_t>(count), nullptr);
    auto open = [&](int index) {
        if (lib) {
            void** handle = &handles[static_cast<size_t>(index)];
            // The decoder is created first and given the clip's extradata second; the second call
            // is not made if the first one fails.
            return CreateEX(handle, codecCode) == 0 &&
                   SetExtradataBuffer(handle, parameters->extradata, parameters->extradata_size) == 0;
        }
        AVCodecContext* context = avcodec_alloc_context3(codec);
        // FFmpeg requires zeroed padding after the extradata, since its parsers may read past the
        // end. The block must come from FFmpeg's allocator because avcodec_free_context releases
        // it.
        context->extradata = static_cast<uint8_t*>(
            av_mallocz(static_cast<size_t>(parameters->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, parameters->extradata, static_cast<size_t>(parameters->extradata_size));
        context->extradata_size = parameters->extradata_size;
        contexts[static_cast<size_t>(index)] = context;
        return avcodec_open2(context, codec, nullptr) == 0;
    };
    // One decoder opened and kept before the baseline: FFmpeg's one-time
    // tables belong to neither side.
    if (!open(0)) return Fail("open");
    const long before = ResidentKiB();
    for (int index = 1; index < count; ++index)
        if (!open(index)) return Fail("open");
    const long after = ResidentKiB();
    // The first decoder lies in the baseline, hence the division by count - 1: with 64 decoders
    // and a growth of 126,000 KiB, the result is 126,000 / 63 = 2000 KiB each.
    std::printf("{\"decoders\": %d, \"rss_before_kib\": %ld, \"rss_after_kib\": %ld, "
                "\"per_decoder_kib\": %.1f}\n",
                count, before, after, static_cast<double>(after - before) / (count - 1));
    for (auto& handle : handles) FreeDecoder(&handle);
    // avcodec_free_context accepts a slot that holds null, so this loop needs no test in a library
    // run.
    for (auto& context : contexts) avcodec_free_context(&context);
    avformat_close_input(&format);
    return 0;
}

// many N CLIP ROUNDS [threadsPerDecoder]: N decoders on N threads at once.
int ManyCommand(int argc, char** argv) {
    if (argc < 5) return Fail("arguments");
    const int count = std::atoi(argv[2]);
    const std::string path = argv[3];
    const int rounds = std::atoi(argv[4]);
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(count));
    // One buffer per stream, so no two threads write to the same memory. Each has 3,686,464 bytes,
    // which limits the clip to 1280 x 720 at 4 bytes per pixel. Filling with zeros touches the
    // pages before any timing starts.
    for (auto& buffer : buffers) buffer.assign(1280 * 720 * 4 + 64, 0);

    // Returns the wall time for all streams together, or -1 if any of them failed, and stores the
    // summed frame count either way. Threads are created anew on each call but wait at a common
    // start, so creating them is not timed.
    auto runAll = [&](bool lib, long* frames) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<long> total{0};
        std::atomic<bool> ok{true};
        std::vector<std::thread> threads;
        for (int index = 0; index < count; ++index)
            threads.emplace_back([&, index] {
                // The index is captured by value because the loop changes it while threads are
                // starting. The rest is captured by reference, which holds because the threads are
                // joined before these locals go away.
                DecodeJob job;
                job.path = path;
                job.buffer = buffers[static_cast<size_t>(index)].data();
                // Counted only once the job is set up, so the threads have nothing left to prepare
                // when the start is given.
                ++ready;
                while (!go.load()) std::this_thread::yield();
                const DecodeResult result = lib ? RunLibDecode(job) : RunRawDecode(job);
                if (!result.ok) ok = false;
                total += result.frames;
            });
        while (ready.load() < count) std::this_thread::yield();
        // The clock is read before the flag is set; the other way round, threads could already be
        // decoding before the measurement began.
        const double start = NowSeconds();
        go = true;
        // The time runs until the slowest stream has finished. After the joins no thread can
        // change the frame total or the success flag any more.
        for (auto& thread : threads) thread.join();
        const double seconds = NowSeconds() - start;
        *frames = total.load();
        return ok.load() ? seconds : -1.0;
    };
    long frames = 0;
    // One untimed pass for each side. Its outcome is not looked at here; a failure that persists
    // is caught in the first round.
    runAll(true, &frames);
    runAll(false, &frames);
    std::vector<double> lib, raw, ratio;
    for (int round = 0; round < rounds; ++round) {
        long libFrames = 0, rawFrames = 0;
        double a, b;
        if (round % 2) {
            b = runAll(false, &rawFrames);
            a = runAll(true, &libFrames);
        } else {
            a = runAll(true, &libFrames);
            b = runAll(false, &rawFrames);
        }
        if (a < 0 || b < 0 || libFrames != rawFrames) return Fail("many-streams decode");
        lib.push_back(libFrames / a);
        raw.push_back(rawFrames / b);
        // A ratio of throughputs, so above 1 means the library was faster, the reverse of the
        // decode command. With 1200 frames in 2.0 s against 2.5 s it is 600 / 480 = 1.25.
        ratio.push_back((libFrames / a) / (rawFrames / b));
        frames = libFrames;
    }
    std::printf("{\"streams\": %d, \"frames\": %ld, \"lib_fps\": %.1f, \"raw_fps\": %.1f, "
                "\"fps_ratio\": %.4f}\n",
                count, frames, Median(lib), Median(raw), Median(ratio));
    return 0;
}

// Decodes every packet of an open reader into the decoder, delivering each
// frame; returns the frames delivered or -1.
long DecodeReaderInto(void* reader, void** decoder, uint8_t* buffer, bool drain) {
    long frames = 0;
    const uint8_t* data;
    int32_t size;
    double timeMs;
    // Takes out the frames that are ready now. Any nonzero result from ReceiveFrame ends the loop
    // normally; only a failed delivery makes it return false.
    auto receive = [&] {
        while (ReceiveFrame(decoder) == 0) {
            if (FillOutBuffer(decoder, buffer) != 0) return false;
            ++frames;
        }
        return true;
    };
    // Any nonzero result ends the reading, so the end of the clip and a read error look the same
    // here. Callers notice trouble through the number of frames.
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == 0) {
        int32_t sent;
        // When the decoder answers that it cannot take more input yet, its frames are taken out
        // and the same packet is sent again. Moving on to the next packet would lose this one.
        while ((sent = SendPacket(decoder, data, size)) == FB_DECODE_AGAIN)
            if (!receive()) return -1;
        if (sent != 0 || !receive()) return -1;
    }
    // A decoder can hold frames back, for instance to reorder them, and releases the last ones
    // only after the end of the stream is signalled. A decoder used again afterwards has to be
    // flushed first, as the soak-frames command does.
    if (drain && (SendEndOfStream(decoder) != 0 || !receive())) return -1;
    return frames;
}

// soak-open ITERATIONS CLIP: open, decode, convert and close, over and over.
int SoakOpenCommand(int argc, char** argv) {
    if (argc < 4) return Fail("arguments");
    const long iterations = std::atol(argv[2]);
    const std::vector<uint8_t> block = ReadWholeFile(argv[3]);
    std::vector<uint8_t> buffer(640 * 480 * 4 + 64), converted(640 * 480 * 4 + 64);
    // A 320 x 240 YUV420P image of 115,200 bytes, each set to 128, which is a plain mid grey.
    std::vector<uint8_t> image(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 320, 240, 1)), 128);
    // A tenth of the run, but at least 1: with 5 iterations the division gives 0, a value that
    // iteration + 1 never equals, and the starting memory would stay unset.
    const long warmup = std::max(1L, iterations / 10);
    long start = 0, middle = 0, frames = 0;
    const double began = NowSeconds();
    for (long iteration = 0; iteration < iterations; ++iteration) {
        void* reader = nullptr;
        if (avpOpenMemory(block.data(), static_cast<int32_t>(block.size()), &reader) != 0)
            return Fail("avpOpenMemory");
        AvpStreamInfo stream{};
        stream.structSize = sizeof stream;
        avpGetStreamInfo(reader, &stream);
        const uint8_t* extradata;
        int32_t extradataSize;
        // The extradata is obtained from the reader, which stays open until the decoder has been
        // given it and the clip has been decoded.
        avpGetExtradata(reader, &extradata, &extradataSize);
        void* decoder = nullptr;
        void* converter = nullptr;
        if (CreateEX(&decoder, stream.codecCode) != 0 ||
            SetExtradataBuffer(&decoder, extradata, extradataSize) != 0)
            return Fail("decoder open");
        const long decoded = DecodeReaderInto(reader, &decoder, buffer.data(), true);
        // Zero frames counts as a failure too, so a run that decodes nothing cannot pass as a
        // soak.
        if (decoded <= 0) return Fail("soak decode");
        frames += decoded;
        if (CreateColorConvertor(&converter, AV_PIX_FMT_YUV420P, 320, 240, FB_PIXEL_CODE_RGBA, 320,
                                 240, SWS_FAST_BILINEAR) != 0 ||
            Convert(&converter, image.data(), 0, converted.data()) != 0)
            return Fail("convert");
        // The converter, the decoder and the reader of this iteration are released before memory
        // is sampled, so what remains from one iteration to the next shows up as growth.
        FreeColorConvertor(&converter);
        FreeDecoder(&decoder);
        avpClose(reader);
        // With 1000 iterations the warm-up is 100, so the samples are taken after iterations 100,
        // 550 and 1000.
        if (iteration + 1 == warmup) start = ResidentKiB();
        if (iteration + 1 == warmup + (iterations - warmup) / 2) middle = ResidentKiB();
    }
    const long end = ResidentKiB();
    // Growth is relative to the sample after warm-up: 20,000 KiB rising to 20,100 is 0.5 percent.
    // The middle value helps to tell steady growth from a single early step.
    std::printf("{\"iterations\": %ld, \"frames\": %ld, \"seconds\": %.1f, \"rss_start_kib\": %ld, "
                "\"rss_middle_kib\": %ld, \"rss_end_kib\": %ld, \"growth_pct\": %.3f}\n",
                iterations, frames, NowSeconds() - began, start, middle, end,
                100.0 * static_cast<double>(end - start) / static_cast<double>(start));
    return 0;
}

// soak-frames FRAMES CLIP: one reader and decoder, the clip decoded and
// delivered over and over (seek to 0 and flush at its end).
int SoakFramesCommand(int argc, char** argv) {
    if (argc < 4) return Fail("arguments");
    const long target = std::atol(argv[2]);
    const std::vector<uint8_t> block = ReadWholeFile(argv[3]);
    // Enough for the 320 x 240 BGR24 output set below, which takes 230,400 bytes, whatever the
    // size of the clip.
    std::vector<uint8_t> buffer(320 * 240 * 4 + 64);
    void* reader = nullptr;
    if (avpOpenMemory(block.data(), static_cast<int32_t>(block.size()), &reader) != 0)
        return Fail("avpOpenMemory");
    AvpStreamInfo stream{};
    stream.structSize = sizeof stream;
    avpGetStreamInfo(reader, &stream);
    const uint8_t* extradata;
    int32_t extradataSize;
    avpGetExtradata(reader, &extradata, &extradataSize);
    void* decoder = nullptr;
    if (CreateEX(&decoder, stream.codecCode) != 0 ||
        SetExtradataBuffer(&decoder, extradata, extradataSize) != 0 ||
        SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 320, 240) != 0)
        return Fail("decoder open");
    const long warmup = std::max(1L, target / 10);
    long frames = 0, start = 0, middle = 0;
    const double began = NowSeconds();
    // The target is tested between passes only, so the run ends on a whole clip: a 300-frame clip
    // and a target of 1000 give 1200 frames.
    while (frames < target) {
        const long decoded = DecodeReaderInto(reader, &decoder, buffer.data(), true);
        if (decoded <= 0) return Fail("soak decode");
        // Frames advance by a whole clip at a time, so the samples are taken when a threshold is
        // crossed, not met exactly. With a target of 1000 and 300 frames per pass, the start
        // threshold of 100 falls in the first pass and the middle one of 550 in the second.
        const long before = frames;
        frames += decoded;
        if (before < warmup && frames >= warmup) start = ResidentKiB();
        const long half = warmup + (target - warmup) / 2;
        if (before < half && frames >= half) middle = ResidentKiB();
        // The pass ended with an end-of-stream signal, so the decoder is flushed before it gets
        // packets again, and the reader goes back to the beginning. Without the seek the next pass
        // would read nothing and fail.
        if (FlushDecoder(&decoder) != 0 || avpSeekNearestKeyframe(reader, 0) != 0)
            return Fail("rewind");
    }
    // Sampled before the decoder and reader are freed, since they were open for the earlier
    // samples too.
    const long end = ResidentKiB();
    FreeDecoder(&decoder);
    avpClose(reader);
    std::printf("{\"frames\": %ld, \"seconds\": %.1f, \"rss_start_kib\": %ld, \"rss_middle_kib\": %ld, "
                "\"rss_end_kib\": %ld, \"growth_pct\": %.3f}\n",
                frames, NowSeconds() - began, start, middle, end,
                100.0 * static_cast<double>(end - start) / static_cast<double>(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Called once, ahead of the command dispatch, so that each command finds the library
    // initialised.
    avpInitialize();
    // Without arguments the command is an empty string, which matches none of the names and ends
    // at the usage text.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "decode") return DecodeCommand(argc, argv);
    if (command == "once") return OnceCommand(argc, argv);
    if (command == "threaded") return ThreadedCommand(argc, argv);
    if (command == "delivery") return DeliveryCommand(argc, argv);
    if (command == "convert-threads") return ConvertThreadsCommand(argc, argv);
    if (command == "reader") return ReaderCommand(argc, argv);
    if (command == "seek") return SeekCommand(argc, argv);
    if (command == "convert") return ConvertCommand(argc, argv);
    if (command == "rss64") return Rss64Command(argc, argv);
    if (command == "many") return ManyCommand(argc, argv);
    if (command == "soak-open") return SoakOpenCommand(argc, argv);
    if (command == "soak-frames") return SoakFramesCommand(argc, argv);
    std::fprintf(stderr,
                 "usage: fb_bench decode|once|threaded|reader|seek|convert|convert-threads|rss64|many|soak-open|soak-frames ...\n");
    // Status 2 sets a wrong command line apart from a benchmark that started and failed, which
    // returns 1.
    return 2;
}
