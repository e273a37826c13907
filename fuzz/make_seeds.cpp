// Writes the seed corpora of the fuzz targets from the committed fixtures:
// the reader gets each container whole behind its control bytes, the decoder
// gets each video stream's set-up bytes and first packets in its own input
// layout (see decoder_fuzzer.cpp), and the colour converter gets a spread of
// format and size pairs.
// Usage: fuzz_make_seeds FIXTURE_DIR OUTPUT_DIR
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
    // Opening for output truncates, so a rerun replaces a seed of the same name. The folder must
    // already exist; main creates it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
    const AVInputFormat* forced =
        fixture.extension() == ".mjpeg" ? av_find_input_format("mjpeg") : nullptr;
    AVFormatContext* context = nullptr;
    // A failed open frees the context itself, so only the later exits close it. Such a fixture
    // still has its reader seed.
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
    // A copy, because closing the input below frees the codec parameters.
    Bytes extradata(parameters->extradata, parameters->extradata + parameters->extradata_size);
    Bytes packets;
    AVPacket* packet = av_packet_alloc();
    // The size is tested before each read, so the last packet may carry the total past 40000;
    // packets are never cut.
    while (packets.size() < 40000 && av_read_frame(context, packet) >= 0) {
        // The length prefix has 16 bits, so a packet of 65536 bytes or more is left out whole; a
        // wrapped length would put the target out of step with the packets after it.
        if (packet->stream_index == stream && packet->size < 65536) {
            PutU16(packets, static_cast<unsigned>(packet->size));
            packets.insert(packets.end(), packet->data, packet->data + packet->size);
        }
        // Runs for packets of other streams too, since each successful read hands over a new
        // reference.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);

    // Decoded size in BGR24, a scaled RGBA, a scaled YUV 4:1:1, gray at
    // the decoded size.
    const OutputChoice choices[] = {{2, 0, 0, 0}, {8, 50 + 320, 50 + 180, 3},
                                    {5, 50 + 64, 50 + 48, 1}, {6, 0, 0, 6}};
    // Both the file name suffix and the selector of the control bytes below; it advances only once
    // the seed is named.
    int variant = 0;
    for (const OutputChoice& choice : choices) {
        // The pushes follow the target's byte order exactly: row, set-up count, pixel row, width,
        // height, scaler row, restart packet, option bits. That makes 11 bytes before the set-up
        // data.
        Bytes seed = {static_cast<uint8_t>(row)};
        PutU16(seed, static_cast<unsigned>(extradata.size()));
        seed.push_back(choice.pixelRow);
        PutU16(seed, choice.width);
        PutU16(seed, choice.height);
        seed.push_back(choice.flagsRow);
        seed.push_back(variant == 1 ? 3 : 0);  // flush (or reopen) after packet 3
        // Bit 1 of the 3 makes the target read the decoded planes directly before delivery.
        seed.push_back(static_cast<uint8_t>(variant == 2 ? 3 : 0));
        seed.insert(seed.end(), extradata.begin(), extradata.end());
        seed.insert(seed.end(), packets.begin(), packets.end());
        Write(out / ("decoder_" + name + "_" + std::to_string(variant++)), seed);
    }
    // The same streams on the CUDA rows (6 + the software row): one through
    // FillOutBuffer, one through FillTwoOutBufferGpu.
    for (int twoOutputs = 0; twoOutputs < 2; ++twoOutputs) {
        const OutputChoice& choice = choices[twoOutputs];
        // The CUDA rows repeat the software order after five codecs and one invalid code, so HEVC,
        // row 1, becomes row 7.
        Bytes seed = {static_cast<uint8_t>(6 + row)};
        PutU16(seed, static_cast<unsigned>(extradata.size()));
        seed.push_back(choice.pixelRow);
        PutU16(seed, choice.width);
        PutU16(seed, choice.height);
        seed.push_back(choice.flagsRow);
        seed.push_back(0);
        // 4 is bit 2 of the option byte, which selects the two-output delivery.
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
    const uint16_t sizes[][4] = {{64, 48, 64, 48}, {33, 17, 64, 48}, {640, 360, 320, 180},
                                 {16, 16, 8, 8}};
    // One counter drives the sizes, flags, conversion count, pixel bytes and file name. 12 inputs
    // by 11 outputs make 132 seeds.
    int index = 0;
    for (AVPixelFormat input : inputs)
        for (int outRow = 0; outRow < 11; ++outRow) {
            const int variant = index % 4;
            Bytes seed;
            // The target subtracts one so that NONE can be expressed; YUV420P, value 0, is
            // therefore stored as 1.
            PutU16(seed, static_cast<unsigned>(input) + 1);
            PutU16(seed, sizes[variant][0]);
            PutU16(seed, sizes[variant][1]);
            seed.push_back(static_cast<uint8_t>(outRow));
            PutU16(seed, sizes[variant][2]);
            PutU16(seed, sizes[variant][3]);
            // The flags move on only after all four sizes have been used, so the pairs repeat
            // every 16 seeds: index 5 takes sizes[1] with flags[1].
            PutU32(seed, flags[(index / 4) % 4]);
            seed.push_back(static_cast<uint8_t>(index % 3));
            // 37 is odd, so the 256 bytes are all different; the target repeats them to fill
            // larger images.
            for (int i = 0; i < 256; ++i) seed.push_back(static_cast<uint8_t>(i * 37 + index));
            Write(out / ("color_converter_" + std::to_string(index++)), seed);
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
    for (const char* target : {"reader", "decoder", "color_converter"})
        fs::create_directories(out / target);
    // Subfolders are not entered. Each regular file becomes a reader seed, whether or not FFmpeg
    // can open it.
    for (const auto& entry : fs::directory_iterator(fixtures)) {
        if (!entry.is_regular_file()) continue;
        WriteReaderSeeds(entry.path(), out / "reader");
        WriteDecoderSeeds(entry.path(), out / "decoder");
    }
    WriteColorConverterSeeds(out / "color_converter");
    return 0;
}
