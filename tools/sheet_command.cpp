// framebridge sheet: a contact sheet of evenly spaced keyframes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common.h"
#include "png_writer.h"

namespace {

// Fills one RGB sheet tile by tile and writes it as a PNG after the last tile is done, so a
// failure on the way leaves no partial sheet. For each tile the loop seeks, flushes the decoder,
// decodes one keyframe, scales it, copies it into the sheet and draws its time over it. The first
// decoded frame fixes the tile height, and with it the sheet size and the decoder's output format
// for the rest. With --exact the parsed options go to RunExactSheet instead, before any source is
// opened here.
const char kHelp[] =
    "usage: framebridge sheet [FILE|URL] -o SHEET.png [--grid CxR] [--width W] [--scaler NAME]\n"
    "                         [--max-pixels N] [--options \"k=v;...\"] [--timeout MS]\n"
    "\n"
    "Seeks to C x R evenly spaced positions over the stream's span, from its\n"
    "start to its start plus the duration (to the keyframe at or before each),\n"
    "decodes that keyframe alone (no other picture is decoded), scales it to\n"
    "W pixels wide and tiles the\n"
    "frames, in time order left to right and top to bottom, into one PNG. Each\n"
    "tile is labelled with its frame's presentation time in seconds from the\n"
    "stream's start.\n"
    "  -o, --out FILE  the PNG to write\n"
    "  --grid CxR      columns and rows (default 3x3)\n"
    "  --width W       tile width in pixels (default 240); the tile height keeps\n"
    "                  the decoded picture's proportions\n"
    "  --scaler NAME   libswscale algorithm (default: the library's choice)\n"
    "  --exact         tiles at exactly spaced frames instead of keyframes, each\n"
    "                  the frame itself (the file is scanned once; no labels)\n"
    "The sheet is C*W + (C+1)*4 pixels wide and R*H + (R+1)*4 high: tiles lie on\n"
    "a dark background with 4-pixel gaps. A source that cannot seek (a live\n"
    "stream, a server without range requests) has no positions to take tiles\n"
    "from: sheet says so and exits with 1.\n" MAX_PIXELS_HELP OPEN_OPTIONS_HELP;

// A 3x5 font for the tile labels: each glyph is five rows of three bits.
struct Glyph {
    char character;
    // Top row first. In each row bit 4 is the left column, 2 the middle and 1 the right, so 6
    // lights the left two.
    uint8_t rows[5];
};
// Covers what the label format "%.1f s" prints for a finite number. A format with other characters
// needs glyphs added here, because DrawLabel leaves their cells blank.
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 3, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'-', {0, 0, 7, 0, 0}},
    {'s', {0, 3, 6, 1, 6}}, {' ', {0, 0, 0, 0, 0}},
};

// Writes `text` in white on a dark box into the tile's lower left corner,
// scaled with the tile and clipped to it.
void DrawLabel(std::vector<uint8_t>& sheet, const SheetLayout& layout, int32_t index,
               const char* text) {
    const int32_t left = layout.Left(index), top = layout.Top(index);
    const int32_t tileWidth = layout.tileWidth, tileHeight = layout.tileHeight;
    // One font dot is scale x scale pixels: 2 for a 240-pixel tile, and 1 for anything narrower,
    // where the division alone could give 0.
    const int32_t scale = std::max<int32_t>(1, tileWidth / 120);
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    // A character takes four columns, three for the glyph and one as a gap, plus one column before
    // the first. "12.3 s" has 6 characters, so 25 columns, or 50 pixels at scale 2. The seven rows
    // are the glyph's five and a margin above and below.
    const int32_t boxWidth = std::min(tileWidth, (length * 4 + 1) * scale);
    const int32_t boxHeight = std::min(tileHeight, 7 * scale);
    // Takes coordinates within the box. The bounds test cuts off text that is wider than a narrow
    // tile, which would otherwise run into the neighbouring tile.
    auto paint = [&](int32_t x, int32_t y, uint8_t value) {
        if (x < 0 || y < 0 || x >= boxWidth || y >= boxHeight) return;
        // The sheet is packed RGB, three bytes a pixel. The box ends on the tile's last row: with
        // a tile height of 135 and a box height of 14 it starts at row 121 of the tile.
        uint8_t* pixel =
            &sheet[(static_cast<size_t>(top + tileHeight - boxHeight + y) * layout.width + left +
                    x) *
                   3];
        pixel[0] = pixel[1] = pixel[2] = value;
    };
    // The black box has to come first, since the loop below paints only the lit dots over it.
    for (int32_t y = 0; y < boxHeight; ++y)
        for (int32_t x = 0; x < boxWidth; ++x) paint(x, y, 0);
    for (int32_t i = 0; i < length; ++i) {
        const Glyph* glyph = nullptr;
        for (const Glyph& candidate : kGlyphs)
            if (candidate.character == text[i]) glyph = &candidate;
        // The position comes from i, so a skipped character still takes up its cell.
        if (!glyph) continue;
        // 4 >> column tests the bits 4, 2, 1 from left to right. At scale 2 the top left dot of
        // the third character (i = 2) starts at x = (1 + 8) * 2 = 18, y = 2.
        for (int32_t row = 0; row < 5; ++row)
            for (int32_t column = 0; column < 3; ++column)
                if (glyph->rows[row] & (4 >> column))
                    for (int32_t dy = 0; dy < scale; ++dy)
                        for (int32_t dx = 0; dx < scale; ++dx)
                            paint((1 + i * 4 + column) * scale + dx, (1 + row) * scale + dy, 0xFF);
    }
}

}  // namespace

