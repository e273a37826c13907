// Shared by the commands: the media source, the decoding loop, output
// formats, argument parsing and error reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framebridge.h"
#include "stop.h"

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;        // the file or the library failed
constexpr int kExitUsage = 2;          // bad arguments
constexpr int kExitInterrupted = 130;  // Ctrl-C, as a shell reports a program it ended

// Owns a reader handle.
struct Reader {
    void* handle = nullptr;
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { Close(); }
    void Close() {
        if (!handle) return;
        Stop::Detach(handle);
        avpClose(handle);
        handle = nullptr;
    }
};

// Owns a decoder handle.
struct Decoder {
    void* handle = nullptr;
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { FreeDecoder(&handle); }
};

// An opened file: its reader and what the reader tells about the stream.
struct Source {
    std::string path;
    Reader reader;
    AvpFileInfo info{};
    AvpStreamInfo stream{};
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = 0;
    int32_t codecCode = 0;  // FB_CODEC_*, 0 when the library has no decoder for it

    // The stream's clock: its start (0 when unknown or below 0) and the
    // seconds of a time in its time base.
    double StartMs() const;
    double Seconds(int64_t time) const;
    // --max-pixels: pictures above it are refused by the reader and the
    // decoder; 0 = no limit.
    int64_t maxPixels = 0;
    // --options and --timeout, for avpOpenWithOptions.
    std::string options;
    int32_t timeoutMs = 30000;  // avpOpen's own deadline
    bool IsLive() const { return stream.isSeekable == 0; }
    // --options with --max-pixels added, for avpOpenWithOptions.
    std::string OpenOptions() const;
    // The same with --timeout, as an fbVideoOpen option string after `first`
    // ("seek_mode=exact").
    std::string VideoOptions(const std::string& first) const;
};

// The seconds of a time in the stream's time base.
double StreamSeconds(const AvpStreamInfo& stream, int64_t time);
// Prints `label`, then each value with `format` (" ?" for NaN), then
// `ending`: "keyframes: 0 400 ? ms".
void PrintTimes(const char* label, const std::vector<double>& values, const char* format,
                const char* ending);

// The help line every command shows for --max-pixels.
#define MAX_PIXELS_HELP \
    "  --max-pixels N  refuse pictures of more than N pixels (width x height)\n" \
    "                  while opening and decoding: a guard against files that\n" \
    "                  declare a huge picture\n"
// "--max-pixels N" with N > 0.
bool ParseMaxPixels(const std::string& text, int64_t& value);

// The help lines of --options and --timeout.
#define OPEN_OPTIONS_HELP \
    "  --options \"k=v;...\"  options for the open (avpOpenWithOptions): the\n" \
    "                  library's keys (max_pixels, max_packet_bytes,\n" \
    "                  start_at_keyframe=1, protocol_whitelist, format_whitelist)\n" \
    "                  and FFmpeg's (rtsp_transport=tcp, timeout, probesize, ...)\n" \
    "  --timeout MS    the longest the open and each read may take, in\n" \
    "                  milliseconds (default 30000)\n"
// Takes --max-pixels, --options or --timeout at args[i] into `source`,
// advancing i. Returns false when args[i] is none of them; on a bad value
// sets `status` to kExitUsage after reporting it.
bool TakeOpenOption(const std::string& command, const std::vector<std::string>& args, size_t& i,
                    Source& source, int& status);

// --frames and --seconds: where a command stops reading on its own.
struct RunLimits {
    int64_t frames = 0;  // 0: no limit
    double seconds = 0;  // wall-clock seconds of reading; 0: no limit
};
// Takes --frames (and, with `seconds`, --seconds) at args[i]; as
// TakeOpenOption.
bool TakeLimitOption(const std::string& command, const std::vector<std::string>& args, size_t& i,
                     RunLimits& limits, bool seconds, int& status);
