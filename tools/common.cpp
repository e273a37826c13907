/*
 * Gives the framebridge commands their shared parts: option parsing, opening of sources and
 * decoders, the decoding loop, contact sheet layout, progress and error messages. Option parsing
 * fills a Source, OpenSource adds the reader and the stream's description, and OpenDecoder builds
 * a decoder from these, so they run in that order. DecodeAll then moves packets from reader to
 * decoder, calls back for each frame and gathers LoopStats, which the Warn functions judge
 * afterwards. Helpers that report a problem print it to stderr themselves, so callers just pass on
 * the exit code or the false.
 */
#include "common.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// The Windows C runtime spells these two calls with a leading underscore. The macros let Progress
// test stderr the same way on both platforms.
#define FB_ISATTY _isatty
#define FB_FILENO _fileno
#else
#include <unistd.h>
#define FB_ISATTY isatty
#define FB_FILENO fileno
#endif

namespace {

// Tests by opening for reading, so a file without read permission counts as missing too.
bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// Returns an empty string when the system doesn't tell the program's path; SamplePath then falls
// back to the source tree.
std::string ExecutableDirectory() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A length equal to the buffer size means the path was cut off, and a cut path would point to
    // the wrong directory.
    if (length == 0 || length == MAX_PATH) return "";
    std::string path(buffer, length);
    size_t slash = path.find_last_of("\\/");
#else
    char buffer[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    // Where /proc/self/exe doesn't exist the call fails and the result is empty.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "";
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

std::string SamplePath() {
    // An installed program keeps the clip in <prefix>/share/framebridge; in
    // the build tree it is read from the source tree.
    const std::string directory = ExecutableDirectory();
    // With an empty directory the joined path would begin at the root of the file system.
    if (!directory.empty()) {
        // Expects the program one level below the prefix: from /usr/local/bin this leads to
        // /usr/local/share/framebridge.
        const std::string installed = directory + "/../share/framebridge/sample.mp4";
        if (FileExists(installed)) return installed;
    }
    return FRAMEBRIDGE_SOURCE_SAMPLE;
}

// Works in two calls: the first, without a buffer, asks for the length, the second writes the
// text. The Report functions pass paths and messages through here, so credentials in a URL don't
// reach the terminal.
std::string Masked(const std::string& text) {
    const int32_t length = fbMaskCredentials(text.c_str(), nullptr, 0);
    // Refused only for texts of 2 GB; nothing of them is worth showing.
    if (length < 0) return "***";
    // One byte more than the text, for the terminating zero; the resize below removes it again. A
    // length of 20 allocates 21 and ends at 20.
    std::string masked(static_cast<size_t>(length) + 1, '\0');
    fbMaskCredentials(text.c_str(), &masked[0], length + 1);
    masked.resize(static_cast<size_t>(length));
    return masked;
}

// Returns the failure exit code so that a command can report and leave in one return statement.
// `family` selects the set of results in which DescribeResult looks up `code`.
int ReportFailure(const std::string& path, const std::string& what, int32_t family, int32_t code) {
    std::fprintf(stderr, "framebridge: %s: %s: result %d (%s)\n", Masked(path).c_str(),
                 Masked(what).c_str(), code, DescribeResult(family, code));
    return kExitFailure;
}

int ReportProblem(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "framebridge: %s: %s\n", Masked(path).c_str(), Masked(what).c_str());
    return kExitFailure;
}

// `what` can quote an argument the user typed, as TakeOperand does for an unknown option, so it is
// masked like a path.
int ReportUsage(const std::string& command, const std::string& what) {
    std::fprintf(stderr, "framebridge %s: %s (see framebridge %s --help)\n", command.c_str(),
                 Masked(what).c_str(), command.c_str());
    return kExitUsage;
}

// Closes whatever the reader held first, so the same Reader can be opened again. The caller
// reports a failure, since the wording differs between a first and a repeated open.
int32_t OpenReader(const Source& source, Reader& reader) {
    reader.Close();
    const int32_t result = avpOpenWithOptions(source.path.c_str(), source.OpenOptions().c_str(),
                                              source.timeoutMs, &reader.handle);
    // Attached after a successful open, when there is a handle for Stop to work with.
    if (result == FB_READER_OK) Stop::Attach(reader.handle);
    return result;
}

// The return value says whether the option belongs here, not whether its value was good. `status`
// is written on an error and otherwise left alone, so the caller must start it at kExitOk and
// check it after a true.
bool TakeOpenOption(const std::string& command, const std::vector<std::string>& args, size_t& i,
                    Source& source, int& status) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--max-pixels") {
        if (!TakeValue(args, i, value) || !ParseMaxPixels(value, source.maxPixels))
            status = ReportUsage(command, "--max-pixels needs a positive number");
    } else if (arg == "--options") {
        // Taken as it stands, without a check of the keys; the text goes to the reader when the
        // source is opened.
        if (!TakeValue(args, i, source.options))
            status = ReportUsage(command, "--options needs \"key=value;...\"");
    } else if (arg == "--timeout") {
        int32_t timeoutMs = 0;
        if (!TakeValue(args, i, value) || !ParsePositive(value, timeoutMs))
            status = ReportUsage(command, "--timeout needs milliseconds above 0");
        source.timeoutMs = timeoutMs;
    } else {
        return false;
    }
    return true;
}

