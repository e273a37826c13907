// framebridge watch: a live source's health, once a second, reconnecting
// when it drops.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common.h"

namespace {

const char kHelp[] =
    "usage: framebridge watch URL [--seconds S] [--options \"k=v;...\"] [--timeout MS]\n"
    "                             [--max-pixels N]\n"
    "\n"
    "Reads a live source's video packets (without decoding them) and prints,\n"
    "once a second: frames per second, bit rate, gaps in the timestamps (a\n"
    "step above 1.5 frame intervals, or backwards) with the frames they miss,\n"
    "late packets (arriving more than %d ms behind the stream's clock, against\n"
    "the session's most punctual packet), damaged packets, the last keyframe\n"
    "interval and the reconnects. When the source drops (end of stream, read\n"
    "error, or a read that takes the whole --timeout) it closes the reader and\n"
    "opens again after 0.5 s, doubling the wait after each failed open up to\n"
    "8 s. A first open that fails, and a reopen refused as unauthorized, for an\n"
    "unknown option or a bad argument, end the watch with 1. A summary follows\n"
    "at the end: after S seconds, or at Ctrl-C (exit status 130).\n"
    "  --seconds S     watch for S seconds (decimals allowed; default: until Ctrl-C)\n"
    "  --options \"k=v;...\"  options for the open (avpOpenWithOptions), such as\n"
    "                  rtsp_transport=tcp;start_at_keyframe=1\n"
    "  --timeout MS    the longest the open and each read may take, in\n"
    "                  milliseconds (default 5000)\n"
    "  --max-pixels N  refuse pictures of more than N pixels while opening\n";

constexpr int32_t kDefaultTimeoutMs = 5000;
constexpr double kLateMs = 250;
constexpr double kFirstBackoff = 0.5, kLastBackoff = 8;

// Counts over a second, and over the whole watch.
struct Counts {
    int64_t frames = 0, bytes = 0, keyframes = 0, gaps = 0, missing = 0, late = 0, damaged = 0;
    void Add(const Counts& other) {
        frames += other.frames;
        bytes += other.bytes;
        keyframes += other.keyframes;
        gaps += other.gaps;
        missing += other.missing;
        late += other.late;
        damaged += other.damaged;
    }
};

// Timing within one connection: every reopen starts a new clock.
struct Session {
    double frameMs = 0;  // the expected step between packets; 0 until known
    double previousMs = NAN;
    double firstMs = NAN, firstArrival = 0, bestLagMs = INFINITY;
    int64_t sinceKeyframe = -1;  // packets since the last keyframe; -1 before the first
    double keyframeMs = NAN;
};

struct Watch {
    Counts second, total;
    int64_t reconnects = 0, drops = 0;
    int32_t lastDrop = 0;
    int64_t keyInterval = 0;  // packets from one keyframe to the next, last seen
    double keyIntervalMs = NAN;
    double outage = 0, longestOutage = 0;
};

// "12.3 s" from the watch's start.
void PrintSecond(const Watch& watch, double elapsed, double span) {
    const Counts& c = watch.second;
    std::printf(
        "%7.1f s  %5.1f fps  %7.0f kbit/s  gaps %lld  missing %lld  late %lld  damaged %lld  ",
        elapsed, c.frames / span, c.bytes * 8 / span / 1000, static_cast<long long>(c.gaps),
        static_cast<long long>(c.missing), static_cast<long long>(c.late),
        static_cast<long long>(c.damaged));
    if (watch.keyInterval > 0 && HasTime(watch.keyIntervalMs))
        std::printf("keyframe every %lld (%.2f s)  ", static_cast<long long>(watch.keyInterval),
                    watch.keyIntervalMs / 1000);
    else if (watch.keyInterval > 0)
        std::printf("keyframe every %lld  ", static_cast<long long>(watch.keyInterval));
    else
        std::printf("keyframe every ?  ");
    std::printf("reconnects %lld\n", static_cast<long long>(watch.reconnects));
    std::fflush(stdout);
}

void NotePacket(const AvpPacket& packet, double arrival, Session& session, Watch& watch) {
    Counts& c = watch.second;
    // RTSP gives presentation times only.
    const double timeMs = HasTime(packet.dtsMs) ? packet.dtsMs : packet.ptsMs;
    ++c.frames;
    c.bytes += packet.size;
    if (packet.isCorrupt) ++c.damaged;
    if (packet.isKeyframe) {
        ++c.keyframes;
        if (session.sinceKeyframe >= 0) {
            watch.keyInterval = session.sinceKeyframe + 1;
            watch.keyIntervalMs =
                HasTime(timeMs) && HasTime(session.keyframeMs) ? timeMs - session.keyframeMs : NAN;
        }
        session.sinceKeyframe = 0;
        session.keyframeMs = timeMs;
    } else if (session.sinceKeyframe >= 0) {
        ++session.sinceKeyframe;
    }
    if (!HasTime(timeMs)) return;
    if (HasTime(session.previousMs) && session.frameMs > 0) {
        const double step = timeMs - session.previousMs;
        if (step <= 0) {
            ++c.gaps;
        } else if (step > 1.5 * session.frameMs) {
            ++c.gaps;
            c.missing += std::max<int64_t>(0, std::llround(step / session.frameMs) - 1);
        }
    }
    session.previousMs = timeMs;
    // How far the packet arrived behind its time, against the most punctual
    // packet of this connection.
    if (!HasTime(session.firstMs)) {
        session.firstMs = timeMs;
        session.firstArrival = arrival;
    }
    const double lagMs = (arrival - session.firstArrival) * 1000 - (timeMs - session.firstMs);
    session.bestLagMs = std::min(session.bestLagMs, lagMs);
    if (lagMs - session.bestLagMs > kLateMs) ++c.late;
}

// Failures a reopen cannot mend.
bool IsPermanent(int32_t result) {
    return result == FB_READER_UNAUTHORIZED || result == FB_READER_UNKNOWN_OPTION ||
           result == FB_READER_CANNOT_OPEN || result == FB_READER_NO_MEMORY ||
           result == FB_READER_NOT_A_FILE;
}

void PrintSummary(const std::string& path, const Watch& watch, double elapsed) {
    const Counts& t = watch.total;
    std::printf("summary of %s:\n", Masked(path).c_str());
    std::printf("  watched:     %.1f s\n", elapsed);
    std::printf("  frames:      %lld (%.1f per second)\n", static_cast<long long>(t.frames),
                elapsed > 0 ? t.frames / elapsed : 0.0);
    std::printf("  bit rate:    %.0f kbit/s\n", elapsed > 0 ? t.bytes * 8 / elapsed / 1000 : 0.0);
    std::printf("  keyframes:   %lld", static_cast<long long>(t.keyframes));
    if (watch.keyInterval > 0)
        std::printf(", the last interval %lld frames", static_cast<long long>(watch.keyInterval));
    std::printf("\n");
    std::printf("  gaps:        %lld (%lld frames missing)\n", static_cast<long long>(t.gaps),
                static_cast<long long>(t.missing));
    std::printf("  late:        %lld\n", static_cast<long long>(t.late));
    std::printf("  damaged:     %lld\n", static_cast<long long>(t.damaged));
    std::printf("  drops:       %lld", static_cast<long long>(watch.drops));
    if (watch.drops > 0)
        std::printf(" (the last: result %d, %s)", watch.lastDrop,
                    DescribeResult(FB_FAMILY_READER, watch.lastDrop));
    std::printf("\n");
    std::printf("  reconnects:  %lld (%.1f s without a connection, the longest %.1f s)\n",
                static_cast<long long>(watch.reconnects), watch.outage, watch.longestOutage);
    std::fflush(stdout);
}

}  // namespace

