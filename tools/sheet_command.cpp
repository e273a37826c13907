// framebridge sheet: a contact sheet of evenly spaced keyframes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common.h"
#include "png_writer.h"

namespace {

const char kHelp[] =
    "usage: framebridge sheet [FILE] -o SHEET.png [--grid CxR] [--width W] [--scaler NAME]\n"
    "\n"
    "Seeks to C x R evenly spaced positions (to the keyframe at or before each),\n"
    "scales the first frame decoded there to W pixels wide and tiles the\n"
    "frames, in time order left to right and top to bottom, into one PNG.\n"
    "  -o, --out FILE  the PNG to write\n"
    "  --grid CxR      columns and rows (default 3x3)\n"
    "  --width W       tile width in pixels (default 240); the tile height keeps\n"
    "                  the decoded picture's proportions\n"
    "  --scaler NAME   libswscale algorithm (default: the library's choice)\n"
    "The sheet is C*W + (C+1)*4 pixels wide and R*H + (R+1)*4 high: tiles lie on\n"
    "a dark background with 4-pixel gaps.\n"
    MAX_PIXELS_HELP;

constexpr int32_t kGap = 4;
constexpr uint8_t kBackground = 0x20;

}  // namespace

int RunSheet(const std::vector<std::string>& args) {
    int64_t maxPixels = 0;
    std::string path, outFile, value;
    int32_t columns = 3, rows = 3, tileWidth = 240, scalerFlags = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsHelp(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "-o" || arg == "--out") {
            if (!TakeValue(args, i, outFile) || outFile.empty())
                return ReportUsage("sheet", arg + " needs a file name");
        } else if (arg == "--grid") {
            if (!TakeValue(args, i, value) || !ParsePair(value, columns, rows) ||
                columns > 64 || rows > 64)
                return ReportUsage("sheet", "--grid needs CxR with numbers from 1 to 64");
        } else if (arg == "--width") {
            if (!TakeValue(args, i, value) || !ParsePositive(value, tileWidth) || tileWidth > 4096)
                return ReportUsage("sheet", "--width needs a number from 1 to 4096");
        } else if (arg == "--scaler") {
            if (!TakeValue(args, i, value) || !ParseScaler(value, scalerFlags))
                return ReportUsage("sheet", "unknown scaler; known: " + ScalerNames());
        } else if (arg == "--max-pixels") {
            if (!TakeValue(args, i, value) || !ParseMaxPixels(value, maxPixels))
                return ReportUsage("sheet", "--max-pixels needs a positive number");
        } else if (IsOption(arg)) {
            return ReportUsage("sheet", "unknown option " + arg);
        } else if (!path.empty()) {
            return ReportUsage("sheet", "more than one FILE");
        } else {
            path = arg;
        }
    }
    if (outFile.empty()) return ReportUsage("sheet", "-o SHEET.png is required");

    Source source;
    source.maxPixels = maxPixels;
    if (!OpenSource(path, source)) return kExitFailure;
    Decoder decoder;
    if (!OpenDecoder(source, decoder)) return kExitFailure;
    const double durationMs = source.info.durationMs;
    if (durationMs <= 0)
        return ReportProblem(source.path, "the container states no duration, so there is "
                                          "nothing to space the tiles over");

    // Seek positions are on the stream's own clock, which need not start at
    // 0; the first packet's time tells where it starts.
    const uint8_t* data = nullptr;
    int32_t size = 0;
    double timeMs = 0;
    int32_t result = avpReadNextVideoFrame(source.reader.handle, &data, &size, &timeMs);
    if (result != FB_READER_OK)
        return ReportFailure(source.path, "cannot read the first packet", FB_FAMILY_READER, result);
    const double startMs = HasTime(timeMs) && timeMs > 0 ? timeMs : 0;

    const int32_t tiles = columns * rows;
    int32_t tileHeight = 0, sheetWidth = 0, sheetHeight = 0;
    std::vector<uint8_t> sheet, tile, previousTile;
    int32_t repeats = 0;
    std::vector<double> keyframeTimes;
    for (int32_t index = 0; index < tiles; ++index) {
        // The seek refuses positions past the duration even when the stream
        // starts late, so the last tiles may fall on the same keyframe.
        const double position = std::fmin(startMs + durationMs * index / tiles, durationMs);
        result = avpSeekNearestKeyframe(source.reader.handle, position);
        if (result != FB_READER_OK)
            return ReportFailure(source.path, "cannot seek to " + std::to_string(position) + " ms",
                                 FB_FAMILY_READER, result);
        if (FlushDecoder(&decoder.handle) != FB_DECODE_OK)
            return ReportProblem(source.path, "cannot flush the decoder");

        LoopStats stats;
        auto stop = [] { return false; };
        bool haveFrame = false;
        bool firstPacket = true;
        double keyframeMs = NAN;  // unknown when the packet has no time
        while (!haveFrame &&
               avpReadNextVideoFrame(source.reader.handle, &data, &size, &timeMs) == FB_READER_OK) {
            if (firstPacket) keyframeMs = HasTime(timeMs) ? timeMs : NAN;
            firstPacket = false;
            haveFrame = !SendAndReceive(decoder, data, size, stats, stop);
        }
        if (!haveFrame) haveFrame = !Drain(decoder, stats, stop);
        if (!haveFrame) {
            if (stats.rejectedPackets > 0)
                return ReportFailure(source.path,
                                     "no frame could be decoded after the seek to " +
                                         std::to_string(position) + " ms",
                                     FB_FAMILY_DECODING, stats.lastRejection);
            return ReportProblem(source.path, "no frame could be decoded after the seek to " +
                                                  std::to_string(position) + " ms");
        }
        keyframeTimes.push_back(keyframeMs);

        if (index == 0) {
            const int32_t width = GetOriginalWidth(&decoder.handle);
            const int32_t height = GetOriginalHeight(&decoder.handle);
            tileHeight = std::max<int32_t>(
                1, static_cast<int32_t>(std::lround(static_cast<double>(tileWidth) * height / width)));
            sheetWidth = columns * tileWidth + (columns + 1) * kGap;
            sheetHeight = rows * tileHeight + (rows + 1) * kGap;
            // Far beyond any screen, and near what FFmpeg's image checks allow.
            if (sheetWidth > 16384 || sheetHeight > 16384)
                return ReportProblem(source.path, "a sheet of " + std::to_string(sheetWidth) + "x" +
                                                      std::to_string(sheetHeight) +
                                                      " is too large (at most 16384 a side); use a "
                                                      "smaller --grid or --width");
            sheet.assign(static_cast<size_t>(sheetWidth) * sheetHeight * 3, kBackground);
            if (SetOutFrameFormat(&decoder.handle, scalerFlags, FB_PIXEL_CODE_RGB24, tileWidth,
                                  tileHeight) != 0)
                return ReportProblem(source.path, "cannot set the output format");
            const int32_t bufferSize = CalculateBufferSize(FB_PIXEL_CODE_RGB24, tileWidth, tileHeight);
            if (bufferSize <= 0) return ReportProblem(source.path, "tile size not possible");
            tile.resize(static_cast<size_t>(bufferSize));
        }
        previousTile.swap(tile);
        tile.resize(previousTile.size());
        result = FillOutBuffer(&decoder.handle, tile.data());
        if (result != FB_OUTPUT_OK)
            return ReportFailure(source.path, "cannot deliver tile " + std::to_string(index + 1),
                                 FB_FAMILY_OUTPUT, result);
        if (index > 0 && tile == previousTile) ++repeats;
        const int32_t left = kGap + (index % columns) * (tileWidth + kGap);
        const int32_t top = kGap + (index / columns) * (tileHeight + kGap);
        const size_t rowBytes = static_cast<size_t>(tileWidth) * 3;
        for (int32_t y = 0; y < tileHeight; ++y)
            std::memcpy(&sheet[(static_cast<size_t>(top + y) * sheetWidth + left) * 3],
                        &tile[y * rowBytes], rowBytes);
    }

    std::string error;
    if (!WritePng(outFile, sheet.data(), sheetWidth, sheetHeight, sheetWidth * 3,
                  *FindOutputFormat("rgb24"), error))
        return ReportProblem(outFile, error);
    std::printf("sheet:     %s (%dx%d, %dx%d tiles of %dx%d)\n", outFile.c_str(), sheetWidth,
                sheetHeight, columns, rows, tileWidth, tileHeight);
    std::printf("keyframes:");
    for (size_t i = 0; i < keyframeTimes.size(); ++i) {
        if (std::isnan(keyframeTimes[i]))
            std::printf(" ?");
        else
            std::printf(" %.0f", keyframeTimes[i]);
    }
    std::printf(" ms\n");
    if (repeats > 0)
        std::fprintf(stderr,
                     "framebridge: %s: note: %d tiles repeat the tile before them (fewer "
                     "keyframes than tiles within reach of a seek)\n",
                     source.path.c_str(), repeats);
    return kExitOk;
}