bool ParseSeconds(const std::string& text, double& seconds) {
    // strtod alone would also accept signs, leading spaces, exponents, hexadecimal, "inf" and
    // "nan".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // Text such as "1.2.3" passes the character test, but strtod stops at the second dot, so `end`
    // isn't at the terminator. `seconds` may have been changed even when the answer is false.
    return *end == '\0' && seconds > 0 && seconds <= 1e6;
}

// Follows the same contract as TakeOpenOption. A command that gives --seconds another meaning, as
// bench does, passes false for `seconds` and handles that option itself.
bool TakeLimitOption(const std::string& command, const std::vector<std::string>& args, size_t& i,
                     RunLimits& limits, bool seconds, int& status) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--frames") {
        int32_t frames = 0;
        if (!TakeValue(args, i, value) || !ParsePositive(value, frames))
            status = ReportUsage(command, "--frames needs a positive number");
        limits.frames = frames;
    } else if (seconds && arg == "--seconds") {
        if (!TakeValue(args, i, value) || !ParseSeconds(value, limits.seconds))
            status = ReportUsage(command, "--seconds needs a number of seconds above 0");
    } else {
        return false;
    }
    return true;
}

int ReportInterrupted(const std::string& path) {
    std::fprintf(stderr, "framebridge: %s: interrupted\n", Masked(path).c_str());
    return kExitInterrupted;
}

// At most 18 digits are let through. The largest such number is below the int64_t limit of about
// 9.2e18, so stoll can't throw for range.
bool ParseMaxPixels(const std::string& text, int64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 18)
        return false;
    value = std::stoll(text);
    return value > 0;
}

// An empty path selects the sample clip. On false the reason has been printed and the source may
// be partly filled, so it shouldn't be used further.
bool OpenSource(const std::string& path, Source& source) {
    source.path = path.empty() ? SamplePath() : path;
    avpInitialize();
    // The reader answers -6 for a missing file as for a file that is not
    // video; a user wants to know which.
    if (source.path.find("://") == std::string::npos && !FileExists(source.path)) {
        // Reached for names without "://"; a URL can't be tested as a local file and goes straight
        // to the reader.
        ReportProblem(source.path, "cannot read the file (missing or not readable)");
        return false;
    }
    int32_t result = OpenReader(source, source.reader);
    if (result != FB_READER_OK) {
        ReportFailure(source.path, "cannot open", FB_FAMILY_READER, result);
        return false;
    }
    result = avpGetFileInfo(source.reader.handle, &source.info);
    if (result == FB_READER_OK)
        result = avpGetExtradata(source.reader.handle, &source.extradata, &source.extradataSize);
    // One check serves both queries: the set-up bytes are asked for after the file information was
    // obtained, and `result` holds the first failure.
    if (result != FB_READER_OK) {
        ReportFailure(source.path, "cannot query the stream", FB_FAMILY_READER, result);
        return false;
    }
    // Has to be set before the call, as it tells the library how large the caller's structure is.
    source.stream.structSize = sizeof source.stream;
    result = avpGetStreamInfo(source.reader.handle, &source.stream);
    if (result != FB_READER_OK) {
        ReportFailure(source.path, "cannot query the stream", FB_FAMILY_READER, result);
        return false;
    }
    // A code of 0 doesn't fail here. The source can still be opened and described; OpenDecoder is
    // where it is refused.
    source.codecCode = source.stream.codecCode;
    return true;
}

