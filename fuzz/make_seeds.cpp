// Writes the seed corpora of the fuzz targets from the committed fixtures:
// the reader gets each container whole behind its control bytes, the decoder
// gets each video stream's set-up bytes and first packets in its own input
// layout (see decoder_fuzzer.cpp), and the colour converter gets a spread of
// format and size pairs; the video target gets each container behind call
// sequences (see video_fuzzer.cpp) that together set every pixel code, and
// the options target a table of hostile option strings on each open and a
// spread of its sources (see options_fuzzer.cpp).
// Usage: fuzz_make_seeds FIXTURE_DIR OUTPUT_DIR
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadAll(const fs::path& path) {
    // Stream buffer iterators take the bytes raw, whitespace included. A file that cannot be
    // opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void PutU16(Bytes& bytes, unsigned value) {
    // Low byte first, as Header::U16 reads it: 0x1234 is stored as 34 12.
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void PutU32(Bytes& bytes, uint32_t value) {
    PutU16(bytes, value & 0xFFFF);
    PutU16(bytes, value >> 16);
}

// Rows of kDecoders in decoder_fuzzer.cpp.
int DecoderRow(AVCodecID id) {
    // The numbers are positions in the other file's table, so reordering that table means changing
    // them here too. A codec without a row gives -1, and the caller then writes no decoder seeds.
    switch (id) {
        case AV_CODEC_ID_H264: return 0;
        case AV_CODEC_ID_HEVC: return 1;
        case AV_CODEC_ID_MPEG4: return 2;
        case AV_CODEC_ID_MJPEG: return 3;
        case AV_CODEC_ID_MXPEG: return 4;
        default: return -1;
    }
}

void WriteReaderSeeds(const fs::path& fixture, const fs::path& out) {
    const Bytes file = ReadAll(fixture);
    // Three seeks: to the start, the middle and just past the end.
    Bytes seed = {3};
    // 0xFFFD is the target's code for 0 ms. The next two are fractions of the duration over 60000:
    // 30000 gives 0.5 and 60600 gives 1.01.
    PutU16(seed, 0xFFFD);
    PutU16(seed, 30000);
    PutU16(seed, 60600);
    // The fourth position is not used with a count of 3, but it must be there: the container
    // starts at byte 9.
    PutU16(seed, 0);
    seed.insert(seed.end(), file.begin(), file.end());
    Write(out / ("reader_" + fixture.filename().string()), seed);
}

struct OutputChoice {
    uint8_t pixelRow;
    // The bias lets a stored 0 come out as -50, which keeps the decoded size, while 370 comes out
    // as 320.
    uint16_t width, height;  // stored + 50 (the target subtracts it)
    uint8_t flagsRow;
};

void WriteDecoderSeeds(const fs::path& fixture, const fs::path& out) {
    const std::string name = fixture.filename().string();
    const AVInputFormat* forced = fixture.extension() == ".mjpeg" ? av_find_input_format("mjpeg")
                                                                  : nullptr;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, fixture.c_str(), forced, nullptr) < 0) return;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return;
    }
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVCodecID id = stream >= 0 ? context->streams[stream]->codecpar->codec_id : AV_CODEC_ID_NONE;
    // The .mjpeg fixture holds MxPEG pictures behind the plain JPEG demuxer.
    if (name.find("mxpeg") != std::string::npos) id = AV_CODEC_ID_MXPEG;
    const int row = DecoderRow(id);
    if (row < 0) {
        avformat_close_input(&context);
        return;
    }
    const AVCodecParameters* parameters = context->streams[stream]->codecpar;
    Bytes extradata(parameters->extradata, parameters->extradata + parameters->extradata_size);
    Bytes packets;
    AVPacket* packet = av_packet_alloc();
    while (packets.size() < 40000 && av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == stream && packet->size < 65536) {
            PutU16(packets, static_cast<unsigned>(packet->size));
            packets.insert(packets.end(), packet->data, packet->data + packet->size);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);

    // Decoded size in BGR24, a scaled RGBA, a scaled YUV 4:1:1, gray at
    // the decoded size.
    const OutputChoice choices[] = {
        {2, 0, 0, 0}, {8, 50 + 320, 50 + 180, 3}, {5, 50 + 64, 50 + 48, 1}, {6, 0, 0, 6}};
    int variant = 0;
    for (const OutputChoice& choice : choices) {
        Bytes seed = {static_cast<uint8_t>(row)};
        PutU16(seed, static_cast<unsigned>(extradata.size()));
        seed.push_back(choice.pixelRow);
        PutU16(seed, choice.width);
        PutU16(seed, choice.height);
        seed.push_back(choice.flagsRow);
        seed.push_back(variant == 1 ? 3 : 0);  // flush (or reopen) after packet 3
        seed.push_back(static_cast<uint8_t>(variant == 2 ? 3 : 0));
        seed.insert(seed.end(), extradata.begin(), extradata.end());
        seed.insert(seed.end(), packets.begin(), packets.end());
        Write(out / ("decoder_" + name + "_" + std::to_string(variant++)), seed);
    }
    // The same streams on the CUDA rows (6 + the software row): one through
    // FillOutBuffer, one through FillTwoOutBufferGpu.
    for (int twoOutputs = 0; twoOutputs < 2; ++twoOutputs) {
        const OutputChoice& choice = choices[twoOutputs];
        Bytes seed = {static_cast<uint8_t>(6 + row)};
        PutU16(seed, static_cast<unsigned>(extradata.size()));
        seed.push_back(choice.pixelRow);
        PutU16(seed, choice.width);
        PutU16(seed, choice.height);
        seed.push_back(choice.flagsRow);
        seed.push_back(0);
        seed.push_back(static_cast<uint8_t>(twoOutputs ? 4 : 0));
        seed.insert(seed.end(), extradata.begin(), extradata.end());
        seed.insert(seed.end(), packets.begin(), packets.end());
        Write(out / ("decoder_cuda_" + name + "_" + std::to_string(twoOutputs)), seed);
    }
}

