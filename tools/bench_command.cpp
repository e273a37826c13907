// framebridge bench: frames per second for reading, decoding, and decoding
// with delivery as BGR24, on one core.
#include <cstdio>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "common.h"

namespace {

// RunBench passes this text to printf as the format, which fills its single %d with kLivePackets.
// Any further percent sign written here has to be doubled.
const char kHelp[] =
    "usage: framebridge bench [FILE|URL] [--seconds S] [--frames N] [--cuda DEVICE]\n"
    "                         [--max-pixels N] [--options \"k=v;...\"] [--timeout MS]\n"
    "\n"
    "Measures frames per second on one core for: reading the packets only;\n"
    "decoding only (packets held in memory); decoding plus delivery as BGR24\n"
    "at the decoded size. Each measurement repeats the whole file until S\n"
    "seconds have passed (default 1). With --cuda DEVICE the decoding passes\n"
    "decode on that CUDA device and deliver through its GPU scaling.\n"
    "  --seconds S     the least time each measurement takes (1 to 3600; not a\n"
    "                  limit on the run, unlike info's and decode's --seconds)\n"
    "  --frames N      measure on the first N video packets instead of the\n"
    "                  whole file; on a live source (one that cannot seek) the\n"
    "                  default is the first %d, and its reading pass measures\n"
    "                  the source's own pace\n" MAX_PIXELS_HELP OPEN_OPTIONS_HELP
    "Ctrl-C prints the measurements finished so far and exits with 130.\n";

// The packets bench takes from a live source without --frames.
constexpr int32_t kLivePackets = 100;

// One decoding thread is not enough: the process could still migrate
// between cores, so it is tied to the one it runs on.
void StayOnOneCore() {
#if defined(__linux__)
    const int cpu = sched_getcpu();
    // A negative answer means the core is unknown; the bench then runs without being tied.
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // The 0 names the calling thread. Threads started later inherit its mask, which is why
    // RunBench calls this before it opens a source or a decoder.
    sched_setaffinity(0, sizeof set, &set);
#endif
}

// Owns its bytes, so the decoding passes can replay the stream without a reader, and reading costs
// stay out of their figures.
struct Packet {
    std::vector<uint8_t> bytes;
};

// Decodes all packets once; returns frames, or -1 after reporting a failure.
int64_t DecodePass(Source& source, const std::vector<Packet>& packets, bool deliver,
                   int32_t cudaDevice) {
    // A new decoder for each pass, so nothing carries over from the pass before. Opening it falls
    // inside the time RunBench measures.
    Decoder decoder;
    // The 1 is the thread count. OpenDecoder applies it to a CPU decoder and leaves a CUDA decoder
    // its own threads.
    if (!OpenDecoder(source, decoder, 1, cudaDevice)) return -1;
    // Lives outside the callback, so frames of equal size reuse one allocation and the measurement
    // isn't burdened with a new one per frame.
    std::vector<uint8_t> buffer;
    int32_t failure = 0;
    if (deliver) SetOutFrameFormat(&decoder.handle, 0, FB_PIXEL_CODE_BGR24, 0, 0);
    // Runs once per decoded frame. Returning false ends the decoding loop, and `failure` carries
    // the reason out to the check after it.
    auto onFrame = [&] {
        if (!deliver) return true;
        const int32_t size = GetOutBufferSize(&decoder.handle);
        if (size <= 0) {
            failure = FB_OUTPUT_NO_FRAME;
            return false;
        }
        buffer.resize(static_cast<size_t>(size));
        failure = FillOutBufferChecked(&decoder.handle, buffer.data(),
                                       static_cast<int64_t>(buffer.size()));
        return failure == FB_OUTPUT_OK;
    };
    LoopStats stats;
    // A rejected packet doesn't end this loop; it breaks when onFrame returns false. Stop isn't
    // consulted here, so Ctrl-C takes effect once the pass is over.
    for (const Packet& packet : packets)
        if (!SendAndReceive(decoder, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size()),
                            stats, onFrame))
            break;
    // Frames the decoder still holds would be missing from the count without the drain. After a
    // stop it is skipped, as another onFrame call could overwrite `failure`.
    if (!stats.stopped) Drain(decoder, stats, onFrame);
    if (failure != FB_OUTPUT_OK) {
        ReportFailure(source.path, "cannot deliver a frame as BGR24", FB_FAMILY_OUTPUT, failure);
        return -1;
    }
    return stats.frames;
}

}  // namespace