// An unknown, zero or negative start counts as 0, so callers needn't handle the no-time marker.
double Source::StartMs() const {
    return stream.startTime != FB_NO_TIME && stream.startTimeMs > 0 ? stream.startTimeMs : 0.0;
}

double Source::Seconds(int64_t time) const { return StreamSeconds(stream, time); }

std::string Source::OpenOptions() const {
    std::string options = this->options;
    // Added behind the user's options. With none given and a limit of 1000 the result is
    // ";max_pixels=1000", beginning with an empty entry.
    if (maxPixels > 0) options += ";max_pixels=" + std::to_string(maxPixels);
    return options;
}

// With `first` "a=b" and a timeout of 5000 this yields "a=b;timeout_ms=5000;" followed by the open
// options.
std::string Source::VideoOptions(const std::string& first) const {
    return first + ";timeout_ms=" + std::to_string(timeoutMs) + ";" + OpenOptions();
}

double StreamSeconds(const AvpStreamInfo& stream, int64_t time) {
    // The cast comes first so that the product is formed in floating point, without integer
    // overflow or a truncated division. At a time base of 1/90000, 45000 ticks give 0.5 s.
    return static_cast<double>(time) * stream.timeBaseNum / stream.timeBaseDen;
}

// `format` prints one value and must bring its own leading space, as nothing is written between
// values. NaN stands for an unknown time and shows as a question mark.
void PrintTimes(const char* label, const std::vector<double>& values, const char* format,
                const char* ending) {
    std::fputs(label, stdout);
    for (double value : values) {
        if (std::isnan(value))
            std::fputs(" ?", stdout);
        else
            std::printf(format, value);
    }
    std::fputs(ending, stdout);
}

// Creates the decoder, applies the settings, and hands over the set-up bytes last, because that
// step opens the codec. New settings belong before it. A negative `cudaDevice` means decoding on
// the CPU, a negative `threads` keeps the library's own choice.
bool OpenDecoder(Source& source, Decoder& decoder, int32_t threads, int32_t cudaDevice) {
    if (source.codecCode == 0) {
        ReportProblem(source.path, "no decoder for codec " + CodecName(source.info.codecId) +
                                       " (FFmpeg id " + std::to_string(source.info.codecId) +
                                       "); framebridge decodes H.264, HEVC, MPEG-4 Part 2, "
                                       "Motion JPEG and MxPEG");
        return false;
    }
    // The library reports only 0 or -1 here: no memory, or a failed open.
    const int32_t created = cudaDevice >= 0
                                ? CreateGpuCuda(&decoder.handle, source.codecCode, cudaDevice)
                                : CreateEX(&decoder.handle, source.codecCode);
    if (created != 0) {
        ReportProblem(source.path, "cannot create a decoder (out of memory)");
        return false;
    }
    // A camera may send its pictures slice by slice (as with
    // --options "low_latency=1"): the decoder takes them so.
    if (source.IsLive() && source.codecCode == FB_CODEC_H264)
        SetDecoderInputMode(&decoder.handle, FB_DECODER_INPUT_SLICES);
    // The reader gets the same limit through OpenOptions. A maxPixels of 0 leaves the decoder's
    // own limit untouched.
    if (source.maxPixels > 0 && SetDecoderLimits(&decoder.handle, source.maxPixels, 0) != 0) {
        ReportProblem(source.path, "cannot set the decoder's picture limit");
        return false;
    }
    // This branch returns before the thread count is set, so `threads` has no effect with CUDA.
    if (cudaDevice >= 0) {
        // A CUDA decoder keeps its own threads; its open may pass FFmpeg's
        // error code through.
        const int32_t opened =
            SetExtradataBuffer(&decoder.handle, source.extradata, source.extradataSize);
        if (opened != 0) {
            ReportFailure(source.path,
                          "cannot open the " + CodecName(source.info.codecId) +
                              " decoder on CUDA device " + std::to_string(cudaDevice),
                          FB_FAMILY_DECODING, opened);
            return false;
        }
        return true;
    }
    if (threads >= 0 && SetDecoderThreadCount(&decoder.handle, threads) != 0) {
        ReportProblem(source.path, "cannot set the decoder's thread count");
        return false;
    }
    if (SetExtradataBuffer(&decoder.handle, source.extradata, source.extradataSize) != 0) {
        ReportProblem(source.path, "cannot open the " + CodecName(source.info.codecId) +
                                       " decoder with the stream's set-up bytes");
        return false;
    }
    return true;
}

