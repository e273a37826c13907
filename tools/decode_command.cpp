// framebridge decode: every frame through reader, decoder and FillOutBuffer.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "common.h"
#include "png_writer.h"

namespace {

// Decodes a file or stream from start to end, converts each decoded frame to the chosen format and
// size, and optionally saves some of them as images. RunDecode parses the arguments, creates the
// output directory, opens the source, then the decoder, and sets the output format before the loop
// starts. DecodeAll then drives the work and calls back once per frame; the callback shares the
// frame buffer, the counters and the failure details with RunDecode by reference. It cannot return
// an exit status, so it records what went wrong and returns false, and RunDecode reports it after
// the loop.
const char kHelp[] =
    "usage: framebridge decode [FILE|URL] [--format NAME] [--size WxH] [--every N]\n"
    "                          [--out DIR] [--scaler NAME] [--cuda DEVICE] [--times]\n"
    "                          [--frames N] [--seconds S] [--max-pixels N]\n"
    "                          [--options \"k=v;...\"] [--timeout MS]\n"
    "\n"
    "Decodes every frame and delivers it in the chosen format and size.\n"
    "  --format NAME  output pixel format (default rgb24): %s\n"
    "  --size WxH     output size (default: the decoded size)\n"
    "  --every N      with --out, write every Nth frame (default 1)\n"
    "  --out DIR      write frames into DIR (created if missing) as\n"
    "                 frame_NNNNNN.png for RGB, RGBA and gray formats, and as\n"
    "                 the raw planes frame_NNNNNN.yuv for YUV formats; NNNNNN\n"
    "                 counts decoded frames from 1\n"
    "  --scaler NAME  libswscale algorithm (default: the library's choice,\n"
    "                 fast_bilinear): %s;\n"
    "                 append +accurate_rnd for accurate rounding\n"
    "  --cuda DEVICE  decode on CUDA device DEVICE (0, 1, ...) and scale on the\n"
    "                 GPU; YUV420P and YUV444P are downloaded directly, other\n"
    "                 formats are finished by libswscale\n"
    "  --times        print one line per frame, in display order: its number,\n"
    "                 presentation time in the stream's time base and in seconds\n"
    "                 on the stream's clock, keyframe mark and picture type\n"
    "Prints the frames decoded, the decoded and output sizes and the frames per\n"
    "second (writing included). On a terminal a progress line shows the\n"
    "position against the duration. A live source is decoded until it ends,\n"
    "a limit is reached, or Ctrl-C (which prints the summary so far and exits\n"
    "with 130).\n"
    "  --frames N     stop after N decoded frames\n"
    "  --seconds S    stop after S seconds of decoding (decimals allowed)\n" MAX_PIXELS_HELP
        OPEN_OPTIONS_HELP;

// Asks the decoder about the frame it currently holds, so it must be called from the frame
// callback, before the next frame is received. If the decoder cannot answer, no line is printed
// and decoding goes on.
void PrintFrameTime(const Source& source, Decoder& decoder, int64_t number) {
    FbFrameInfo frame{};
    frame.structSize = sizeof frame;
    if (GetFrameInfo(&decoder.handle, &frame) != FB_DECODE_OK) return;
    // The picture type arrives as a character code; 0 would put a NUL byte in the output, so '?'
    // is printed instead.
    const char type = frame.pictureType ? static_cast<char>(frame.pictureType) : '?';
    if (frame.pts == FB_NO_TIME)
        std::printf("frame %lld pts unknown %s %c\n", static_cast<long long>(number),
                    frame.isKeyframe ? "key" : "-", type);
    else
        std::printf("frame %lld pts %lld time %.6f s %s %c\n", static_cast<long long>(number),
                    static_cast<long long>(frame.pts), source.Seconds(frame.pts),
                    frame.isKeyframe ? "key" : "-", type);
}

}  // namespace