// Parses the options, loads the packets into memory, proves with one untimed pass that they
// decode, then times reading, decoding, and decoding with delivery. Each result is flushed as soon
// as it is known, so an interrupt keeps the finished ones.
int RunBench(const std::vector<std::string>& args) {
    Source source;
    RunLimits limits;
    int status = kExitOk;
    std::string path, value;
    double minSeconds = 1.0;
    int32_t cudaDevice = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsHelp(arg)) {
            std::printf(kHelp, kLivePackets);
            return kExitOk;
        } else if (arg == "--seconds") {
            int32_t seconds = 0;
            // TakeValue has to come first, as it fills `value` and moves `i` on to it.
            // ParsePositive takes whole numbers, so 0.5 is refused.
            if (!TakeValue(args, i, value) || !ParsePositive(value, seconds) || seconds > 3600)
                return ReportUsage("bench", "--seconds needs a number from 1 to 3600");
            minSeconds = seconds;
        } else if (arg == "--cuda") {
            if (!TakeValue(args, i, value) || !ParseDeviceIndex(value, cudaDevice))
                return ReportUsage("bench", "--cuda needs a device index (0, 1, ...)");
        } else if (TakeOpenOption("bench", args, i, source, status) ||
                   TakeLimitOption("bench", args, i, limits, false, status)) {
            // Both helpers return true once they recognise the option, even when its value is bad;
            // `status` tells the two cases apart.
            if (status != kExitOk) return status;
        } else if (const int bad = TakeOperand("bench", arg, path)) {
            return bad;
        }
    }
    StayOnOneCore();

    if (!OpenSource(path, source)) return kExitFailure;
    // A live source may have no end, and the loop below would then keep filling memory. A limit of
    // 0 frames means no limit.
    if (source.IsLive() && limits.frames == 0) limits.frames = kLivePackets;
    // The packets, once, for the decoding passes.
    std::vector<Packet> packets;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    double timeMs = 0;
    // The count is tested before the read, so no packet beyond the limit is taken from the source.
    // A read that fails ends the loop and keeps what was gathered.
    while ((limits.frames == 0 || static_cast<int64_t>(packets.size()) < limits.frames) &&
           !Stop::Requested() &&
           avpReadNextVideoFrame(source.reader.handle, &data, &size, &timeMs) == FB_READER_OK)
        packets.push_back(Packet{std::vector<uint8_t>(data, data + size)});
    std::printf("file:              %s\n", Masked(source.path).c_str());
    if (Stop::Interrupted()) {
        std::printf("packets read:      %zu (nothing measured)\n", packets.size());
        std::fflush(stdout);
        return ReportInterrupted(source.path);
    }
    if (packets.empty()) return ReportProblem(source.path, "no video packet could be read");

    // A file that does not decode fails before anything is timed.
    const int64_t framesPerPass = DecodePass(source, packets, true, cudaDevice);
    // DecodePass has already printed the reason.
    if (framesPerPass < 0) return kExitFailure;
    if (framesPerPass == 0) return ReportProblem(source.path, "no frame could be decoded");

    std::printf("stream:            %s, %zu packets, %lld frames\n",
                CodecName(source.info.codecId).c_str(), packets.size(),
                static_cast<long long>(framesPerPass));
    std::printf("frames per second on one core:\n");
    std::fflush(stdout);

    // Reading: a fresh reader each pass, so every pass reads the same
    // packets from the start.
    int64_t readPackets = 0;
    double start = NowSeconds(), elapsed = 0;
    do {
        Reader reader;
        int32_t result = OpenReader(source, reader);
        if (result != FB_READER_OK)
            return ReportFailure(source.path, "cannot open again", FB_FAMILY_READER, result);
        // Counts up to the number of packets held in memory, so with --frames the reading pass
        // covers as many packets as the decoding passes.
        int64_t passPackets = 0;
        while (passPackets < static_cast<int64_t>(packets.size()) && !Stop::Requested() &&
               avpReadNextVideoFrame(reader.handle, &data, &size, &timeMs) == FB_READER_OK)
            ++passPackets;
        readPackets += passPackets;
        elapsed = NowSeconds() - start;
    } while (elapsed < minSeconds && !Stop::Interrupted());
    if (Stop::Interrupted()) return ReportInterrupted(source.path);
    // 300 packets read in 4 passes over 1.2 s give 1200 / 1.2 = 1000.0.
    std::printf("  reading only:    %12.1f\n", static_cast<double>(readPackets) / elapsed);
    std::fflush(stdout);

    // These are printf formats, indexed by `deliver`: 0 decodes only, 1 also converts to BGR24.
    const char* const labels[2] = {"  decoding only:   %12.1f\n", "  decoding+BGR24:  %12.1f\n"};
    for (int deliver = 0; deliver < 2; ++deliver) {
        int64_t frames = 0;
        start = NowSeconds();
        do {
            const int64_t pass = DecodePass(source, packets, deliver == 1, cudaDevice);
            if (pass < 0) return kExitFailure;
            frames += pass;
            // Time is checked between whole passes. With passes of 0.4 s and a minimum of 1 s,
            // three passes run and their frames are divided by 1.2 s, not by 1.
            elapsed = NowSeconds() - start;
        } while (elapsed < minSeconds && !Stop::Interrupted());
        // An interrupted measurement is dropped rather than printed from a shortened run.
        if (Stop::Interrupted()) return ReportInterrupted(source.path);
        std::printf(labels[deliver], static_cast<double>(frames) / elapsed);
        std::fflush(stdout);
    }
    return kExitOk;
}