// avcodec_get_name returns a name even for an id it doesn't know, so no null check is needed,
// unlike in PixelFormatName.
std::string CodecName(int32_t codecId) { return avcodec_get_name(static_cast<AVCodecID>(codecId)); }

std::string PixelFormatName(int32_t format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    // FFmpeg returns null for an unknown format, and a std::string must not be built from null.
    return name ? name : "unknown";
}

namespace {

// Receives until the decoder wants more input. Returns false when `onFrame`
// asked to stop.
bool ReceiveAll(Decoder& decoder, LoopStats& stats, const std::function<bool()>& onFrame) {
    // Any result other than OK ends the loop, so true means that no further frame is to be had for
    // now.
    while (ReceiveFrame(&decoder.handle) == FB_DECODE_OK) {
        // Counted before the callback, so the frame on which onFrame stops is included.
        ++stats.frames;
        if (!onFrame()) {
            stats.stopped = true;
            return false;
        }
    }
    return true;
}

// `send` hands the packet to the decoder once.
template <typename Send>
bool SendAndReceiveWith(Decoder& decoder, LoopStats& stats, const std::function<bool()>& onFrame,
                        const Send& send) {
    // Sending is part of the loop condition: each AGAIN is followed by taking the waiting frames
    // and sending the same packet anew. That makes at most 65 sends with 64 rounds of receiving
    // between them; if the last still answers AGAIN, the packet is counted as rejected below.
    int32_t sent;
    // -4: the decoder holds frames that must be taken before this packet.
    // Bounded, so a decoder that never takes the packet cannot hang us.
    for (int attempt = 0; (sent = send()) == FB_DECODE_AGAIN && attempt < 64; ++attempt) {
        if (!ReceiveAll(decoder, stats, onFrame)) return false;
    }
    if (sent != FB_DECODE_OK) {
        // As FFmpeg's own tools do, a damaged packet costs its picture, not
        // the rest of the stream.
        ++stats.rejectedPackets;
        stats.lastRejection = sent;
    }
    // Runs after a rejected packet as well, since earlier packets may have left frames ready.
    return ReceiveAll(decoder, stats, onFrame);
}

}  // namespace

// Passes on the packet's times, duration and flags along with its bytes; the other overload has
// bytes alone, which suffices when frames are merely counted.
bool SendAndReceive(Decoder& decoder, const AvpPacket& packet, LoopStats& stats,
                    const std::function<bool()>& onFrame) {
    return SendAndReceiveWith(decoder, stats, onFrame, [&] {
        return SendPacketWithTime(&decoder.handle, packet.data, packet.size, packet.pts, packet.dts,
                                  packet.duration, packet.flags);
    });
}

bool SendAndReceive(Decoder& decoder, const uint8_t* data, int32_t size, LoopStats& stats,
                    const std::function<bool()>& onFrame) {
    return SendAndReceiveWith(decoder, stats, onFrame,
                              [&] { return SendPacket(&decoder.handle, data, size); });
}

AvpPacket BlankPacket() {
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    return packet;
}

// Fetches the frames the decoder kept back, so it belongs after the last packet. False means
// onFrame asked to stop; a decoder that refuses the end-of-stream signal gives true with no
// frames.
bool Drain(Decoder& decoder, LoopStats& stats, const std::function<bool()>& onFrame) {
    if (SendEndOfStream(&decoder.handle) != FB_DECODE_OK) return true;
    return ReceiveAll(decoder, stats, onFrame);
}