void WriteColorConverterSeeds(const fs::path& out) {
    const AVPixelFormat inputs[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
                                    AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12,     AV_PIX_FMT_RGB24,
                                    AV_PIX_FMT_BGRA,    AV_PIX_FMT_GRAY8,    AV_PIX_FMT_YUV411P,
                                    AV_PIX_FMT_P010LE,  AV_PIX_FMT_PAL8,     AV_PIX_FMT_YUYV422};
    const uint32_t flags[] = {SWS_FAST_BILINEAR, SWS_BICUBIC, SWS_POINT | SWS_ACCURATE_RND,
                              SWS_AREA | SWS_FULL_CHR_H_INT};
    const uint16_t sizes[][4] = {
        {64, 48, 64, 48}, {33, 17, 64, 48}, {640, 360, 320, 180}, {16, 16, 8, 8}};
    int index = 0;
    for (AVPixelFormat input : inputs)
        for (int outRow = 0; outRow < 11; ++outRow) {
            const int variant = index % 4;
            Bytes seed;
            PutU16(seed, static_cast<unsigned>(input) + 1);
            PutU16(seed, sizes[variant][0]);
            PutU16(seed, sizes[variant][1]);
            seed.push_back(static_cast<uint8_t>(outRow));
            PutU16(seed, sizes[variant][2]);
            PutU16(seed, sizes[variant][3]);
            PutU32(seed, flags[(index / 4) % 4]);
            seed.push_back(static_cast<uint8_t>(index % 3));
            for (int i = 0; i < 256; ++i) seed.push_back(static_cast<uint8_t>(i * 37 + index));
            Write(out / ("color_converter_" + std::to_string(index++)), seed);
        }
}

// Calls of video_fuzzer.cpp: the call's row, then its five argument bytes.
using VideoCall = std::array<uint8_t, 6>;
enum VideoCallRow : uint8_t {
    kSetOutput,
    kNext,
    kAtIndex,
    kAtTime,
    kBatch,
    kShort,
    kInfo,
    kInterrupt
};
constexpr size_t kVideoMaxCalls = 12;

// Rows of kPixelCodes in video_fuzzer.cpp: 0 YUV420P ... 10 BGRA.
VideoCall Output(uint8_t codeRow, uint8_t width, uint8_t height) {
    return {kSetOutput, codeRow, width, height, 0, 0};
}

void WriteVideoSeed(const fs::path& path, const Bytes& file, uint8_t mode,
                    const std::vector<VideoCall>& calls) {
    Bytes seed = {mode, static_cast<uint8_t>(calls.size())};
    for (size_t i = 0; i < kVideoMaxCalls; ++i)
        for (uint8_t byte : i < calls.size() ? calls[i] : VideoCall{}) seed.push_back(byte);
    seed.insert(seed.end(), file.begin(), file.end());
    Write(path, seed);
}

