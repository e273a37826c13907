// framebridge frames: exact frames by index or by time through the video
// family; and the exact contact sheet (framebridge sheet --exact).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common.h"
#include "png_writer.h"

namespace {

// Fetches chosen frames through the fbVideo calls, which find a frame by index or time without a
// decoding loop here. Both commands follow the same order: OpenVideo, then fbVideoSetOutput, then
// fbVideoBufferSize, since the buffer size depends on the output set, and then the fetch.
// RunFrames fetches one frame at a time into a reused buffer, printing and optionally saving each.
// RunExactSheet fetches its tiles in one batch and pastes them into a single PNG. The Video object
// closes the handle on whichever return is taken.
const char kHelp[] =
    "usage: framebridge frames [FILE] (--index LIST | --time LIST) [--format NAME]\n"
    "                          [--size WxH] [--out DIR] [--approximate] [--cuda DEVICE]\n"
    "\n"
    "Delivers the frames asked for, exactly: frame i is the i-th frame in\n"
    "presentation order (from 0), and the frame at a time is the last frame\n"
    "whose presentation time is at or before it, on the stream's own clock.\n"
    "Prints one line per frame: what was asked, its pts in the stream's time\n"
    "base and its time in seconds.\n"
    "  --index LIST   frame indices, separated by commas (0,10,250)\n"
    "  --time LIST    times in seconds, separated by commas (0.5,12.25)\n"
    "  --format NAME  output pixel format (default rgb24): %s\n"
    "  --size WxH     output size (default: the first frame's decoded size)\n"
    "  --out DIR      write the frames into DIR (created if missing) as\n"
    "                 frame_INDEX.png or time_SECONDS.png (.yuv raw planes for\n"
    "                 YUV formats)\n"
    "  --approximate  map indices and times through the frame rate instead of\n"
    "                 scanning the file at the open (exact on constant-rate\n"
    "                 files only)\n"
    "  --cuda DEVICE  decode on CUDA device DEVICE (0, 1, ...)\n";

// Owns a video handle.
struct Video {
    void* handle = nullptr;
    Video() = default;
    // Copying is forbidden because two owners would close the same handle twice.
    Video(const Video&) = delete;
    Video& operator=(const Video&) = delete;
    ~Video() { fbVideoClose(handle); }
};

// Splits at commas and appends one number per item, stopping at the first bad one; "0,10,250"
// gives 0, 10 and 250, while "1,,2" is refused for its empty item. On false, values may already
// hold the items before the bad one, so the caller must not use it.
bool ParseList(const std::string& text, bool integers, std::vector<double>& values) {
    size_t start = 0;
    // The test is <= so that a trailing comma gets one more pass: for "1," start becomes 2, the
    // text's length, and the empty item there is refused.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (item.empty()) return false;
        // strtoll and strtod set errno on a range error but do not clear it on success, so an old
        // value would look like a failure.
        errno = 0;
        char* stop = nullptr;
        // Indices are parsed as integers, then kept as double so that one list type serves both
        // options; a double holds whole numbers exactly up to 2 to the power 53.
        const double value = integers ? static_cast<double>(std::strtoll(item.c_str(), &stop, 10))
                                      : std::strtod(item.c_str(), &stop);
        // The end-of-text test refuses "3.5" as an index, since strtoll stops at the dot. The
        // finite test refuses "inf" and "nan", which strtod accepts.
        if (errno != 0 || *stop != '\0' || !std::isfinite(value)) return false;
        values.push_back(value);
        start = end + 1;
    }
    return !values.empty();
}

// Reports an open failure itself, so callers just return kExitFailure. The handle goes straight
// into the caller's Video, which then owns it.
bool OpenVideo(const std::string& path, const std::string& options, Video& video,
               AvpStreamInfo& info) {
    const int32_t result = fbVideoOpen(path.c_str(), options.c_str(), &video.handle);
    if (result != FB_VIDEO_OK) {
        ReportFailure(path, "cannot open", FB_FAMILY_VIDEO, result);
        return false;
    }
    info.structSize = sizeof info;
    fbVideoGetStreamInfo(video.handle, &info);
    return true;
}

}  // namespace