// Leaves `readEnd` with the result of the last read, for WarnIfReadFailed. `onPacket` may be
// empty; otherwise it is called before the packet is sent, and so ahead of any frame that packet
// yields.
void DecodeAll(Source& source, Decoder& decoder, LoopStats& stats,
               const std::function<bool()>& onFrame,
               const std::function<void(double timeMs)>& onPacket) {
    AvpPacket packet = BlankPacket();
    // Stop is asked first, so a stop request prevents another read. `readEnd` then still holds OK
    // from the packet before, and WarnIfReadFailed stays silent.
    while (!Stop::Requested() && (stats.readEnd = avpReadNextVideoPacket(
                                      source.reader.handle, &packet)) == FB_READER_OK) {
        ++stats.packets;
        NotePacketTime(stats, packet.dtsMs);
        if (packet.isKeyframe) ++stats.keyframes;
        if (onPacket) onPacket(packet.dtsMs);
        // onFrame has asked to stop, so the remaining frames aren't drained. A stop request or the
        // end of the stream leaves through the loop condition and does drain.
        if (!SendAndReceive(decoder, packet, stats, onFrame)) return;
    }
    Drain(decoder, stats, onFrame);
}

bool WarnIfReadFailed(const Source& source, const LoopStats& stats) {
    // FB_READER_READ_FAILED is treated as the ordinary end of the stream here. A file cut short
    // can end the same way, which WarnIfEndedEarly detects from the packet times.
    if (stats.readEnd == FB_READER_OK || stats.readEnd == FB_READER_READ_FAILED) return false;
    ReportFailure(source.path, "warning: reading stopped before the end of the stream",
                  FB_FAMILY_READER, stats.readEnd);
    return true;
}

// At a time base of 1/90000 the marker comes to about -1.0e17 ms, well below the bound.
bool HasTime(double timeMs) {
    // Packets without a time come with FFmpeg's "no value" (INT64_MIN) in
    // milliseconds; nothing real lies 30,000 years before the start.
    return std::isfinite(timeMs) && timeMs > -1e15;
}

// Tracks the lowest and highest time rather than the first and last seen, so packets out of order
// do no harm. Packets without a time aren't counted, which keeps the average in WarnIfEndedEarly
// right.
void NotePacketTime(LoopStats& stats, double timeMs) {
    if (!HasTime(timeMs)) return;
    if (stats.timedPackets == 0) stats.firstTimeMs = stats.lastTimeMs = timeMs;
    stats.firstTimeMs = std::fmin(stats.firstTimeMs, timeMs);
    stats.lastTimeMs = std::fmax(stats.lastTimeMs, timeMs);
    ++stats.timedPackets;
}

// Example at 25 frames per second with a stated 10000 ms: 250 packets from 0 to 9960 ms give
// frameMs 40 and reachedMs 10000, so there is no warning. With 200 packets the last is at 7960,
// reachedMs is 8000, and 8000 + 80 + 50 is below 10000, so it warns.
bool WarnIfEndedEarly(const Source& source, const LoopStats& stats) {
    const double durationMs = source.info.durationMs;
    // Without a stated duration or a timed packet there is nothing to compare.
    if (durationMs <= 0 || stats.timedPackets == 0) return false;
    // The last packet starts one frame before the end; allow two frames and
    // a little more for rounding of container times.
    const double frameMs = stats.timedPackets > 1 ? (stats.lastTimeMs - stats.firstTimeMs) /
                                                        static_cast<double>(stats.timedPackets - 1)
                                                  : 0;
    const double reachedMs = stats.lastTimeMs + frameMs;
    if (reachedMs + 2 * frameMs + 50 >= durationMs) return false;
    std::fprintf(stderr,
                 "framebridge: %s: warning: the stream ended early: packets reach %.0f ms of the "
                 "container's %.0f ms (file cut short or damaged)\n",
                 Masked(source.path).c_str(), reachedMs, durationMs);
    return true;
}

