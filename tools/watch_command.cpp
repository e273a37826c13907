// framebridge watch: a live source's health, once a second, decoded through
// a reconnecting video handle and read from its statistics.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.h"

namespace {

// Pulls pictures from a reconnecting video handle on the calling thread while a second thread
// prints one status line a second, so lines keep coming when no picture does. Losses, lateness,
// damage, size and reconnects come from the handle's statistics; gaps and keyframe intervals are
// worked out from each delivered picture and passed to the printing thread under a lock. The
// printing thread reads the handle, so it is joined before the handle is detached and closed. The
// last result of the loop then decides the summary's ending and the exit code.
const char kHelp[] =
    "usage: framebridge watch URL [--seconds S] [--options \"k=v;...\"] [--timeout MS]\n"
    "                             [--max-pixels N]\n"
    "\n"
    "Decodes a live source through a reconnecting video handle (reconnect=1)\n"
    "and prints, once a second and also while nothing comes: pictures per\n"
    "second, bit rate, RTP packets lost, gaps in the pictures' times (a step\n"
    "above 1.5 frame intervals) with the frames they miss, late pictures (more\n"
    "than 250 ms behind the stream's clock, against the connection's most\n"
    "punctual one), damaged pictures, the picture size (\"size changed\" in the\n"
    "second it did), the last keyframe interval and the reconnects. When the\n"
    "source drops (end of stream, read error, or a read that takes the whole\n"
    "--timeout) the library opens it again, waiting 0.25 s at first and twice\n"
    "as long after each failed try, up to 4 s. A first open that fails, and a\n"
    "reopen refused as not found, unauthorized or for an unknown option, end\n"
    "the watch with 1. FFmpeg's own lines go to the standard error stream,\n"
    "each after \"ffmpeg: \". A summary follows at the end: after S seconds, or\n"
    "at Ctrl-C (exit status 130).\n"
    "  --seconds S     watch for S seconds (decimals allowed; default: until Ctrl-C)\n"
    "  --options \"k=v;...\"  options for the open (fbVideoOpen), such as\n"
    "                  rtsp_transport=tcp\n"
    "  --timeout MS    the longest the open and each read may take, in\n"
    "                  milliseconds (default 5000)\n"
    "  --max-pixels N  refuse pictures of more than N pixels\n";

constexpr int32_t kDefaultTimeoutMs = 5000;

std::mutex g_output;  // one line at a time on either stream

// FFmpeg's levels rise with verbosity: 24 (warning) still passes, 32 (info) does not. The lock
// keeps these lines out of the middle of a status line, which is built from several printf calls.
void LogLine(int32_t level, const char* line, void*) {
    if (level > 24) return;  // errors and warnings
    std::lock_guard<std::mutex> guard(g_output);
    std::fprintf(stderr, "ffmpeg: %s\n", line);
    std::fflush(stderr);
}

// What the delivering loop sees that the statistics do not say: gaps in the
// pictures' times and the keyframe interval, in pictures.
struct Pictures {
    // Guards the fields below, which NotePicture writes on the delivering thread and the printing
    // thread reads.
    std::mutex lock;
    // gaps counts the steps that were too long, missing the frames estimated to be lost in them;
    // all four are totals for the whole watch.
    int64_t frames = 0, keyframes = 0, gaps = 0, missing = 0;
    int64_t keyInterval = 0;  // pictures from one keyframe to the next, last seen
    // NAN when either of the two keyframes had no time; the interval in pictures is then printed
    // alone.
    double keyIntervalS = NAN;
};

// The delivering loop's own memory from one picture to the next. The printing thread never sees
// it.
struct Session {
    double frameS = 0;  // the expected step between pictures; 0 until known
    // Time of the last picture that had one; NAN switches off the gap test for the next picture.
    double previousS = NAN;
    int64_t sinceKeyframe = -1;  // pictures since the last keyframe; -1 before the first
    double keyframeS = NAN;
};

// Updates the counters for one delivered picture. The reset after a reconnect has to come before
// the keyframe and gap tests, and previousS is replaced only after the step from it has been
// measured.
void NotePicture(const FbFrameInfo& info, double seconds, Session& session, Pictures& pictures) {
    std::lock_guard<std::mutex> guard(pictures.lock);
    ++pictures.frames;
    if (info.reconnected) {
        // A new session: its first picture continues the clock, but says
        // nothing of a gap or of the keyframe interval.
        session.previousS = NAN;
        // With -1 the next keyframe only starts a new count and reports no interval across the
        // break.
        session.sinceKeyframe = -1;
    }
    if (info.isKeyframe) {
        ++pictures.keyframes;
        if (session.sinceKeyframe >= 0) {
            // sinceKeyframe counts the pictures after the last keyframe, so the new keyframe is
            // added: with 49 pictures in between the interval is 50.
            pictures.keyInterval = session.sinceKeyframe + 1;
            pictures.keyIntervalS =
                HasTime(seconds) && HasTime(session.keyframeS) ? seconds - session.keyframeS : NAN;
        }
        session.sinceKeyframe = 0;
        session.keyframeS = seconds;
    } else if (session.sinceKeyframe >= 0) {
        ++session.sinceKeyframe;
    }
    // An untimed picture still counts as a frame and towards the keyframe interval, but takes no
    // part in the gap test.
    if (!HasTime(seconds)) return;
    if (HasTime(session.previousS) && session.frameS > 0) {
        const double step = seconds - session.previousS;
        // At 25 frames a second frameS is 0.04, so a step above 0.06 s is a gap. A step of 0.12 s
        // is three intervals, which means two missing frames. A step backwards is never a gap.
        if (step > 1.5 * session.frameS) {
            ++pictures.gaps;
            pictures.missing += std::max<int64_t>(0, std::llround(step / session.frameS) - 1);
        }
    }
    session.previousS = seconds;
}

// Returns all zeros when the statistics cannot be read, whatever the call may have filled in
// before failing.
AvpLiveStats StatsOf(void* video) {
    AvpLiveStats stats{};
    stats.structSize = sizeof stats;
    if (fbVideoGetLiveStats(video, &stats) != FB_VIDEO_OK) stats = AvpLiveStats{};
    return stats;
}

// Prints one line a second from the statistics until told to stop.
class SecondLines {
public:
    SecondLines(void* video, Pictures& pictures, double start)
        : video_(video), pictures_(pictures), start_(start), first_(StatsOf(video)) {
        // The first counts are taken before any picture is delivered, so the
        // first line sees what the first second changed.
        thread_ = std::thread([this] { Run(); });
    }
    // Stops and joins the thread, which uses this object, the handle and the Pictures; all three
    // must outlive it.
    ~SecondLines() {
        {
            // Setting the flag under the lock keeps it from falling between the thread's check and
            // its wait, where the wake-up would be lost and the join held up until the next line
            // was due.
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // The thread holds a pointer to this object, so it must stay where it is.
    SecondLines(const SecondLines&) = delete;
    SecondLines& operator=(const SecondLines&) = delete;

private:
    void Run() {
        AvpLiveStats last = first_;
        // The totals in Pictures are kept for the summary, so the change per second is worked out
        // from copies held here.
        int64_t lastGaps = 0, lastMissing = 0;
        for (int second = 1;; ++second) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                // Each mark is counted from start_ and not from the previous line, so small delays
                // do not add up. A mark that has already passed, as after a slow open, prints at
                // once.
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::duration<double>(start_ + second - NowSeconds());
                if (wake_.wait_until(guard, until, [&] { return done_; })) return;
            }
            const AvpLiveStats now = StatsOf(video_);
            int64_t gaps, missing, keyInterval;
            double keyIntervalS;
            {
                // Copies the values and releases the lock before printing, so a slow terminal does
                // not hold up NotePicture.
                std::lock_guard<std::mutex> guard(pictures_.lock);
                gaps = pictures_.gaps - lastGaps;
                missing = pictures_.missing - lastMissing;
                lastGaps = pictures_.gaps;
                lastMissing = pictures_.missing;
                keyInterval = pictures_.keyInterval;
                keyIntervalS = pictures_.keyIntervalS;
            }
            std::lock_guard<std::mutex> guard(g_output);
            // The counters are changes since the last line, while the picture and bit rates are
            // printed as the library reports them.
            std::printf(
                "%7.1f s  %5.1f fps  %7.0f kbit/s  lost %lld  gaps %lld  missing %lld  "
                "late %lld  damaged %lld  ",
                NowSeconds() - start_, now.frameRate, now.bitRate / 1000,
                static_cast<long long>(now.packetsLost - last.packetsLost),
                static_cast<long long>(gaps), static_cast<long long>(missing),
                static_cast<long long>(now.latePictures - last.latePictures),
                static_cast<long long>(now.damagedPictures - last.damagedPictures));
            // Left out while no size is known, or when the statistics could not be read.
            if (now.width > 0)
                std::printf("%dx%d%s  ", now.width, now.height,
                            now.sizeChanges != last.sizeChanges ? " (size changed)" : "");
            if (keyInterval > 0 && HasTime(keyIntervalS))
                std::printf("keyframe every %lld (%.2f s)  ", static_cast<long long>(keyInterval),
                            keyIntervalS);
            else if (keyInterval > 0)
                std::printf("keyframe every %lld  ", static_cast<long long>(keyInterval));
            else
                std::printf("keyframe every ?  ");
            // The total since the open, not the change within this second.
            std::printf("reconnects %lld\n", static_cast<long long>(now.reconnects));
            std::fflush(stdout);
            last = now;
        }
    }