int RunWatch(const std::vector<std::string>& args) {
    Source source;
    source.timeoutMs = kDefaultTimeoutMs;
    RunLimits limits;
    int status = kExitOk;
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        if (IsHelp(args[i])) {
            std::printf(kHelp, static_cast<int>(kLateMs));
            return kExitOk;
        }
        if (TakeOpenOption("watch", args, i, source, status) ||
            TakeLimitOption("watch", args, i, limits, true, status)) {
            if (status != kExitOk) return status;
            continue;
        }
        if (const int bad = TakeOperand("watch", args[i], path, "URL")) return bad;
    }
    if (limits.frames > 0) return ReportUsage("watch", "unknown option --frames");
    if (path.empty()) return ReportUsage("watch", "a URL (or file) to watch is required");

    Stop::SetRunLimit(limits.seconds);
    const double start = NowSeconds();
    if (!OpenSource(path, source)) return Stop::Interrupted() ? kExitInterrupted : kExitFailure;
    std::printf("watching %s: %s %dx%d, %s\n", Masked(source.path).c_str(),
                CodecName(source.info.codecId).c_str(), source.stream.width, source.stream.height,
                source.IsLive() ? "live" : "seekable (a file: it ends at its end)");
    std::fflush(stdout);

    Watch watch;
    double nextLine = start + 1, lastLine = start;
    double backoff = kFirstBackoff;
    int32_t failure = 0;
    bool ended = false;
    while (!Stop::Requested() && !ended && failure == 0) {
        Session session;
        if (source.stream.frameRateNum > 0 && source.stream.frameRateDen > 0)
            session.frameMs = 1000.0 * source.stream.frameRateDen / source.stream.frameRateNum;
        AvpPacket packet = BlankPacket();
        int32_t result;
        int64_t sessionFrames = 0;
        while ((result = avpReadNextVideoPacket(source.reader.handle, &packet)) == FB_READER_OK) {
            const double now = NowSeconds();
            NotePacket(packet, now, session, watch);
            ++sessionFrames;
            if (now >= nextLine) {
                PrintSecond(watch, now - start, now - lastLine);
                watch.total.Add(watch.second);
                watch.second = Counts{};
                lastLine = now;
                nextLine = std::max(nextLine + 1, now + 0.5);
            }
            if (Stop::Requested()) break;
        }
        if (Stop::Requested()) break;
        if (result == FB_READER_READ_FAILED && !source.IsLive()) {
            ended = true;
            break;
        }
        // The source dropped: close, then reopen with a growing wait.
        ++watch.drops;
        watch.lastDrop = result;
        ReportFailure(source.path, "the source dropped", FB_FAMILY_READER, result);
        source.reader.Close();
        if (sessionFrames > 0) backoff = kFirstBackoff;
        const double lost = NowSeconds();
        for (;;) {
            std::fprintf(stderr, "framebridge: %s: reconnecting in %.1f s\n",
                         Masked(source.path).c_str(), backoff);
            Stop::Sleep(backoff);
            if (Stop::Requested()) break;
            const int32_t opened = OpenReader(source, source.reader);
            if (opened == FB_READER_OK) break;
            ReportFailure(source.path, "cannot reopen", FB_FAMILY_READER, opened);
            if (IsPermanent(opened)) {
                failure = opened;
                break;
            }
            backoff = std::min(kLastBackoff, backoff * 2);
        }
        const double outage = NowSeconds() - lost;
        watch.outage += outage;
        watch.longestOutage = std::max(watch.longestOutage, outage);
        if (source.reader.handle) {
            ++watch.reconnects;
            source.stream.structSize = sizeof source.stream;
            avpGetStreamInfo(source.reader.handle, &source.stream);
        }
    }
    const double elapsed = NowSeconds() - start;
    if (watch.second.frames > 0 || watch.total.frames == 0) {
        if (watch.second.frames > 0 && elapsed > lastLine - start + 0.05)
            PrintSecond(watch, elapsed, elapsed - (lastLine - start));
        watch.total.Add(watch.second);
    }
    PrintSummary(source.path, watch, elapsed);
    if (Stop::Interrupted()) return ReportInterrupted(source.path);
    if (failure != 0) return kExitFailure;
    if (watch.total.frames == 0) return ReportProblem(source.path, "no video packet arrived");
    return kExitOk;
}
