// Pictures deeper than 8 bits: every deep pixel code, from 10-bit HEVC,
// H.264 High 10 and an 8-bit stream, equals the ffmpeg program's frames in
// that format with the same scaler flags, written against guard pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "convert/pixel_format_codes.h"
#include "decode_loop.h"
#include "framebridge.h"
#include "guard_page.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"
#include "video_handle.h"

namespace {

// A deep format under its two identities. The name goes to av_get_pix_fmt and also, unchanged,
// into the -pix_fmt argument, so it must be spelled as FFmpeg spells it.
struct DeepCode {
    int32_t code;
    const char* name;  // FFmpeg's
};
// The first three tests loop over this table, so a new row is checked for its number, its buffer
// layout and its decoded frames at once.
const DeepCode kDeepCodes[] = {
    {FB_PIXEL_CODE_YUV420P10LE, "yuv420p10le"}, {FB_PIXEL_CODE_P010LE, "p010le"},
    {FB_PIXEL_CODE_YUV444P16LE, "yuv444p16le"}, {FB_PIXEL_CODE_GRAY16LE, "gray16le"},
    {FB_PIXEL_CODE_RGB48LE, "rgb48le"},         {FB_PIXEL_CODE_BGR48LE, "bgr48le"},
    {FB_PIXEL_CODE_RGBA64LE, "rgba64le"},       {FB_PIXEL_CODE_GBRPF32LE, "gbrpf32le"}};

// Width and height must be the fixture's own picture size: they give the buffer size that
// GetOutBufferSize has to match.
struct Source {
    const char* fixture;
    int32_t codec;
    int32_t width, height;
    const char* cliFlags;  // the library's default for a pure format change at this size
};
// The flags decide how the scaler rounds, and frames are compared by MD5, so a flag that differs
// from the library's choice fails the row. The 174x142 row has odd chroma dimensions, 87x71 when
// halved.
const Source kSources[] = {
    {"hevc_10bit.mp4", FB_CODEC_HEVC, 176, 144, "fast_bilinear"},
    {"h264_high10.mp4", FB_CODEC_H264, 174, 142, "fast_bilinear+accurate_rnd"},
    {"h264_bframes.h264", FB_CODEC_H264, 176, 144, "fast_bilinear"}};

TEST(DeepCodes, NameFfmpegsFormats) {
    for (const DeepCode& deep : kDeepCodes)
        EXPECT_EQ(framebridge::PixelFormatFromCode(deep.code), av_get_pix_fmt(deep.name))
            << deep.name;
    // GRAY16LE's own number stays BGRA's code.
    EXPECT_EQ(framebridge::PixelFormatFromCode(30), AV_PIX_FMT_BGRA);
}

TEST(DeepCodes, CalculatorsLayOutTwoBytesASample) {
    for (const DeepCode& deep : kDeepCodes) {
        const AVPixelFormat format = av_get_pix_fmt(deep.name);
        // Alignment 1 means rows without padding. For yuv420p10le, luma takes 174 * 142 * 2 =
        // 49416 bytes and the two 87x71 chroma planes 12354 each, so 74124 for the image and 74188
        // with the 64-byte tail.
        EXPECT_EQ(CalculateBufferSize(deep.code, 174, 142),
                  av_image_get_buffer_size(format, 174, 142, 1) + 64)
            << deep.name;
        uint8_t* planes[8];
        int32_t lines[8];
        // With a null base there is no picture memory to touch; only the return value and the
        // first stride are checked. At width 174 that stride is 348 bytes for yuv420p10le and 1044
        // for rgb48le.
        ASSERT_EQ(CalculatePlaneOffsetsAndStrides(nullptr, deep.code, 174, 142, planes, lines), 0);
        EXPECT_EQ(lines[0], av_image_get_linesize(format, 174, 0)) << deep.name;
    }
    // Literal sizes that do not lean on FFmpeg's arithmetic: 24 + 64 = 88 bytes here. The float
    // format below has three 4-byte samples a pixel, hence 12.
    EXPECT_EQ(CalculateBufferSize(FB_PIXEL_CODE_RGB48LE, 2, 2), 2 * 2 * 6 + 64);
    EXPECT_EQ(CalculateBufferSize(FB_PIXEL_CODE_GBRPF32LE, 2, 2), 2 * 2 * 12 + 64);
}

// Every frame of every source in every deep code through a decoder, each
// delivered into a buffer whose end touches a guard page.
TEST(DeepCodes, DecodedFramesEqualTheProgramsInEveryCode) {
    for (const Source& source : kSources)
        for (const DeepCode& deep : kDeepCodes) {
            SCOPED_TRACE(std::string(source.fixture) + " " + deep.name);
            // Passthrough keeps ffmpeg from duplicating or dropping frames to even out the timing,
            // so its frames pair one to one with the decoder's.
            ORACLE_OR_SKIP(expected, std::string("-i {fixtures}/") + source.fixture +
                                         " -map 0:v:0 -fps_mode passthrough -sws_flags " +
                                         source.cliFlags + " -pix_fmt " + deep.name);
            const MediaFile file = ReadMediaFile(FixturePath(source.fixture));
            DecoderHandle decoder;
            ASSERT_EQ(CreateEX(&decoder, source.codec), FB_DECODE_OK);
            ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
            ASSERT_EQ(SetOutFrameFormat(&decoder, 0, deep.code, 0, 0), FB_OUTPUT_OK);
            const int32_t size = CalculateBufferSize(deep.code, source.width, source.height);
            GuardedRegion region(static_cast<size_t>(size));
            ASSERT_TRUE(region.IsReady());
            // The pointer is placed for the image alone. For rgb48le at 176x144 that is 152064 of
            // the 152128 bytes, so a write into the tail would land on the guard page.
            uint8_t* buffer = region.EndingAtGuard(static_cast<size_t>(size - 64));
            std::vector<std::string> md5s;
            // An ASSERT inside the lambda leaves only the lambda, not the test. The failed frame
            // then adds no hash, and the count check after the loop fails as well.
            DecodeEachFrame(&decoder, file, [&](size_t) {
                ASSERT_EQ(GetOutBufferSize(&decoder), size);
                // The getter answers with FFmpeg's format number, not with the code that was set.
                ASSERT_EQ(GetOutPixelFormat(&decoder), av_get_pix_fmt(deep.name));
                // Only the image is written: a buffer without the 64-byte tail.
                ASSERT_EQ(FillOutBuffer(&decoder, buffer), FB_OUTPUT_OK);
                // Hashed at once because the next frame overwrites the same buffer.
                md5s.push_back(Md5Hex(buffer, static_cast<size_t>(size - 64)));
            });
            // Equal counts are required first, so that expected[i] stays in range.
            ASSERT_EQ(md5s.size(), expected.size());
            for (size_t i = 0; i < md5s.size(); ++i) EXPECT_EQ(md5s[i], Md5Of(expected[i])) << i;
        }
}

// A 10-bit picture delivered at 10 bits is the decoder's own samples.
TEST(DeepCodes, TenBitsKeepEveryBit) {
    ORACLE_OR_SKIP(expected,
                   "-i {fixtures}/hevc_10bit.mp4 -map 0:v:0 -fps_mode passthrough "
                   "-pix_fmt yuv420p10le");
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("hevc_10bit.mp4").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_YUV420P10LE, 0, 0, 0), FB_VIDEO_OK);
    const int64_t bytes = fbVideoBufferSize(video.value);
    // Unlike CalculateBufferSize, this size has no 64-byte tail: exactly 76032 bytes.
    ASSERT_EQ(bytes, 176 * 144 * 3);  // 1.5 samples a pixel, 2 bytes each
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
    std::vector<std::string> md5s;
    bool aboveEightBits = false;
    // Any result other than OK ends the loop, an error as well as the end of the video. The frame
    // count below tells a short run from a complete one.
    while (fbVideoNextFrame(video.value, buffer.data(), bytes, nullptr) == FB_VIDEO_OK) {
        md5s.push_back(Md5Hex(buffer.data(), buffer.size()));
        // Samples are little-endian, so the even offsets hold the low bytes. 513 is stored as 01
        // 02 and sets a low bit; 128 shifted up from 8 bits is 512, stored as 00 02, and does not.
        for (size_t i = 0; i + 1 < buffer.size(); i += 2)
            aboveEightBits |= (buffer[i] & 3) != 0;  // the low bits an 8-bit path loses
    }
    EXPECT_TRUE(aboveEightBits);
    ASSERT_EQ(md5s.size(), expected.size());
    for (size_t i = 0; i < md5s.size(); ++i) EXPECT_EQ(md5s[i], Md5Of(expected[i])) << i;
}