// Setup failures return at once. Once the loop has run, delivery or writing errors come first,
// then the summary, then an interrupt, then the checks for an empty result, and that order decides
// the exit status.
int RunDecode(const std::vector<std::string>& args) {
    Source source;
    RunLimits limits;
    int status = kExitOk;
    std::string path, outDir, value;
    const OutputFormat* format = FindOutputFormat("rgb24");
    // These values mean "not given": size 0x0 keeps the decoded size, scaler flags 0 keep the
    // library's choice, and device -1 selects the software decoder.
    int32_t width = 0, height = 0, every = 1, scalerFlags = 0, cudaDevice = -1;
    bool printTimes = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsHelp(arg)) {
            std::printf(kHelp, OutputFormatNames().c_str(), ScalerNames().c_str());
            return kExitOk;
        } else if (arg == "--format") {
            if (!TakeValue(args, i, value)) return ReportUsage("decode", "--format needs a name");
            format = FindOutputFormat(value);
            if (!format)
                return ReportUsage("decode",
                                   "unknown format '" + value + "'; known: " + OutputFormatNames());
        } else if (arg == "--size") {
            // TakeValue runs first and moves i onto the value, so the loop's own ++i then steps
            // past it. ParsePair is not reached when the value is missing.
            if (!TakeValue(args, i, value) || !ParsePair(value, width, height))
                return ReportUsage("decode", "--size needs WxH with positive numbers");
        } else if (arg == "--every") {
            if (!TakeValue(args, i, value) || !ParsePositive(value, every))
                return ReportUsage("decode", "--every needs a positive number");
        } else if (arg == "--out") {
            if (!TakeValue(args, i, outDir) || outDir.empty())
                return ReportUsage("decode", "--out needs a directory");
        } else if (arg == "--scaler") {
            if (!TakeValue(args, i, value) || !ParseScaler(value, scalerFlags))
                return ReportUsage("decode", "unknown scaler; known: " + ScalerNames());
        } else if (arg == "--cuda") {
            if (!TakeValue(args, i, value) || !ParseDeviceIndex(value, cudaDevice))
                return ReportUsage("decode", "--cuda needs a device index (0, 1, ...)");
        } else if (arg == "--times") {
            printTimes = true;
        } else if (TakeOpenOption("decode", args, i, source, status) ||
                   TakeLimitOption("decode", args, i, limits, true, status)) {
            // Both helpers return true for an option they recognise even when its value is bad, so
            // status is what tells the two cases apart. The error has already been printed by
            // then.
            if (status != kExitOk) return status;
        } else if (const int bad = TakeOperand("decode", arg, path)) {
            return bad;
        }
    }
    if (!outDir.empty()) {
        // With an error_code the call reports failure without throwing, and a directory that
        // already exists is no error. Doing this before the open means a bad DIR fails before any
        // media is read.
        std::error_code error;
        std::filesystem::create_directories(outDir, error);
        if (error) return ReportProblem(outDir, "cannot create the directory: " + error.message());
    }

    // The argument loop must be finished by now, because the open uses the options, timeout and
    // pixel limit it stored in source.
    if (!OpenSource(path, source)) return kExitFailure;
    // Declared after source, so it is destroyed first: the decoder is freed before the reader
    // closes.
    Decoder decoder;
    if (!OpenDecoder(source, decoder, -1, cudaDevice)) return kExitFailure;
    if (SetOutFrameFormat(&decoder.handle, scalerFlags, format->code, width, height) != 0)
        return ReportProblem(source.path, "cannot set the output format");

    std::vector<uint8_t> buffer;
    PngWriter png;
    int32_t failure = 0;
    std::string failureText;
    int64_t written = 0;
    LoopStats stats;
    // Built after OpenSource, which fills in the duration.
    Progress progress(source.info.durationMs);
    auto onFrame = [&] {
        // Runs before the --every test and before delivery, so --times also lists frames that are
        // not written.
        if (printTimes) PrintFrameTime(source, decoder, stats.frames);
        // The size can change with the decoded picture when no output size
        // is set.
        const int32_t size = GetOutBufferSize(&decoder.handle);
        if (size <= 0) {
            failureText = "no output buffer size for frame " + std::to_string(stats.frames);
            return false;
        }
        // A resize to the same size does not reallocate, so frames of constant size reuse one
        // allocation.
        buffer.resize(static_cast<size_t>(size));
        const int32_t result = FillOutBufferChecked(&decoder.handle, buffer.data(),
                                                    static_cast<int64_t>(buffer.size()));
        if (result != FB_OUTPUT_OK) {
            failure = result;
            failureText = "cannot deliver frame " + std::to_string(stats.frames);
            return false;
        }
        // Frames count from 1, so --every 3 writes frames 1, 4 and 7. The test comes after
        // FillOutBufferChecked, so skipped frames, and runs without --out, still pay for the
        // conversion and the printed speed includes it.
        if (outDir.empty() || (stats.frames - 1) % every != 0)
            return limits.frames == 0 || stats.frames < limits.frames;
        // The longest name needs 30 bytes: "frame_" (6), 19 digits, a dot, a three-letter
        // extension and the NUL.
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06lld.%s", static_cast<long long>(stats.frames),
                      ImageExtension(*format));
        const std::string file = (std::filesystem::path(outDir) / name).string();
        std::string error;
        // GetOutBufferSize counts 64 bytes of slack after the image.
        if (!WriteImage(png, file, buffer.data(), buffer.size() - 64, GetWidth(&decoder.handle),
                        GetHeight(&decoder.handle), *format, error)) {
            failureText = file + ": " + error;
            return false;
        }
        ++written;
        // Returning false on frame N itself makes N the last frame handled; the loop then stops
        // without draining the decoder.
        return limits.frames == 0 || stats.frames < limits.frames;
    };
    Stop::SetRunLimit(limits.seconds);
    const double start = NowSeconds();
    DecodeAll(source, decoder, stats, onFrame, [&](double timeMs) { progress.Update(timeMs); });
    const double seconds = NowSeconds() - start;
    progress.Finish();

    // A refused delivery sets both failure and failureText, so the code is tested first; size and
    // file errors set just the text.
    if (failure != 0) return ReportFailure(source.path, failureText, FB_FAMILY_OUTPUT, failure);
    if (!failureText.empty()) return ReportProblem(source.path, failureText);
    // Stopped by a limit or Ctrl-C rather than by the end of the stream.
    const bool limited = Stop::Requested() || stats.stopped;
    std::printf("frames:        %lld\n", static_cast<long long>(stats.frames));
    // The sizes are asked of the decoder only once it has produced a frame.
    if (stats.frames > 0) {
        std::printf("decoded size:  %dx%d\n", GetOriginalWidth(&decoder.handle),
                    GetOriginalHeight(&decoder.handle));
        std::printf("output:        %dx%d %s\n", GetWidth(&decoder.handle),
                    GetHeight(&decoder.handle), format->name);
    }
    if (!outDir.empty())
        std::printf("written:       %lld files in %s\n", static_cast<long long>(written),
                    outDir.c_str());
    std::printf("time:          %.3f s (%.1f frames per second)\n", seconds,
                seconds > 0 ? static_cast<double>(stats.frames) / seconds : 0.0);
    // The status ReportFailure returns is dropped on purpose: refused packets are a warning and do
    // not make the command fail.
    if (stats.rejectedPackets > 0)
        ReportFailure(source.path,
                      "warning: the decoder refused " + std::to_string(stats.rejectedPackets) +
                          " of " + std::to_string(stats.packets) + " packets, the last with",
                      FB_FAMILY_DECODING, stats.lastRejection);
    // Pushes the summary out before the warnings that go to the unbuffered error stream, so they
    // appear after it.
    std::fflush(stdout);
    // Tested before the empty-result checks, so Ctrl-C before the first frame exits with 130, not
    // with a failure.
    if (Stop::Interrupted()) return ReportInterrupted(source.path);
    // A read error already explains a short file, so the duration check runs just when reading did
    // not fail. Neither warning changes the exit status.
    if (!limited && !WarnIfReadFailed(source, stats)) WarnIfEndedEarly(source, stats);
    // No packets also means no frames, so the more specific message is tested first.
    if (stats.packets == 0) return ReportProblem(source.path, "no video packet could be read");
    if (stats.frames == 0) return ReportProblem(source.path, "no frame could be decoded");
    return kExitOk;
}