// "2", "0.5": seconds above 0, at most a million.
bool ParseSeconds(const std::string& text, double& seconds);
// Prints "framebridge: PATH: interrupted" and returns kExitInterrupted.
int ReportInterrupted(const std::string& path);

// Opens source.path with the source's options and deadline, and attaches
// the reader to Stop. Returns the reader's result.
int32_t OpenReader(const Source& source, Reader& reader);

// The bundled sample clip, used when no file is given.
std::string SamplePath();

// `text` with credentials (a URL's user information, ...) masked as the
// library masks its log lines: what every line that names a source shows.
std::string Masked(const std::string& text);

// Prints "framebridge: PATH: WHAT: result CODE (MEANING)" and returns
// kExitFailure.
int ReportFailure(const std::string& path, const std::string& what, int32_t family, int32_t code);
// Prints "framebridge: PATH: WHAT" and returns kExitFailure.
int ReportProblem(const std::string& path, const std::string& what);
// Prints "framebridge COMMAND: WHAT (see framebridge COMMAND --help)" and
// returns kExitUsage.
int ReportUsage(const std::string& command, const std::string& what);

// Opens `path` (or the sample when empty) for reading; reports failures.
bool OpenSource(const std::string& path, Source& source);
// Makes and opens a software decoder for the source; reports failures.
// `threads` as SetDecoderThreadCount; negative leaves the library's default.
// A software decoder, or with cudaDevice >= 0 a CUDA decoder on that device.
bool OpenDecoder(Source& source, Decoder& decoder, int32_t threads = -1, int32_t cudaDevice = -1);
// "0", "1", ...: a CUDA device index.
bool ParseDeviceIndex(const std::string& text, int32_t& device);

// FFmpeg's name of a codec id, or "unknown".
std::string CodecName(int32_t codecId);
// FFmpeg's name of a pixel format number, or "unknown".
std::string PixelFormatName(int32_t format);

// What the decoding loop saw.
struct LoopStats {
    int64_t packets = 0;
    int64_t keyframes = 0;
    int64_t frames = 0;
    int64_t rejectedPackets = 0;  // packets the decoder refused (invalid data, ...)
    int32_t lastRejection = 0;    // the decoding result of the last refusal
    int64_t timedPackets = 0;     // packets that came with a decoding time
    double firstTimeMs = 0;       // earliest and latest decoding times seen
    double lastTimeMs = 0;
    bool stopped = false;                     // the frame callback asked to stop
    int32_t readEnd = FB_READER_READ_FAILED;  // how reading ended: end of stream, error, deadline
};

// Reads every packet, decodes it and calls `onFrame` after each frame
// received, then drains the decoder. `onFrame` returns false to stop at once
// (no drain). `onPacket`, when set, sees each packet's time.
void DecodeAll(Source& source, Decoder& decoder, LoopStats& stats,
               const std::function<bool()>& onFrame,
               const std::function<void(double timeMs)>& onPacket = nullptr);

// Sends one packet with its times, receiving frames whenever the decoder
// asks for it and after the packet is taken. Returns false when `onFrame`
// asked to stop.
bool SendAndReceive(Decoder& decoder, const AvpPacket& packet, LoopStats& stats,
                    const std::function<bool()>& onFrame);
// The same for bytes without times.
bool SendAndReceive(Decoder& decoder, const uint8_t* data, int32_t size, LoopStats& stats,
                    const std::function<bool()>& onFrame);
// A blank AvpPacket of this version, ready for avpReadNextVideoPacket.
AvpPacket BlankPacket();
// Says so when reading ended with a read error or at the deadline rather
// than at the end of the stream. Returns true when it did.
bool WarnIfReadFailed(const Source& source, const LoopStats& stats);
// Drains the decoder. Returns false when `onFrame` asked to stop.
bool Drain(Decoder& decoder, LoopStats& stats, const std::function<bool()>& onFrame);

// False for a packet time the reader could not tell (some containers leave
// the first packets without one).
bool HasTime(double timeMs);
// Adds a packet's time to the earliest and latest times seen.
void NotePacketTime(LoopStats& stats, double timeMs);