void WriteVideoSeeds(const fs::path& fixture, const fs::path& out) {
    const Bytes file = ReadAll(fixture);
    const std::string name = "video_" + fixture.filename().string();
    // Exact mode: frames in order, by index (the last, past the end), by
    // time, a batch with checked gaps and a short buffer.
    WriteVideoSeed(out / (name + "_exact"), file, 0,
                   {Output(2, 36, 20),
                    {kNext},
                    {kAtIndex, 2},
                    {kAtIndex, 1},
                    {kAtTime, 5, 0xE8, 0x03},
                    {kBatch, 3, 2, 7, 9, 1},
                    {kShort, 1},
                    {kShort, 0, 6, 1},
                    {kInfo},
                    {kNext},
                    {kAtIndex, 0},
                    {kAtTime, 1}});
    // Approximate mode, the same shape, then an interrupt.
    WriteVideoSeed(out / (name + "_approximate"), file, 1,
                   {Output(7, 33, 17),
                    {kAtIndex, 5, 3},
                    {kNext},
                    {kAtTime, 4, 0x10, 0x27},
                    {kBatch, 5, 5, 2, 6, 0},
                    {kAtIndex, 3},
                    {kAtTime, 0},
                    {kInterrupt},
                    {kNext},
                    {kAtIndex, 2}});
    // Every pixel code, a frame each, at sizes that need no rounding.
    std::vector<VideoCall> first, second;
    for (uint8_t row = 0; row < 12; ++row) {
        std::vector<VideoCall>& calls = row < 6 ? first : second;
        calls.push_back(Output(row, 32 + 4 * (row % 2), 24 + 2 * (row % 3)));
        calls.push_back({row % 2 ? kNext : kAtIndex, 5, static_cast<uint8_t>(row)});
    }
    WriteVideoSeed(out / (name + "_codes_0"), file, 0, first);
    WriteVideoSeed(out / (name + "_codes_1"), file, 2, second);
    // Every pixel code at the small odd sizes where libswscale's vector
    // stores reach past the image: the buffers end at the guard page.
    std::vector<VideoCall> tiny, narrow;
    for (uint8_t row = 0; row < 12; ++row) {
        std::vector<VideoCall>& calls = row < 6 ? tiny : narrow;
        calls.push_back(Output(row, static_cast<uint8_t>(1 + row % 7), 3));
        calls.push_back({kAtIndex, static_cast<uint8_t>(row % 4)});
    }
    WriteVideoSeed(out / (name + "_small_0"), file, 0, tiny);
    WriteVideoSeed(out / (name + "_small_1"), file, 0, narrow);
}

// Option strings that once were, or look like they could be, trouble; the
// harness appends its protocol whitelist to each.
std::vector<std::string> HostileOptions() {
    std::vector<std::string> options = {
        "",
        ";",
        ";;",
        "=",
        "==",
        "a",
        "=1",
        "a=",
        ";a=1;;",
        "fflags=nobuffer",
        "fflags=+nobuffer",
        "fflags=-fastseek",
        "fflags=nobuffer;probesize=1",
        "fflags=0+x",
        "probesize=32",
        "probesize=1",
        "analyzeduration=0",
        "timeout_ms=-1",
        "timeout_ms=0",
        "timeout_ms=1",
        "timeout_ms=99999999999",
        "threads=65",
        "threads=64",
        "threads=0",
        "threads=-1",
        "threads= 1",
        "threads=1 ",
        "seek_mode=approximate",
        "seek_mode=",
        "seek_mode=EXACT",
        "device=cuda:0",
        "device=cuda:999",
        "device=cuda:",
        "device=gpu",
        "max_pixels=1",
        "max_pixels=0",
        "max_pixels=-1",
        "max_pixels=99999999999999999999",
        "max_packet_bytes=1",
        "max_packet_bytes=0",
        "max_packet_bytes=2147483648",
        "start_at_keyframe=1",
        "start_at_keyframe=2",
        "protocol_whitelist=",
        "format_whitelist=",
        "format_whitelist=mov,matroska",
        "format_whitelist=hls",
        "format_whitelist=concat",
        "no_such_option=1",
        "rtsp_transport=tcp",
        "user_agent=x",
        "skip_initial_bytes=100",
        "fpsprobesize=-5",
        "err_detect=explode",
        "fflags=genpts;max_pixels=1000000",
        "max_pixels=1;max_pixels=1000000",
        "seek_mode=approximate;threads=2;timeout_ms=100;max_packet_bytes=100000",
        "skip_frame=nokey",
        "avoid_negative_ts=1",
        "max_delay=-1",
        "correct_ts_overflow=0",
    };
    options.push_back(std::string(4000, 'k') + "=1");
    options.push_back("user_agent=" + std::string(4000, 'v'));
    options.push_back(std::string(1000, ';'));
    options.push_back(std::string(1000, '='));
    return options;
}

// Every hostile string with every open; opens 1 and 3 are the memory opens,
// where a refused option once closed the library's own reader.
void WriteOptionsSeeds(const fs::path& out) {
    const std::vector<std::string> table = HostileOptions();
    int index = 0;
    for (const std::string& options : table) {
        for (uint8_t open = 0; open < 4; ++open) {
            // Sources in turn, so every pair of open and source comes up.
            const uint8_t source = static_cast<uint8_t>((index + open) % 8);
            Bytes seed = {static_cast<uint8_t>(source | (open << 3)), 0};
            seed.insert(seed.end(), options.begin(), options.end());
            Write(out / ("options_" + std::to_string(index) + "_" + std::to_string(open)), seed);
        }
        ++index;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIXTURE_DIR OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    const fs::path fixtures = argv[1];
    const fs::path out = argv[2];
    for (const char* target : {"reader", "decoder", "color_converter", "video", "options"})
        fs::create_directories(out / target);
    for (const auto& entry : fs::directory_iterator(fixtures)) {
        if (!entry.is_regular_file()) continue;
        WriteReaderSeeds(entry.path(), out / "reader");
        WriteDecoderSeeds(entry.path(), out / "decoder");
        WriteVideoSeeds(entry.path(), out / "video");
    }
    WriteColorConverterSeeds(out / "color_converter");
    WriteOptionsSeeds(out / "options");
    return 0;
}