// Frames are handled one by one in the order asked, and the first failure ends the command; files
// written before it stay.
int RunFrames(const std::vector<std::string>& args) {
    std::string path, outDir, value, options = "seek_mode=exact";
    const OutputFormat* format = FindOutputFormat("rgb24");
    int32_t width = 0, height = 0, cudaDevice = -1;
    std::vector<double> wanted;
    bool byTime = false, listGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsHelp(arg)) {
            std::printf(kHelp, OutputFormatNames().c_str());
            return kExitOk;
        } else if (arg == "--index" || arg == "--time") {
            // A second list is refused because byTime holds for the whole list, so indices and
            // times cannot be mixed.
            if (listGiven) return ReportUsage("frames", "give one --index or --time list");
            listGiven = true;
            // Has to be set before ParseList, which it tells whether to accept fractions.
            byTime = arg == "--time";
            if (!TakeValue(args, i, value) || !ParseList(value, !byTime, wanted))
                return ReportUsage("frames", arg + " needs numbers separated by commas");
        } else if (arg == "--format") {
            if (!TakeValue(args, i, value) || !(format = FindOutputFormat(value)))
                return ReportUsage("frames", "unknown format; known: " + OutputFormatNames());
        } else if (arg == "--size") {
            if (!TakeValue(args, i, value) || !ParsePair(value, width, height))
                return ReportUsage("frames", "--size needs WxH with positive numbers");
        } else if (arg == "--out") {
            if (!TakeValue(args, i, outDir) || outDir.empty())
                return ReportUsage("frames", "--out needs a directory");
        } else if (arg == "--approximate") {
            // Replaces the whole option string, which is why the device is appended after the
            // loop: "--cuda 0 --approximate" in either order gives
            // "seek_mode=approximate;device=cuda:0".
            options = "seek_mode=approximate";
        } else if (arg == "--cuda") {
            if (!TakeValue(args, i, value) || !ParseDeviceIndex(value, cudaDevice))
                return ReportUsage("frames", "--cuda needs a device index (0, 1, ...)");
        } else if (const int bad = TakeOperand("frames", arg, path)) {
            return bad;
        }
    }
    // Tested after the loop, so --help works without a list.
    if (!listGiven) return ReportUsage("frames", "--index LIST or --time LIST is required");
    if (cudaDevice >= 0) options += ";device=cuda:" + std::to_string(cudaDevice);
    if (path.empty()) path = SamplePath();
    if (!outDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(outDir, error);
        if (error) return ReportProblem(outDir, "cannot create the directory: " + error.message());
    }

    Video video;
    AvpStreamInfo info{};
    if (!OpenVideo(path, options, video, info)) return kExitFailure;
    int32_t result = fbVideoSetOutput(video.handle, format->code, width, height, 0);
    if (result != FB_VIDEO_OK)
        return ReportFailure(path, "cannot set the output", FB_FAMILY_VIDEO, result);
    const int64_t size = fbVideoBufferSize(video.handle);
    // A size of 0 or below is no usable size and is passed on as the result code to report.
    if (size <= 0)
        return ReportFailure(path, "no output size", FB_FAMILY_VIDEO, static_cast<int32_t>(size));
    // One buffer serves the whole list, as the output format and size stay fixed from here on.
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    PngWriter png;
    // A width or height of 0 told the library to use the decoded size, but WriteImage needs real
    // numbers, so the stream's size stands in.
    const int32_t outWidth = width > 0 ? width : info.width;
    const int32_t outHeight = height > 0 ? height : info.height;
    std::printf("frames: %lld, time base %d/%d\n", static_cast<long long>(info.frameCount),
                info.timeBaseNum, info.timeBaseDen);

    // A repeated item is fetched and printed again, and its file is overwritten under the same
    // name.
    for (double item : wanted) {
        FbFrameInfo frame{};
        frame.structSize = sizeof frame;
        // Holds the request as text for both the result line and the failure message.
        char asked[64];
        if (byTime) {
            std::snprintf(asked, sizeof asked, "time %.6f s", item);
            result = fbVideoFrameAtTime(video.handle, item, buffer.data(), size, &frame);
        } else {
            std::snprintf(asked, sizeof asked, "index %lld", static_cast<long long>(item));
            result = fbVideoFrameAtIndex(video.handle, static_cast<int64_t>(item), buffer.data(),
                                         size, &frame);
        }
        if (result != FB_VIDEO_OK)
            return ReportFailure(path, std::string("cannot deliver ") + asked, FB_FAMILY_VIDEO,
                                 result);
        // An unknown pts affects the printed line alone; the picture was delivered and is still
        // written below.
        if (frame.pts == FB_NO_TIME)
            std::printf("%s: pts unknown\n", asked);
        else
            std::printf("%s: pts %lld time %.6f s\n", asked, static_cast<long long>(frame.pts),
                        StreamSeconds(info, frame.pts));
        if (outDir.empty()) continue;
        char name[64];
        const char* extension = ImageExtension(*format);
        // Files are named after what was asked, not the pts found: time 0.5 gives
        // time_0.500000.png and index 10 gives frame_000010.png. Indices start at 0, whereas the
        // decode command numbers its files from 1.
        if (byTime)
            std::snprintf(name, sizeof name, "time_%.6f.%s", item, extension);
        else
            std::snprintf(name, sizeof name, "frame_%06lld.%s", static_cast<long long>(item),
                          extension);
        const std::string file = (std::filesystem::path(outDir) / name).string();
        std::string error;
        if (!WriteImage(png, file, buffer.data(), buffer.size(), outWidth, outHeight, *format,
                        error))
            return ReportProblem(file, error);
    }
    return kExitOk;
}