namespace {
// For the Rgb and Rgba kinds the four numbers are the byte positions of red, green, blue and alpha
// within a pixel: argb has red at 1 and alpha at 0. The fourth means nothing for rgb24 and bgr24,
// nor do any of the four for Yuv and Gray. OutputFormatNames lists the entries in this order.
const OutputFormat kFormats[] = {
    {"yuv420p", FB_PIXEL_CODE_YUV420P, ImageKind::Yuv, {0, 0, 0, 0}},
    {"yuv422p", FB_PIXEL_CODE_YUV422P, ImageKind::Yuv, {0, 0, 0, 0}},
    {"yuv444p", FB_PIXEL_CODE_YUV444P, ImageKind::Yuv, {0, 0, 0, 0}},
    {"yuv411p", FB_PIXEL_CODE_YUV411P, ImageKind::Yuv, {0, 0, 0, 0}},
    {"gray", FB_PIXEL_CODE_GRAY8, ImageKind::Gray, {0, 0, 0, 0}},
    {"rgb24", FB_PIXEL_CODE_RGB24, ImageKind::Rgb, {0, 1, 2, 0}},
    {"bgr24", FB_PIXEL_CODE_BGR24, ImageKind::Rgb, {2, 1, 0, 0}},
    {"rgba", FB_PIXEL_CODE_RGBA, ImageKind::Rgba, {0, 1, 2, 3}},
    {"argb", FB_PIXEL_CODE_ARGB, ImageKind::Rgba, {1, 2, 3, 0}},
    {"abgr", FB_PIXEL_CODE_ABGR, ImageKind::Rgba, {3, 2, 1, 0}},
    {"bgra", FB_PIXEL_CODE_BGRA, ImageKind::Rgba, {2, 1, 0, 3}},
};

// libswscale's SWS_* values: the library takes them as a plain integer.
struct Scaler {
    const char* name;
    int32_t flags;
};
const Scaler kScalers[] = {
    {"fast_bilinear", 0x1}, {"bilinear", 0x2},  {"bicubic", 0x4},   {"experimental", 0x8},
    {"neighbor", 0x10},     {"area", 0x20},     {"bicublin", 0x40}, {"gauss", 0x80},
    {"sinc", 0x100},        {"lanczos", 0x200}, {"spline", 0x400},
};
}  // namespace

// The match is exact, including case. The pointer leads into the static table, so it stays valid
// and must not be freed; null means an unknown name.
const OutputFormat* FindOutputFormat(const std::string& name) {
    for (const OutputFormat& format : kFormats)
        if (name == format.name) return &format;
    return nullptr;
}

// Tiles keep the picture's proportions: a 1920x1080 picture at tile width 320 gets height 180. The
// picture's width must not be 0, as it is the divisor.
SheetLayout SheetLayout::For(int32_t columns, int32_t rows, int32_t tileWidth, int32_t pictureWidth,
                             int32_t pictureHeight) {
    SheetLayout layout;
    layout.columns = columns;
    layout.rows = rows;
    layout.tileWidth = tileWidth;
    // A very wide, flat picture could round to height 0, so one row is the least.
    layout.tileHeight = std::max<int32_t>(
        1, static_cast<int32_t>(
               std::lround(static_cast<double>(tileWidth) * pictureHeight / pictureWidth)));
    // Gaps surround the tiles as well as separate them, hence one more than there are columns: 4
    // columns of 320 take 1280 plus 5 gaps.
    layout.width = columns * tileWidth + (columns + 1) * kGap;
    layout.height = rows * layout.tileHeight + (rows + 1) * kGap;
    return layout;
}

std::vector<uint8_t> SheetLayout::Blank() const {
    // The cast on the first factor makes the whole product size_t, so a large sheet doesn't
    // overflow int32_t.
    return std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, kBackground);
}

// Expects a sheet of the size Blank gives for this same layout, an index inside the grid, and a
// tile with three bytes per pixel and no padding between rows. It copies row by row, because a
// sheet row is wider than a tile row.
void SheetLayout::Place(std::vector<uint8_t>& sheet, int32_t index, const uint8_t* tile) const {
    const int32_t left = Left(index), top = Top(index);
    const size_t rowBytes = static_cast<size_t>(tileWidth) * 3;
    for (int32_t y = 0; y < tileHeight; ++y)
        std::memcpy(&sheet[(static_cast<size_t>(top + y) * width + left) * 3], tile + y * rowBytes,
                    rowBytes);
}