// Says so on the standard error stream when the packets read end well
// before the container's duration (a file cut mid-stream). Returns true
// when it did.
bool WarnIfEndedEarly(const Source& source, const LoopStats& stats);

// Output formats known by name.
enum class ImageKind { Rgb, Rgba, Gray, Yuv };
struct OutputFormat {
    const char* name;
    int32_t code;  // FB_PIXEL_CODE_*
    ImageKind kind;
    // For RGB(A) layouts: where R, G, B, A lie in each pixel, so PNG (which
    // stores RGB or RGBA) can be written from any byte order.
    int order[4];
};
const OutputFormat* FindOutputFormat(const std::string& name);
std::string OutputFormatNames();

// Where the tiles of a contact sheet lie: columns x rows RGB24 tiles on a
// dark background, kGap pixels apart and from the edges.
struct SheetLayout {
    static constexpr int32_t kGap = 4;
    static constexpr uint8_t kBackground = 0x20;
    // Far beyond any screen, and near what FFmpeg's image checks allow.
    static constexpr int32_t kLargestSide = 16384;
    int32_t columns = 0, rows = 0, tileWidth = 0, tileHeight = 0, width = 0, height = 0;

    // Tiles tileWidth wide in the picture's proportions.
    static SheetLayout For(int32_t columns, int32_t rows, int32_t tileWidth, int32_t pictureWidth,
                           int32_t pictureHeight);
    bool TooLarge() const { return width > kLargestSide || height > kLargestSide; }
    int32_t Left(int32_t index) const { return kGap + (index % columns) * (tileWidth + kGap); }
    int32_t Top(int32_t index) const { return kGap + (index / columns) * (tileHeight + kGap); }
    // The background, width * height * 3 bytes.
    std::vector<uint8_t> Blank() const;
    // Copies tile `index` (tileHeight rows of tileWidth * 3 bytes) into its place.
    void Place(std::vector<uint8_t>& sheet, int32_t index, const uint8_t* tile) const;
};

// Argument helpers; false on malformed input.
bool ParsePositive(const std::string& text, int32_t& value);
bool ParsePair(const std::string& text, int32_t& first, int32_t& second);  // "640x360"
bool ParseScaler(const std::string& name, int32_t& flags);
std::string ScalerNames();

// Shows the position against the duration on a terminal, in place; silent
// when the standard error stream is not a terminal.
class Progress {
public:
    explicit Progress(double durationMs);
    void Update(double positionMs);
    void Finish();

private:
    double durationMs_;
    bool enabled_;
    double lastShownSeconds_ = -1;
    bool shown_ = false;
};

// Seconds on a steady clock.
double NowSeconds();

// Takes the value of the option at args[i] ("--name value"), advancing i;
// false when it is missing.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& value);
// True for "-h" and "--help".
bool IsHelp(const std::string& argument);
// True for an argument that looks like an option ("-x", "--name").
bool IsOption(const std::string& argument);
// The last step of every command's argument loop: reports an unknown
// option or a second FILE (`noun`) and returns kExitUsage, or takes `arg` as
// the FILE and returns kExitOk.
int TakeOperand(const std::string& command, const std::string& arg, std::string& path,
                const char* noun = "FILE");

// The commands; `args` excludes the program and command names.
int RunInfo(const std::vector<std::string>& args);
int RunDecode(const std::vector<std::string>& args);
int RunSheet(const std::vector<std::string>& args);
int RunBench(const std::vector<std::string>& args);
int RunFrames(const std::vector<std::string>& args);
// sheet --exact: tiles at exactly spaced frames through the video family,
// opened with the source's --max-pixels, --options and --timeout.
int RunExactSheet(const Source& source, const std::string& outFile, int32_t columns, int32_t rows,
                  int32_t tileWidth, int32_t scalerFlags);
int RunWatch(const std::vector<std::string>& args);