// Tiles at exactly spaced frames (not keyframes): frame round(k * count /
// tiles) for tile k, fetched in one fbVideoFramesAtIndices call.
int RunExactSheet(const Source& source, const std::string& outFile, int32_t columns, int32_t rows,
                  int32_t tileWidth, int32_t scalerFlags) {
    const std::string path = source.path.empty() ? SamplePath() : source.path;
    Video video;
    AvpStreamInfo info{};
    if (!OpenVideo(path, source.VideoOptions("seek_mode=exact"), video, info)) return kExitFailure;
    // The tile proportions need a real picture size, and the index clamp below needs at least one
    // frame, or it would yield -1.
    if (info.width <= 0 || info.height <= 0 || info.frameCount <= 0)
        return ReportProblem(path, "no frames to tile");
    const SheetLayout layout = SheetLayout::For(columns, rows, tileWidth, info.width, info.height);
    // Checked before the tiles and the sheet are allocated, whose memory grows with the layout.
    if (layout.TooLarge())
        return ReportProblem(path,
                             "the sheet would be larger than 16384 a side; use a smaller "
                             "--grid or --width");
    // Each picture is scaled by the library to exactly one tile, in the RGB24 layout that
    // SheetLayout::Place copies.
    int32_t result = fbVideoSetOutput(video.handle, FB_PIXEL_CODE_RGB24, tileWidth,
                                      layout.tileHeight, scalerFlags);
    if (result != FB_VIDEO_OK)
        return ReportFailure(path, "cannot set the output", FB_FAMILY_VIDEO, result);
    const int64_t stride = fbVideoBufferSize(video.handle);
    const int32_t tiles = columns * rows;
    std::vector<int64_t> indices;
    // With 100 frames and 6 tiles the indices are 0, 17, 33, 50, 67 and 83. Rounding can reach the
    // frame count in short files: with 2 frames and 4 tiles, k = 3 gives 1.5, rounded to 2 and
    // clamped to 1. Such files repeat frames so that the grid stays full.
    for (int32_t k = 0; k < tiles; ++k)
        indices.push_back(std::min<int64_t>(
            info.frameCount - 1, std::llround(static_cast<double>(k) * info.frameCount / tiles)));
    // The tiles lie back to back, stride bytes apart; the cast makes the product size_t, not
    // int32_t.
    std::vector<uint8_t> images(static_cast<size_t>(stride) * tiles);
    std::vector<FbFrameInfo> frames(tiles);
    for (FbFrameInfo& frame : frames) frame.structSize = sizeof frame;
    // One result covers the whole batch, so a failure means no sheet is written.
    result = fbVideoFramesAtIndices(video.handle, indices.data(), tiles, images.data(), stride,
                                    frames.data());
    if (result != FB_VIDEO_OK)
        return ReportFailure(path, "cannot deliver the tiles", FB_FAMILY_VIDEO, result);

    std::vector<uint8_t> sheet = layout.Blank();
    // Tiles fill the grid row by row: with 4 columns of 320-pixel tiles, tile 5 goes to column 1
    // of row 1, at x = 4 + 1 * 324 = 328.
    for (int32_t k = 0; k < tiles; ++k)
        layout.Place(sheet, k, &images[static_cast<size_t>(k) * stride]);
    std::string error;
    // The rows have no padding, so the row length is simply width * 3.
    if (!WritePng(outFile, sheet.data(), layout.width, layout.height, layout.width * 3,
                  *FindOutputFormat("rgb24"), error))
        return ReportProblem(outFile, error);
    std::printf("sheet:     %s (%dx%d, %dx%d tiles of %dx%d, exact frames)\n", outFile.c_str(),
                layout.width, layout.height, columns, rows, tileWidth, layout.tileHeight);
    std::printf("frames:");
    for (int64_t index : indices) std::printf(" %lld", static_cast<long long>(index));
    std::printf("\n");
    // An unknown start counts as 0, which leaves the times on the stream's own clock.
    const int64_t start = info.startTime != FB_NO_TIME ? info.startTime : 0;
    std::vector<double> tileSeconds;
    // With a time base of 1/90000, a start of 3600 and a pts of 93600 print as 1.000. NAN marks an
    // unknown pts, which PrintTimes shows as "?", keeping one entry per tile.
    for (const FbFrameInfo& frame : frames)
        tileSeconds.push_back(frame.pts == FB_NO_TIME ? NAN
                                                      : StreamSeconds(info, frame.pts - start));
    PrintTimes("tile times:", tileSeconds, " %.3f", " s from the stream's start\n");
    return kExitOk;
}