// Checks the arguments, then makes the tiles strictly in order, as each one reuses the decoder and
// is compared with the one before. The first tile that cannot be made ends the command.
int RunSheet(const std::vector<std::string>& args) {
    Source source;
    int status = kExitOk;
    std::string path, outFile, value;
    int32_t columns = 3, rows = 3, tileWidth = 240, scalerFlags = 0;
    bool exact = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Arguments are handled in order, so a bad one before the help option is reported instead
        // of the help.
        if (IsHelp(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "-o" || arg == "--out") {
            if (!TakeValue(args, i, outFile) || outFile.empty())
                return ReportUsage("sheet", arg + " needs a file name");
        } else if (arg == "--grid") {
            // The limits keep columns * rows at 4096 or less.
            if (!TakeValue(args, i, value) || !ParsePair(value, columns, rows) || columns > 64 ||
                rows > 64)
                return ReportUsage("sheet", "--grid needs CxR with numbers from 1 to 64");
        } else if (arg == "--width") {
            // A width allowed here can still give too large a sheet: 64 columns of 4096 pixels
            // pass the parsing and are refused once the layout is known.
            if (!TakeValue(args, i, value) || !ParsePositive(value, tileWidth) || tileWidth > 4096)
                return ReportUsage("sheet", "--width needs a number from 1 to 4096");
        } else if (arg == "--scaler") {
            if (!TakeValue(args, i, value) || !ParseScaler(value, scalerFlags))
                return ReportUsage("sheet", "unknown scaler; known: " + ScalerNames());
        } else if (TakeOpenOption("sheet", args, i, source, status)) {
            // A true result only means that the option was recognised; status tells whether its
            // value was accepted.
            if (status != kExitOk) return status;
        } else if (arg == "--exact") {
            exact = true;
        } else if (const int bad = TakeOperand("sheet", arg, path)) {
            // Operands are tried last, after every option has had its chance; a nonzero result is
            // the exit code.
            return bad;
        }
    }
    if (outFile.empty()) return ReportUsage("sheet", "-o SHEET.png is required");
    if (exact) {
        source.path = path;
        return RunExactSheet(source, outFile, columns, rows, tileWidth, scalerFlags);
    }

    if (!OpenSource(path, source)) return kExitFailure;
    if (source.IsLive())
        return ReportProblem(source.path,
                             "the source cannot seek (a live stream, or a server "
                             "without range requests), so a sheet of positions "
                             "across it cannot be made");
    Decoder decoder;
    if (!OpenDecoder(source, decoder)) return kExitFailure;
    const double durationMs = source.info.durationMs;
    // Without a positive duration all positions would fall on the start or before it.
    if (durationMs <= 0)
        return ReportProblem(source.path,
                             "the container states no duration, so there is "
                             "nothing to space the tiles over");

    // Seek positions are on the stream's own clock: the tiles span its start
    // (1.48 s into an MPEG-TS clock, say) to the start plus the duration.
    const double startMs = source.StartMs();
    // In the units of frame.pts, for the labels, while startMs serves the seeks in milliseconds.
    // Without a start time the labels show the frame's own time unchanged.
    const int64_t streamStart = source.stream.startTime != FB_NO_TIME ? source.stream.startTime : 0;

    const int32_t tiles = columns * rows;
    SheetLayout layout;
    std::vector<uint8_t> sheet, tile, previousTile;
    int32_t repeats = 0;
    std::vector<double> keyframeTimes, tileSeconds;
    int32_t result = FB_READER_OK;
    for (int32_t index = 0; index < tiles; ++index) {
        // With 90000 ms and 9 tiles the offsets are 0, 10000 and so on up to 80000: the last tile
        // lies one step before the end, never on it.
        const double position = startMs + durationMs * index / tiles;
        result = avpSeekNearestKeyframe(source.reader.handle, position);
        if (result != FB_READER_OK)
            return ReportFailure(source.path, "cannot seek to " + std::to_string(position) + " ms",
                                 FB_FAMILY_READER, result);
        // The decoder may have been drained for the previous tile, and nothing of that tile may
        // carry over into this one.
        if (FlushDecoder(&decoder.handle) != FB_DECODE_OK)
            return ReportProblem(source.path, "cannot flush the decoder");

        // New for each tile, so a rejection reported below belongs to this seek.
        LoopStats stats;
        auto stop = [] { return false; };
        bool haveFrame = false;
        bool firstPacket = true;
        double keyframeMs = NAN;  // unknown when the packet has no time
        AvpPacket packet = BlankPacket();
        // Keyframes only: the decoder gets the keyframe the seek landed on and
        // nothing after it, then drains, so no other picture is decoded.
        while (avpReadNextVideoPacket(source.reader.handle, &packet) == FB_READER_OK) {
            if (!packet.isKeyframe) continue;
            // Prefers the decoding time and is not reduced by the stream's start, so the printed
            // keyframe times can differ from the tile times, which come from the frame's pts.
            if (firstPacket) keyframeMs = HasTime(packet.dtsMs) ? packet.dtsMs : packet.ptsMs;
            firstPacket = false;
            // A false result means that a picture is ready.
            haveFrame = !SendAndReceive(decoder, packet, stats, stop);
            break;
        }
        // A decoder may hold its picture back until it is told that no more input follows.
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
        FbFrameInfo frame{};
        frame.structSize = sizeof frame;
        const bool timed = GetFrameInfo(&decoder.handle, &frame) == FB_DECODE_OK &&
                           frame.pts != FB_NO_TIME;
        // Pushes NAN for an untimed frame, which keeps one entry per tile and leaves that tile
        // without a label.
        tileSeconds.push_back(timed ? source.Seconds(frame.pts - streamStart) : NAN);
        keyframeTimes.push_back(keyframeMs);

        if (index == 0) {
            layout = SheetLayout::For(columns, rows, tileWidth, GetOriginalWidth(&decoder.handle),
                                      GetOriginalHeight(&decoder.handle));
            // Tested before Blank() allocates the sheet.
            if (layout.TooLarge())
                return ReportProblem(source.path, "a sheet of " + std::to_string(layout.width) +
                                                      "x" + std::to_string(layout.height) +
                                                      " is too large (at most 16384 a side); use a "
                                                      "smaller --grid or --width");
            sheet = layout.Blank();
            if (SetOutFrameFormat(&decoder.handle, scalerFlags, FB_PIXEL_CODE_RGB24, tileWidth,
                                  layout.tileHeight) != 0)
                return ReportProblem(source.path, "cannot set the output format");
            const int32_t bufferSize =
                CalculateBufferSize(FB_PIXEL_CODE_RGB24, tileWidth, layout.tileHeight);
            if (bufferSize <= 0) return ReportProblem(source.path, "tile size not possible");
            tile.resize(static_cast<size_t>(bufferSize));
        }
        // The two buffers take turns. On the first tile the sized buffer moves to previousTile and
        // the empty one grows to match; after that the resize changes nothing.
        previousTile.swap(tile);
        tile.resize(previousTile.size());
        result =
            FillOutBufferChecked(&decoder.handle, tile.data(), static_cast<int64_t>(tile.size()));
        if (result != FB_OUTPUT_OK)
            return ReportFailure(source.path, "cannot deliver tile " + std::to_string(index + 1),
                                 FB_FAMILY_OUTPUT, result);
        // On the first tile previousTile is still all zeros, so a black picture would count as a
        // repeat without the index test. The label is drawn into the sheet, not into tile, and so
        // does not affect the comparison.
        if (index > 0 && tile == previousTile) ++repeats;
        layout.Place(sheet, index, tile.data());
        if (!std::isnan(tileSeconds.back())) {
            char label[32];
            std::snprintf(label, sizeof label, "%.1f s", tileSeconds.back());
            DrawLabel(sheet, layout, index, label);
        }
    }

    std::string error;
    if (!WritePng(outFile, sheet.data(), layout.width, layout.height, layout.width * 3,
                  *FindOutputFormat("rgb24"), error))
        return ReportProblem(outFile, error);
    std::printf("sheet:     %s (%dx%d, %dx%d tiles of %dx%d)\n", outFile.c_str(), layout.width,
                layout.height, columns, rows, tileWidth, layout.tileHeight);
    PrintTimes("keyframes:", keyframeTimes, " %.0f", " ms\n");
    PrintTimes("tile times:", tileSeconds, " %.3f", " s from the stream's start\n");
    // Repeats are only a note on the error stream; the sheet is written and the exit code stays 0.
    if (repeats > 0)
        std::fprintf(stderr,
                     "framebridge: %s: note: %d tiles repeat the tile before them (fewer "
                     "keyframes than tiles within reach of a seek)\n",
                     source.path.c_str(), repeats);
    return kExitOk;
}