// Scaling and turning work in the deep codes too.
TEST(DeepCodes, ScaledAndTurned) {
    // The order of the filters matters: the picture is turned from 176x144 to 144x176 first, and
    // 64x96 is the size of the turned picture.
    ORACLE_OR_SKIP(expected,
                   "-i {fixtures}/hevc_10bit.mp4 -map 0:v:0 -fps_mode passthrough "
                   "-vf transpose=clock,scale=64:96:flags=bicubic -pix_fmt rgb48le");
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("hevc_10bit.mp4").c_str(), "rotate=90", &video.value),
              FB_VIDEO_OK);
    // 0x4 is libswscale's bicubic flag, matching flags=bicubic above.
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB48LE, 64, 96, 0x4), FB_VIDEO_OK);
    std::vector<uint8_t> buffer(64 * 96 * 6);
    ASSERT_EQ(fbVideoFrameAtIndex(video.value, 3, buffer.data(), buffer.size(), nullptr),
              FB_VIDEO_OK);
    EXPECT_EQ(Md5Hex(buffer.data(), buffer.size()), Md5Of(expected[3]));
}

// The colour converter takes the deep formats in (FFmpeg's numbers) and out
// (codes): its bytes equal a direct libswscale pass with the same flags.
TEST(DeepCodes, ColourConverterTakesThemBothWays) {
    const int32_t width = 64, height = 48;
    // The input side is given as FFmpeg's number and the output side as a library code, as
    // CreateColorConvertor takes them.
    const struct {
        AVPixelFormat in;
        int32_t outCode;
    } rows[] = {{AV_PIX_FMT_YUV420P10LE, FB_PIXEL_CODE_RGB48LE},
                {AV_PIX_FMT_RGB48LE, FB_PIXEL_CODE_YUV444P16LE},
                {AV_PIX_FMT_YUV420P, FB_PIXEL_CODE_GBRPF32LE},
                {AV_PIX_FMT_GRAY16LE, FB_PIXEL_CODE_P010LE}};
    for (const auto& row : rows) {
        const AVPixelFormat out = framebridge::PixelFormatFromCode(row.outCode);
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(row.in)) + " -> " + av_get_pix_fmt_name(out));
        std::vector<uint8_t> input(
            static_cast<size_t>(av_image_get_buffer_size(row.in, width, height, 1)) + 64);
        for (size_t i = 0; i < input.size(); i += 2) {
            // 10-bit-safe samples, so every input format reads them as valid.
            const uint16_t sample = static_cast<uint16_t>(64 + (i * 7) % 877);
            // Low byte first: at i = 100 the sample is 64 + 700 = 764, stored as FC 02. Samples
            // run from 64 to 940.
            input[i] = static_cast<uint8_t>(sample & 0xFF);
            input[i + 1] = static_cast<uint8_t>(sample >> 8);
        }
        void* converter = nullptr;
        ASSERT_EQ(CreateColorConvertor(&converter, row.in, width, height, row.outCode, width,
                                       height, SWS_BICUBIC),
                  FB_CONVERT_OK);
        const int32_t size = CalculateBufferSize(row.outCode, width, height);
        std::vector<uint8_t> output(static_cast<size_t>(size));
        EXPECT_EQ(Convert(&converter, input.data(), 0, output.data()), FB_CONVERT_OK);
        FreeColorConvertor(&converter);

        SwsContext* direct = sws_getContext(width, height, row.in, width, height, out, SWS_BICUBIC,
                                            nullptr, nullptr, nullptr);
        ASSERT_NE(direct, nullptr);
        uint8_t* inPlanes[4];
        int inLines[4];
        // Alignment 1 gives the direct pass the same tightly packed rows in the input and in the
        // wanted output.
        av_image_fill_arrays(inPlanes, inLines, input.data(), row.in, width, height, 1);
        std::vector<uint8_t> wanted(output.size());
        uint8_t* outPlanes[4];
        int outLines[4];
        av_image_fill_arrays(outPlanes, outLines, wanted.data(), out, width, height, 1);
        sws_scale(direct, inPlanes, inLines, 0, height, outPlanes, outLines);
        sws_freeContext(direct);
        // The last 64 bytes lie outside the image and are left out on both sides.
        EXPECT_EQ(Md5Hex(output.data(), output.size() - 64),
                  Md5Hex(wanted.data(), wanted.size() - 64));
    }
}

}  // namespace