    void* video_;
    Pictures& pictures_;
    // On the clock of NowSeconds(), taken before the open.
    double start_;
    AvpLiveStats first_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

void PrintSummary(const std::string& path, const AvpLiveStats& stats, Pictures& pictures,
                  double elapsed, int32_t end) {
    // Output lock first, then the pictures' lock. Code that needs both must keep this order; the
    // other functions never hold the two at once.
    std::lock_guard<std::mutex> output(g_output);
    std::lock_guard<std::mutex> guard(pictures.lock);
    std::printf("summary of %s:\n", Masked(path).c_str());
    std::printf("  watched:     %.1f s\n", elapsed);
    std::printf("  frames:      %lld (%.1f per second)\n", static_cast<long long>(pictures.frames),
                elapsed > 0 ? pictures.frames / elapsed : 0.0);
    // An average over the whole watch, including the time spent opening: 1250000 bytes in 10 s
    // give 1000 kbit/s.
    std::printf("  bit rate:    %.0f kbit/s\n",
                elapsed > 0 ? stats.bytes * 8 / elapsed / 1000 : 0.0);
    std::printf("  keyframes:   %lld", static_cast<long long>(pictures.keyframes));
    // Stays 0 until two keyframes have arrived without a reconnect between them.
    if (pictures.keyInterval > 0)
        std::printf(", the last interval %lld frames",
                    static_cast<long long>(pictures.keyInterval));
    std::printf("\n");
    std::printf("  packets:     %lld (%lld lost)\n", static_cast<long long>(stats.packets),
                static_cast<long long>(stats.packetsLost));
    std::printf("  gaps:        %lld (%lld frames missing)\n",
                static_cast<long long>(pictures.gaps), static_cast<long long>(pictures.missing));
    std::printf("  late:        %lld\n", static_cast<long long>(stats.latePictures));
    std::printf("  damaged:     %lld\n", static_cast<long long>(stats.damagedPictures));
    std::printf("  size:        %dx%d (%lld changes)\n", stats.width, stats.height,
                static_cast<long long>(stats.sizeChanges));
    std::printf("  reconnects:  %lld", static_cast<long long>(stats.reconnects));
    if (end != FB_VIDEO_OK && end != FB_VIDEO_DEADLINE)
        std::printf(" (ended by result %d, %s)", end, DescribeResult(FB_FAMILY_VIDEO, end));
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

// Parses the options, opens the handle, runs the delivery loop and reports. Ctrl-C takes
// precedence over a failed source, and a failed source over a watch without pictures.
int RunWatch(const std::vector<std::string>& args) {
    Source source;
    // Set before the options are parsed, so that --timeout can replace it.
    source.timeoutMs = kDefaultTimeoutMs;
    RunLimits limits;
    int status = kExitOk;
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        if (IsHelp(args[i])) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (TakeOpenOption("watch", args, i, source, status) ||
            TakeLimitOption("watch", args, i, limits, true, status)) {
            if (status != kExitOk) return status;
            continue;
        }
        if (const int bad = TakeOperand("watch", args[i], path, "URL")) return bad;
    }
    // The shared limit parser also accepts a frame count, which this command does not offer.
    if (limits.frames > 0) return ReportUsage("watch", "unknown option --frames");
    if (path.empty()) return ReportUsage("watch", "a URL (or file) to watch is required");
    source.path = path;

    // Installed before the open, so that FFmpeg's messages about connecting are prefixed too.
    fbSetLogCallback(LogLine, nullptr);
    // The limit and start are both set before the open, so the time spent connecting counts
    // towards S.
    Stop::SetRunLimit(limits.seconds);
    const double start = NowSeconds();
    void* video = nullptr;
    // A file is watched to its end without the exact scan.
    int32_t result = fbVideoOpen(
        path.c_str(), source.VideoOptions("reconnect=1;seek_mode=approximate").c_str(), &video);
    if (result != FB_VIDEO_OK) {
        // A Ctrl-C during the open is reported as an interruption, not as a source that failed.
        if (Stop::Interrupted()) return ReportInterrupted(path);
        return ReportFailure(path, "cannot open", FB_FAMILY_VIDEO, result);
    }
    Stop::AttachVideo(video);
    AvpStreamInfo stream{};
    stream.structSize = sizeof stream;
    fbVideoGetStreamInfo(video, &stream);
    const bool live = stream.isSeekable == 0;
    {
        std::lock_guard<std::mutex> guard(g_output);
        std::printf("watching %s: %s %dx%d, %s\n", Masked(path).c_str(),
                    CodecName(stream.codecId).c_str(), stream.width, stream.height,
                    live ? "live" : "seekable (a file: it ends at its end)");
        std::fflush(stdout);
    }
    // The cheapest delivery: the luma plane at the decoded size.
    fbVideoSetOutput(video, FB_PIXEL_CODE_GRAY8, 0, 0, 0);
    // At least one byte, so that a zero or negative size is not turned into a huge or empty
    // allocation.
    std::vector<uint8_t> image(static_cast<size_t>(std::max<int64_t>(1, fbVideoBufferSize(video))));

    Pictures pictures;
    Session session;
    // A rate of 30000/1001 gives a step of about 0.0334 s. Without a rate frameS stays 0 and no
    // gaps are counted.
    if (stream.frameRateNum > 0 && stream.frameRateDen > 0)
        session.frameS = static_cast<double>(stream.frameRateDen) / stream.frameRateNum;
    {
        // This scope ends the printing thread before the summary is printed and the handle closed.
        SecondLines lines(video, pictures, start);
        while (!Stop::Requested()) {
            FbFrameInfo info{};
            info.structSize = sizeof info;
            result =
                fbVideoNextFrame(video, image.data(), static_cast<int64_t>(image.size()), &info);
            if (result == FB_VIDEO_DEADLINE) continue;  // away: the library goes on trying
            if (result != FB_VIDEO_OK) break;
            if (info.reconnected) {
                std::lock_guard<std::mutex> guard(g_output);
                std::fprintf(stderr, "framebridge: %s: reconnected\n", Masked(path).c_str());
            }
            const double seconds = info.pts == FB_NO_TIME ? NAN : StreamSeconds(stream, info.pts);
            NotePicture(info, seconds, session, pictures);
        }
    }
    const double elapsed = NowSeconds() - start;
    // Has to be read while the handle is still open.
    const AvpLiveStats stats = StatsOf(video);
    // Detached before the close, so that the stop watcher cannot interrupt a handle that is gone.
    Stop::DetachVideo(video);
    fbVideoClose(video);
    fbSetLogCallback(nullptr, nullptr);
    // Running out of pictures is the normal end of a file; on a live source the same result counts
    // as a failure.
    const bool ended = result == FB_VIDEO_OUT_OF_RANGE && !live;
    // A stop can cut the last read short, so its result says nothing about the source once a stop
    // was requested.
    const bool failed = !Stop::Requested() && result != FB_VIDEO_OK && !ended;
    if (failed) ReportFailure(path, "the source ended", FB_FAMILY_VIDEO, result);
    PrintSummary(path, stats, pictures, elapsed, failed ? result : FB_VIDEO_OK);
    if (Stop::Interrupted()) return ReportInterrupted(path);
    if (failed) return kExitFailure;
    // Reaching the time limit is a success only if at least one picture was delivered.
    if (pictures.frames == 0) return ReportProblem(path, "no picture arrived");
    return kExitOk;
}