std::string OutputFormatNames() {
    std::string names;
    for (const OutputFormat& format : kFormats)
        names += std::string(names.empty() ? "" : ", ") + format.name;
    return names;
}

bool ParsePositive(const std::string& text, int32_t& value) {
    // Nine digits reach 999999999, which fits int32_t, so strtol's result can't overflow the cast.
    // Longer texts are refused even when leading zeros make them long.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return value > 0;
}

// Zero is a valid device but ParsePositive refuses it, hence the separate case.
bool ParseDeviceIndex(const std::string& text, int32_t& device) {
    if (text == "0") {
        device = 0;
        return true;
    }
    return ParsePositive(text, device);
}

// "4x3" gives 4 and 3. "4x" fails on the empty second part, and "4x3x2" because "3x2" isn't a
// number. `first` may already be set when the second part fails.
bool ParsePair(const std::string& text, int32_t& first, int32_t& second) {
    const size_t x = text.find('x');
    return x != std::string::npos && ParsePositive(text.substr(0, x), first) &&
           ParsePositive(text.substr(x + 1), second);
}

bool ParseScaler(const std::string& name, int32_t& flags) {
    for (const Scaler& scaler : kScalers) {
        if (name == scaler.name) {
            flags = scaler.flags;
            return true;
        }
        if (name == std::string(scaler.name) + "+accurate_rnd") {
            // The scaler values are single bits apart from this one, so the two combine:
            // "lanczos+accurate_rnd" gives 0x40200.
            flags = scaler.flags | 0x40000;  // SWS_ACCURATE_RND
            return true;
        }
    }
    return false;
}

std::string ScalerNames() {
    std::string names;
    for (const Scaler& scaler : kScalers)
        names += std::string(names.empty() ? "" : ", ") + scaler.name;
    return names;
}

// The terminal test is made once, here. With stderr sent to a file or pipe, Update and Finish do
// nothing, which keeps the log free of carriage returns.
Progress::Progress(double durationMs)
    : durationMs_(durationMs), enabled_(FB_ISATTY(FB_FILENO(stderr)) != 0) {}

void Progress::Update(double positionMs) {
    if (!enabled_) return;
    // Rounds down to tenths of a second, the precision shown: 12345 ms becomes 12.3. Further calls
    // print nothing until the position reaches 12400 ms, so Update can be called for each frame.
    const double seconds = std::floor(positionMs / 100.0) / 10.0;
    if (seconds == lastShownSeconds_) return;
    lastShownSeconds_ = seconds;
    shown_ = true;
    // An unknown duration leaves out the total and the percentage. The percentage is held within 0
    // to 100, as a position can lie before the start or past the stated end.
    if (durationMs_ > 0)
        std::fprintf(stderr, "\r%8.1f s / %.1f s (%3.0f%%)", seconds, durationMs_ / 1000.0,
                     std::fmin(100.0, std::fmax(0.0, 100.0 * positionMs / durationMs_)));
    else
        std::fprintf(stderr, "\r%8.1f s", seconds);
    std::fflush(stderr);
}

void Progress::Finish() {
    if (!enabled_ || !shown_) return;
    // Overwrites the progress line with 40 blanks and returns to its start, so the next message
    // begins on an empty line.
    std::fprintf(stderr, "\r%40s\r", "");
    std::fflush(stderr);
}

// The steady clock isn't moved by changes to the system time. Its zero point is arbitrary, so just
// the difference of two calls has a meaning.
double NowSeconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Leaves `i` on the value, and the caller's loop increment then steps past it. When the option is
// the last argument, `i` and `value` stay as they were.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& value) {
    if (i + 1 >= args.size()) return false;
    value = args[++i];
    return true;
}

bool IsHelp(const std::string& argument) { return argument == "-h" || argument == "--help"; }

// A lone "-" is not an option and can be an operand.
bool IsOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// Called after the known options have been tried, so anything that still looks like one is
// unknown. `path` must start empty, since a non-empty one means an operand was already taken.
int TakeOperand(const std::string& command, const std::string& arg, std::string& path,
                const char* noun) {
    if (IsOption(arg)) return ReportUsage(command, "unknown option " + arg);
    if (!path.empty()) return ReportUsage(command, std::string("more than one ") + noun);
    path = arg;
    return kExitOk;
}
