// Decoded frames into host buffers: output settings, the calculators and
// FillOutBuffer, checked against the ffmpeg CLI and direct libswscale calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "convert/conversion_state.h"
#include "convert/frame_binding.h"
#include "convert/pixel_format_codes.h"
#include "convert/sws_scale_video_converter.h"
#include "decode_loop.h"
#include "decoder/base_video_decoder.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"

namespace {

// The cast from the handle's untyped pointer is unchecked, so the handle must already hold a
// created decoder. The reference points into that decoder and is only good while the decoder
// lives.
framebridge::ConversionState& StateOf(DecoderHandle& handle) {
    return static_cast<framebridge::BaseVideoDecoder*>(handle.value)->Conversion();
}

// Decodes `fixture` and delivers every frame with the settings given,
// returning the md5 of every output image.
std::vector<std::string> DeliverAll(const char* fixture, int32_t codec, int32_t code,
                                    int32_t width, int32_t height, int32_t flags = 0,
                                    int32_t threads = 1, size_t offset = 0) {
    // The settings are stated before the first packet, so the first frame is already delivered
    // with them. Passing 0 for width and height leaves the size to the decoded frame.
    const MediaFile file = ReadMediaFile(FixturePath(fixture));
    DecoderHandle decoder;
    // EXPECT is used here because the ASSERT macros return without a value, which a function
    // returning a vector cannot do. The lambda below returns nothing, so it can use them.
    EXPECT_EQ(CreateEX(&decoder, codec), FB_DECODE_OK);
    EXPECT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    EXPECT_EQ(SetOutFrameFormat(&decoder, flags, code, width, height), FB_OUTPUT_OK);
    // With one thread the setter is not called, so those runs use the decoder's default count.
    if (threads != 1) {
        EXPECT_EQ(SetOutputThreadCount(&decoder, threads), FB_OUTPUT_OK);
    }
    std::vector<std::string> md5s;
    std::vector<uint8_t> buffer;
    // A failed ASSERT in this lambda leaves only the current frame's call, so that frame adds no
    // md5 and the returned list comes out shorter than the frame count.
    DecodeEachFrame(&decoder, file, [&](size_t) {
        const int32_t size = GetOutBufferSize(&decoder);
        // The reported size counts 64 bytes beyond the image. Anything not above 64 would hold no
        // image, and the subtraction for the md5 below would give zero or less.
        ASSERT_GT(size, 64);
        // The vector is refilled with zeros for each frame, so bytes left from the previous
        // picture cannot hide a row that was not written. The extra offset bytes let the image
        // start at a shifted address without running past the end.
        buffer.assign(static_cast<size_t>(size) + offset, 0);
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data() + offset), FB_OUTPUT_OK);
        // The last 64 bytes are left out of the md5, so the sum covers the packed image alone and
        // can be compared with the md5 of a raw ffmpeg frame.
        md5s.push_back(Md5Hex(buffer.data() + offset, static_cast<size_t>(size - 64)));
    });
    return md5s;
}

// ------------------------------------------------------------------------
// Pixel format codes and the calculators.

TEST(PixelFormatCodes, CodesNameFfmpegFormats) {
    // The codes are the library's own numbers and differ from FFmpeg's enum values in places: code
    // 28 is RGBA, whose enum value is 26. Looking the format up by name keeps the expected side
    // independent of both.
    const std::pair<int32_t, const char*> rows[] = {
        {FB_PIXEL_CODE_YUV420P, "yuv420p"}, {FB_PIXEL_CODE_RGB24, "rgb24"},
        {FB_PIXEL_CODE_BGR24, "bgr24"},     {FB_PIXEL_CODE_YUV422P, "yuv422p"},
        {FB_PIXEL_CODE_YUV444P, "yuv444p"}, {FB_PIXEL_CODE_YUV411P, "yuv411p"},
        {FB_PIXEL_CODE_GRAY8, "gray"},      {FB_PIXEL_CODE_ARGB, "argb"},
        {FB_PIXEL_CODE_RGBA, "rgba"},       {FB_PIXEL_CODE_ABGR, "abgr"},
        {FB_PIXEL_CODE_BGRA, "bgra"}};
    for (auto [code, name] : rows)
        EXPECT_EQ(framebridge::PixelFormatFromCode(code), av_get_pix_fmt(name))
            << "code " << code << " " << name;
}

// The values include gaps between valid codes (6, 9), both sides of the 27 to 30 run (26, 31), a
// negative and a large one. Code 1 is also unknown here, although delivery later treats it as
// BGR24.
TEST(PixelFormatCodes, CodesOutsideTheTableNameNoFormat) {
    for (int32_t code : {1, 6, 9, 26, 31, -1, 1000})
        EXPECT_EQ(framebridge::PixelFormatFromCode(code), AV_PIX_FMT_NONE) << "code " << code;
}

// A size is the packed image plus 64 bytes. BGR24 at 6x4 is 6*4*3 = 72, plus 64 = 136. YUV420P at
// 5x3 rounds the chroma up to 3x2, so 15 + 6 + 6 = 27, plus 64 = 91. RGBA at 32767x32767 needs
// about 4.29 billion bytes, more than an int32_t holds, and so answers -1 like an unknown code or
// a size that is not positive.
TEST(Calculators, BufferSizes) {
    struct Row { int32_t code, width, height, bytes; } rows[] = {
        {3, 6, 4, 136},       {0, 5, 3, 91},        {6, 640, 480, -1},     {3, 0, 480, -1},
        {28, 640, 360, 921664}, {0, 640, 360, 345664}, {3, 1920, 1080, 6220864},
        {3, -4, 4, -1},       {3, INT32_MAX, INT32_MAX, -1}, {28, 32767, 32767, -1}};
    for (const Row& row : rows)
        EXPECT_EQ(CalculateBufferSize(row.code, row.width, row.height), row.bytes)
            << row.code << " " << row.width << "x" << row.height;
}

TEST(Calculators, PlaneOffsetsAndStrides) {
    uint8_t buffer[128];
    uint8_t* planes[8];
    int32_t lines[8];
    // Code 0 at 6x4 has 24 luma bytes, then two 3x2 chroma planes of 6 bytes each. The planes
    // therefore start at 0, 24 and 30, with no padding between rows or planes.
    ASSERT_EQ(CalculatePlaneOffsetsAndStrides(buffer, 0, 6, 4, planes, lines), 0);
    EXPECT_EQ(planes[0], buffer);
    EXPECT_EQ(planes[1], buffer + 24);
    EXPECT_EQ(planes[2], buffer + 30);
    EXPECT_EQ(lines[0], 6);
    EXPECT_EQ(lines[1], 3);
    EXPECT_EQ(lines[2], 3);
    // All eight entries are written, not just the three in use, so a caller may pass uninitialised
    // arrays.
    for (int i = 3; i < 8; ++i) {
        EXPECT_EQ(planes[i], nullptr);
        EXPECT_EQ(lines[i], 0);
    }
    // The arrays are filled with non-zero values first, so the zeros checked after the failing
    // call must come from that call and not from the earlier success.
    for (int i = 0; i < 8; ++i) {
        planes[i] = buffer;
        lines[i] = 5;
    }
    EXPECT_EQ(CalculatePlaneOffsetsAndStrides(buffer, 9, 6, 4, planes, lines), -1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(planes[i], nullptr);
        EXPECT_EQ(lines[i], 0);
    }
}

// The frame only points into the stack buffer and does not own it, while the owner frees the frame
// itself. BindFrame returns the bare image size, 72 for BGR24 at 6x4, without the 64 extra bytes
// that CalculateBufferSize adds.
TEST(FrameBindingTest, BindsHostBuffersWithoutGaps) {
    const framebridge::FramePtr owner(av_frame_alloc());
    ASSERT_NE(owner, nullptr);
    AVFrame* frame = owner.get();
    uint8_t buffer[128];
    EXPECT_EQ(framebridge::BindFrame(frame, AV_PIX_FMT_BGR24, 6, 4, buffer), 72);
    EXPECT_EQ(frame->data[0], buffer);
    EXPECT_EQ(frame->linesize[0], 18);
    EXPECT_EQ(frame->data[1], nullptr);
    // The same frame is bound again without unbinding first. The three-plane layout replaces the
    // old one: 24 + 6 + 6 = 36 bytes, with the third plane at 30.
    EXPECT_EQ(framebridge::BindFrame(frame, AV_PIX_FMT_YUV420P, 6, 4, buffer), 36);
    EXPECT_EQ(frame->data[2], buffer + 30);
    // Unbinding clears the data pointers but leaves the size and format on the frame, so those
    // fields alone do not tell whether a buffer is bound.
    framebridge::UnbindFrame(frame);
    EXPECT_EQ(frame->data[0], nullptr);
    EXPECT_EQ(frame->width, 6);
    EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
    // A failed bind returns a negative value and leaves no data pointer behind, yet the format
    // field already holds the refused value.
    EXPECT_LT(framebridge::BindFrame(frame, -1, 6, 4, buffer), 0);
    EXPECT_EQ(frame->data[0], nullptr);
    EXPECT_EQ(frame->format, -1);
}

// Flag 1 is fast bilinear, and 0x40001 adds accurate rounding (0x40000). The extra flag appears
// when the size stays the same, the format changes and a side is off the grid, as with width 1918
// or height 1082. Keeping the format, or scaling 1918x1080 to 960x540, leaves plain 1.
TEST(DefaultFlags, AccurateRoundingOnlyForPureFormatConversionsOffTheGrid) {
    struct Row { int inW, inH, inF, outW, outH, outF, flags; } rows[] = {
        {1920, 1080, 0, 1920, 1080, 3, 1},       {1918, 1080, 0, 1918, 1080, 3, 0x40001},
        {1920, 1082, 0, 1920, 1082, 3, 0x40001}, {1918, 1080, 0, 1918, 1080, 0, 1},
        {1918, 1080, 0, 960, 540, 3, 1}};
    for (const Row& r : rows)
        EXPECT_EQ(framebridge::DefaultScalerFlags(r.inW, r.inH, r.inF, r.outW, r.outH, r.outF), r.flags);
}

// ------------------------------------------------------------------------
// Output settings before and after frames.

TEST(OutputSettings, GettersFollowStatedAndDecodedValues) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    // With no stated output and no frame there is nothing to derive a size or format from, so all
    // four getters answer -1.
    EXPECT_EQ(GetOutBufferSize(&decoder), -1);
    EXPECT_EQ(GetWidth(&decoder), -1);
    EXPECT_EQ(GetHeight(&decoder), -1);
    EXPECT_EQ(GetOutPixelFormat(&decoder), -1);

    // A fully stated format and size is enough to answer before any frame: 640 * 360 * 4 + 64 =
    // 921664.
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 28, 640, 360), FB_OUTPUT_OK);
    EXPECT_EQ(GetOutBufferSize(&decoder), 921664);
    EXPECT_EQ(GetWidth(&decoder), 640);
    EXPECT_EQ(GetHeight(&decoder), 360);
    // The getter answers FFmpeg's enum value, 26 for RGBA, and not the code 28 that was passed in.
    EXPECT_EQ(GetOutPixelFormat(&decoder), 26);
    // The setter accepts a code outside the table. Until a frame exists the getter reports it as
    // no format.
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 1, 0, 0), FB_OUTPUT_OK);
    EXPECT_EQ(GetOutPixelFormat(&decoder), -1);

    // The checks sit in a callback that would never run if decoding gave no frame. This flag makes
    // the test fail in that case instead of passing empty.
    bool checked = false;
    DecodeEachFrame(&decoder, file, [&](size_t index) {
        if (index != 0) return;
        checked = true;
        EXPECT_EQ(GetOutPixelFormat(&decoder), 3);  // code 1: BGR24 once a frame exists
        // Once a frame is held, a size of 0x0 resolves to the decoded 176x144, so changing only
        // the code changes the buffer size from three to four bytes a pixel.
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 3, 0, 0), FB_OUTPUT_OK);
        EXPECT_EQ(GetOutBufferSize(&decoder), 176 * 144 * 3 + 64);
        EXPECT_EQ(GetWidth(&decoder), 176);
        EXPECT_EQ(GetHeight(&decoder), 144);
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 28, 0, 0), FB_OUTPUT_OK);
        EXPECT_EQ(GetOutBufferSize(&decoder), 176 * 144 * 4 + 64);
        EXPECT_EQ(GetOutPixelFormat(&decoder), 26);
        // A lone width is ignored, and the getters say so: they describe
        // what FillOutBuffer writes.
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 3, 800, 0), FB_OUTPUT_OK);
        EXPECT_EQ(GetWidth(&decoder), 176);
        EXPECT_EQ(GetHeight(&decoder), 144);
        EXPECT_EQ(GetOutBufferSize(&decoder), 176 * 144 * 3 + 64);
        std::vector<uint8_t> buffer(176 * 144 * 3 + 64);
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        // The build fixed what the request left unset; the request stays
        // as stated.
        EXPECT_EQ(GetWidth(&decoder), 176);
        // Three views of the settings are compared. The request keeps what the caller said (width
        // 800, flags 0), the effective settings give the size in use (176), and the settled ones
        // hold what the build chose (flags 1, format 3).
        EXPECT_EQ(StateOf(decoder).Settled().scalerFlags, 1);
        EXPECT_EQ(StateOf(decoder).Settled().pixelFormat, 3);
        EXPECT_EQ(StateOf(decoder).Effective().width, 176);
        EXPECT_EQ(StateOf(decoder).Request().width, 800);
        EXPECT_EQ(StateOf(decoder).Request().scalerFlags, 0);
    });
    EXPECT_TRUE(checked);
}

// The same empty handle gives different answers by call: the setter returns the no-frame code, the
// getters -1, and FillOutBuffer has a code of its own. Callers that branch on these values depend
// on the difference.
TEST(OutputSettings, EmptyHandleAndNoFrame) {
    void* empty = nullptr;
    uint8_t buffer[64];
    EXPECT_EQ(SetOutFrameFormat(&empty, 0, 3, 10, 10), FB_OUTPUT_NO_FRAME);
    EXPECT_EQ(GetOutBufferSize(&empty), -1);
    EXPECT_EQ(GetWidth(&empty), -1);
    EXPECT_EQ(GetHeight(&empty), -1);
    EXPECT_EQ(GetOutPixelFormat(&empty), -1);
    EXPECT_EQ(FillOutBuffer(&empty, buffer), FB_OUTPUT_EMPTY_HANDLE);

    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    EXPECT_EQ(FillOutBuffer(&decoder, buffer), FB_OUTPUT_NO_FRAME);
    // Without a frame the call returns before a converter is built, so a too early delivery leaves
    // no cached state behind.
    EXPECT_EQ(StateOf(decoder).converter, nullptr);
}

// ------------------------------------------------------------------------
// Pictures.

struct Fixture {
    const char* name;
    int32_t codec;
    int32_t nativeCode;  // the decoded layout's pixel format code
    // The decoded size, used wherever a test passes 0x0 and needs the real numbers for its
    // expected side.
    int width, height;
};
// The set mixes codecs, 4:2:0 and 4:2:2 layouts, full-range MJPEG, a BT.709 stream and one width
// that is off the grid. Tests below tell the large stream apart by a width above 1000, so a new
// entry wider than that is skipped or cut down there too.
const Fixture kFixtures[] = {
    {"h264_bframes.h264", FB_CODEC_H264, 0, 176, 144},
    {"hevc_bframes.hevc", FB_CODEC_HEVC, 0, 176, 144},
    {"mpeg4_bframes.avi", FB_CODEC_MPEG4, 0, 176, 144},
    {"mjpeg_full420.avi", FB_CODEC_MJPEG, 0, 176, 144},
    {"mjpeg_full422.avi", FB_CODEC_MJPEG, 4, 176, 144},
    {"h264_1918x1080.h264", FB_CODEC_H264, 0, 1918, 1080},
    {"h264_bt709.h264", FB_CODEC_H264, 0, 320, 180},
};

TEST(Pictures, DecodedLayoutEqualsTheCliDecode) {
    for (const Fixture& f : kFixtures) {
        // The trace adds the fixture name to any failure in this pass of the loop, including those
        // raised inside DeliverAll.
        SCOPED_TRACE(f.name);
        // Passthrough stops the CLI from repeating or dropping frames to even out timestamps.
        // Without it the two md5 lists could differ in length though every picture matched.
        auto expected = FfmpegFrameMd5(std::string("-i {fixtures}/") + f.name +
                                       " -map 0:v:0 -fps_mode passthrough");
        // The skip returns from the whole test, so one missing oracle answer also ends the
        // fixtures that follow.
        if (!expected) GTEST_SKIP() << "no ffmpeg oracle";
        EXPECT_EQ(DeliverAll(f.name, f.codec, f.nativeCode, 0, 0), *expected);
    }
}

// These names go into the CLI's format filter, so they must be spelled as FFmpeg spells them. A
// code added to the RGB and gray test needs a case here, because the default is not a format name.
const char* FormatName(int32_t code) {
    switch (code) {
        case 2: return "rgb24";
        case 3: return "bgr24";
        case 8: return "gray";
        case 27: return "argb";
        case 28: return "rgba";
        case 29: return "abgr";
        case 30: return "bgra";
        default: return "?";
    }
}

// Only the two values DefaultScalerFlags is expected to give are told apart. Any other value is
// named as plain fast bilinear, so this cannot be used for bicubic flags.
std::string FlagNames(int32_t flags) {
    return flags == (SWS_FAST_BILINEAR | SWS_ACCURATE_RND) ? "fast_bilinear+accurate_rnd"
                                                           : "fast_bilinear";
}

// RGB and gray outputs, at the decoded size and scaled, equal what the CLI's
// scale filter makes with the flags the library chose; this covers the
// full-range MJPEG sources and the BT.709-tagged stream.
TEST(Pictures, RgbAndGrayOutputsEqualTheCliScaleFilter) {
    const int32_t codes[] = {3, 2, 28, 30, 27, 29, 8};
    // Mismatches are collected and printed together, so one run shows whether a fault follows a
    // format, a size or a fixture.
    std::vector<std::string> mismatches;
    const std::pair<int, int> scaled[] = {{0, 0}, {640, 360}, {321, 241}};
    for (const Fixture& f : kFixtures) {
        if (f.width > 1000) continue;  // the odd-width stream is covered below
        for (int32_t code : codes) {
            for (auto [w, h] : scaled) {
                // Zeros become the decoded size before the flags are asked for. Otherwise 176x144
                // to 0x0 would look like scaling, and the rule for pure format conversions would
                // not be applied.
                const int outW = w ? w : f.width, outH = h ? h : f.height;
                const int32_t flags = framebridge::DefaultScalerFlags(f.width, f.height, 0, outW, outH,
                                                         framebridge::PixelFormatFromCode(code));
                const std::string name = std::string(f.name) + " " + FormatName(code) + " " +
                                         std::to_string(outW) + "x" + std::to_string(outH);
                // For code 3 at 640x360 this gives scale=640:360:flags=fast_bilinear,format=bgr24.
                // The format filter behind the scaler makes the scaler itself produce that format,
                // so there is a single conversion, as in the library.
                auto expected = FfmpegFrameMd5(
                    std::string("-i {fixtures}/") + f.name + " -map 0:v:0 -fps_mode passthrough -vf scale=" +
                    std::to_string(outW) + ":" + std::to_string(outH) + ":flags=" + FlagNames(flags) +
                    ",format=" + FormatName(code));
                if (!expected) GTEST_SKIP() << "no ffmpeg oracle";
                if (DeliverAll(f.name, f.codec, code, w, h) != *expected) mismatches.push_back(name);
            }
        }
    }
    EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
}

// A width of 1918 is off the grid and the size is kept, so the library is expected to add accurate
// rounding by itself. The CLI is told the same flags by hand, and a wrong default would show up as
// different md5s.
TEST(Pictures, OddWidthFormatConversionUsesAccurateRounding) {
    auto expected = FfmpegFrameMd5(
        "-i {fixtures}/h264_1918x1080.h264 -map 0:v:0 -fps_mode passthrough "
        "-vf scale=1918:1080:flags=fast_bilinear+accurate_rnd,format=bgr24");
    if (!expected) GTEST_SKIP() << "no ffmpeg oracle";
    EXPECT_EQ(DeliverAll("h264_1918x1080.h264", FB_CODEC_H264, 3, 0, 0), *expected);
}

// YUV outputs keep the source's range, where the CLI would squeeze a
// full-range source; the oracle is a direct libswscale call that keeps it.
TEST(Pictures, YuvOutputsKeepTheSourceRange) {
    const MediaFile file = ReadMediaFile(FixturePath("mjpeg_full420.avi"));
    // These are the planar YUV codes: 4:2:0, 4:2:2, 4:4:4 and 4:1:1. The size 321x241 is odd both
    // ways, so the chroma planes have to round up.
    for (int32_t code : {0, 4, 5, 7}) {
        for (auto [w, h] : {std::pair<int, int>{0, 0}, {321, 241}}) {
            const int outW = w ? w : 176, outH = h ? h : 144;
            const bool decodedSize = w == 0;  // lambdas cannot capture w itself in C++17
            const auto outFormat = framebridge::PixelFormatFromCode(code);
            DecoderHandle decoder;
            ASSERT_EQ(CreateEX(&decoder, FB_CODEC_MJPEG), FB_DECODE_OK);
            ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
            ASSERT_EQ(SetOutFrameFormat(&decoder, 0, code, w, h), FB_OUTPUT_OK);
            DecodeEachFrame(&decoder, file, [&](size_t) {
                std::vector<uint8_t> ours(static_cast<size_t>(GetOutBufferSize(&decoder)));
                ASSERT_EQ(FillOutBuffer(&decoder, ours.data()), FB_OUTPUT_OK);

                uint8_t* planes[8];
                // The decoder's own planes feed the direct call, so both sides convert the same
                // decoded picture and any difference comes from the conversion.
                int32_t lines[8];
                int32_t format, width, height;
                ASSERT_EQ(GetDecoderBackBufferUnsafe(&decoder, planes, lines, &format, &width, &height), FB_DECODE_OK);
                const int flags = framebridge::DefaultScalerFlags(176, 144, 0, outW, outH, outFormat);
                // Both sides named full range: libswscale keeps the range.
                const AVPixelFormat fullRangeOut = code == 0   ? AV_PIX_FMT_YUVJ420P
                                                   : code == 4 ? AV_PIX_FMT_YUVJ422P
                                                   : code == 5 ? AV_PIX_FMT_YUVJ444P
                                                               : AV_PIX_FMT_YUVJ411P;
                // The source is named as the full-range format too. If only one side were,
                // libswscale would convert between ranges and the comparison would fail on correct
                // output.
                SwsContext* direct = sws_getContext(176, 144, AV_PIX_FMT_YUVJ420P, outW, outH,
                                                    fullRangeOut, flags, nullptr, nullptr, nullptr);
                // Both vectors start as zeros and have the same length, so the comparison below
                // also requires the last 64 bytes of the library's buffer to stay zero.
                std::vector<uint8_t> theirs(ours.size());
                uint8_t* outPlanes[4];
                int outLines[4];
                // Alignment 1 packs the rows without padding, which is how FillOutBuffer lays them
                // out. A larger alignment would shift rows at width 321.
                av_image_fill_arrays(outPlanes, outLines, theirs.data(), outFormat, outW, outH, 1);
                sws_scale(direct, planes, lines, 0, 144, outPlanes, outLines);
                sws_freeContext(direct);
                EXPECT_TRUE(ours == theirs) << "code " << code << " " << outW << "x" << outH;
                if (code == 0 && decodedSize) {  // the decoded layout is the picture's own bytes
                    // At the decoded size and layout the result must also equal the packed planes
                    // themselves. This catches an error that both scaler calls might share.
                    const std::vector<uint8_t> own = PackImage(planes, lines, format, width, height);
                    EXPECT_TRUE(std::equal(own.begin(), own.end(), ours.begin()));
                }
            });
        }
    }
}

// Every output of the tables above, with the library's flags, bicubic and
// error-diffusion dithering (which libswscale keeps on one thread), is the
// one-thread output byte for byte on 2, 3 and one-per-core threads.
TEST(ThreadedOutput, EqualsTheOneThreadOutputForEveryFormatSizeAndFlag) {
    // Six small fixtures with 11 codes, 3 flag sets and 3 sizes give 594 cases, and the large
    // stream adds 2 codes with 3 flag sets, so 600 in all. Each is decoded four times, which is
    // why the large stream is cut down.
    const int32_t codes[] = {3, 2, 28, 30, 27, 29, 8, 0, 4, 5, 7};
    const int32_t flagSets[] = {0, SWS_BICUBIC, SWS_BICUBIC | SWS_ERROR_DIFFUSION};
    const std::pair<int, int> sizes[] = {{0, 0}, {640, 360}, {321, 241}};
    std::vector<std::string> mismatches;
    for (const Fixture& f : kFixtures) {
        const bool large = f.width > 1000;  // its decoded size is enough
        for (int32_t code : codes) {
            if (large && code != 3 && code != 28) continue;
            for (int32_t flags : flagSets) {
                for (auto [w, h] : sizes) {
                    if (large && w != 0) continue;
                    const auto one = DeliverAll(f.name, f.codec, code, w, h, flags);
                    // Two empty lists would compare equal, so a fixture that delivered nothing
                    // must fail here.
                    ASSERT_FALSE(one.empty());
                    // A count of 0 asks for one thread per core, so that run splits the picture
                    // differently from machine to machine.
                    for (int32_t threads : {2, 3, 0}) {
                        if (DeliverAll(f.name, f.codec, code, w, h, flags, threads) != one)
                            mismatches.push_back(std::string(f.name) + " code " + std::to_string(code) +
                                                 " " + std::to_string(w) + "x" + std::to_string(h) +
                                                 " flags " + std::to_string(flags) + " threads " +
                                                 std::to_string(threads));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
}

// libswscale picks other vector code for planes that are not 16-byte
// aligned: host buffers at odd addresses get the same bytes too.
TEST(ThreadedOutput, AnOddlyAlignedHostBufferGetsTheOneThreadBytes) {
    for (int32_t code : {3, 28, 0, 8, 4, 5}) {
        const auto one = DeliverAll("h264_bframes.h264", FB_CODEC_H264, code, 640, 360);
        // None of these offsets is a multiple of 16. The reference run uses no offset and one
        // thread, so address and thread count both vary against it.
        for (size_t offset : {1, 3, 8}) {
            EXPECT_EQ(DeliverAll("h264_bframes.h264", FB_CODEC_H264, code, 640, 360, 0, 3, offset), one)
                << "code " << code << " offset " << offset;
        }
    }
}

// RGBA at 640 has rows of 2560 bytes, 40 * 64, and YUV420P has 640 and 320, so both run threaded.
// BGR24 at 176 has 528 bytes, 8.25 * 64, and the 4:1:1 chroma at 640 has 160, 2.5 * 64, so both
// stay on one thread although three were asked for.
TEST(ThreadedOutput, RunsThreadedOnlyWhereEveryRowIsAWholeNumberOf64Bytes) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    struct Row { int32_t code, width, height; bool threaded; } rows[] = {
        {28, 640, 360, true}, {0, 640, 360, true}, {3, 0, 0, false}, {7, 640, 360, false},
    };
    for (const Row& row : rows) {
        DecoderHandle decoder;
        ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, row.code, row.width, row.height), FB_OUTPUT_OK);
        ASSERT_EQ(SetOutputThreadCount(&decoder, 3), FB_OUTPUT_OK);
        // The buffer is sized for the largest row of the table, RGBA at 640x360, so it serves the
        // smaller outputs as well.
        std::vector<uint8_t> buffer(640 * 360 * 4 + 64);
        size_t frames = DecodeEachFrame(&decoder, file, [&](size_t) {
            ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
            // The converter exists only after the first delivery, so it is fetched after
            // FillOutBuffer. The downcast is unchecked and relies on the decoder building this
            // class.
            auto* converter = static_cast<framebridge::SwsScaleVideoConverter*>(StateOf(decoder).converter.get());
            EXPECT_EQ(converter->RunsThreaded(), row.threaded) << "code " << row.code;
        });
        // The expectations are inside the callback, so a run without frames would otherwise pass.
        EXPECT_GT(frames, 0u);
    }
}

// ------------------------------------------------------------------------
// The converter cache.

TEST(ConverterCache, OneConverterServesARunAndFlagsAloneNeverRebuild) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    std::vector<uint8_t> buffer(640 * 360 * 4 + 64);
    // Converters are told apart by serial and not by address, because a new one may be allocated
    // where the old one was freed.
    uint64_t first = 0;
    DecodeEachFrame(&decoder, file, [&](size_t index) {
        // From frame 5 the settled flags read 4, but the converter is still the one from frame 0.
        // New flags take effect only when something else, such as the size or format, forces a
        // build.
        if (index == 5) {
            ASSERT_EQ(SetOutFrameFormat(&decoder, 4 /* bicubic */, 3, 0, 0), FB_OUTPUT_OK);
        }
        // Changing the format and size does force a build, and the new converter must report
        // exactly the stated output.
        if (index == 10) {
            ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 28, 640, 360), FB_OUTPUT_OK);
        }
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        framebridge::BaseVideoConverter* current = StateOf(decoder).converter.get();
        if (index == 0) first = current->serial;
        if (index < 10) {
            EXPECT_EQ(current->serial, first) << "frame " << index;
            EXPECT_EQ(StateOf(decoder).Settled().scalerFlags, index < 5 ? 1 : 4);
        } else {
            EXPECT_NE(current->serial, first);
            EXPECT_TRUE(current->IsSameOutput(AV_PIX_FMT_RGBA, 640, 360));
        }
    });
}

// The setter alone does not replace the converter. The next FillOutBuffer compares the thread
// counts and rebuilds when they differ, so each serial is read after the delivery.
TEST(ConverterCache, AChangedThreadCountRebuildsAtTheNextDelivery) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    std::vector<uint8_t> buffer(176 * 144 * 3 + 64);
    std::vector<uint64_t> serials;
    DecodeEachFrame(&decoder, file, [&](size_t index) {
        // 1 -> 4 -> 4 (no change) -> 0 -> 1.
        const int32_t counts[] = {1, 4, 4, 0, 1};
        // Frame 0 runs with the default and expects it to match a count of 1. The repeated 4 at
        // index 2 shows that setting the same value again causes no rebuild.
        if (index < 5 && index > 0) {
            ASSERT_EQ(SetOutputThreadCount(&decoder, counts[index]), FB_OUTPUT_OK);
        }
        if (index == 5) {  // refused: the count in force is kept
            // Both refused values are tried just before a delivery. If either had been stored, the
            // serial at index 5 would differ from the one at index 4.
            EXPECT_EQ(SetOutputThreadCount(&decoder, 65), FB_OUTPUT_BAD_ARGUMENT);
            EXPECT_EQ(SetOutputThreadCount(&decoder, -1), FB_OUTPUT_BAD_ARGUMENT);
        }
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        serials.push_back(StateOf(decoder).converter->serial);
        if (index < 5) {
            EXPECT_TRUE(StateOf(decoder).converter->IsSameThreadCount(counts[index])) << index;
        }
    });
    // The checks below index up to 5 and read the last entry, which has to be a later frame for
    // that final comparison to say anything.
    ASSERT_GT(serials.size(), 6u);
    EXPECT_EQ(serials[2], serials[1]);
    EXPECT_NE(serials[1], serials[0]);
    EXPECT_NE(serials[3], serials[2]);
    EXPECT_NE(serials[4], serials[3]);
    EXPECT_EQ(serials[5], serials[4]);
    EXPECT_EQ(serials.back(), serials[4]);
}

// No output is stated, so the first frame fixes it at 176x144 in BGR24. When the stream grows to
// 320x240 the converter is rebuilt for the new input and scales down to the old size.
TEST(ConverterCache, ASizeChangeRebuildsForTheNewInputAndKeepsTheFirstOutputSize) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_size_change.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    // This holds a 176x144 image only. It is enough for the later frames because the output does
    // not grow with the stream, and would be overrun if it did.
    std::vector<uint8_t> buffer(176 * 144 * 3 + 64);
    std::vector<uint64_t> converters;
    int rebuilt = 0;
    DecodeEachFrame(&decoder, file, [&](size_t) {
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        auto* current = StateOf(decoder).converter.get();
        // The first build counts as well, so the expected total of 2 is one build at the start and
        // one at the size change.
        if (converters.empty() || converters.back() != current->serial) ++rebuilt;
        converters.push_back(current->serial);
        EXPECT_EQ(GetWidth(&decoder), 176);
        EXPECT_EQ(GetHeight(&decoder), 144);
        EXPECT_TRUE(current->IsSameOutput(AV_PIX_FMT_BGR24, 176, 144));
        EXPECT_TRUE(current->IsSameInput(AV_PIX_FMT_YUV420P, GetOriginalWidth(&decoder),
                                         GetOriginalHeight(&decoder)));
    });
    EXPECT_EQ(converters.size(), 12u);
    EXPECT_EQ(rebuilt, 2);
    // The original size follows the last decoded frame, 320 wide, while the output width stayed at
    // 176.
    EXPECT_EQ(GetOriginalWidth(&decoder), 320);
}

// ------------------------------------------------------------------------
// Failures.

TEST(FillOutBufferFailures, BuffersThatCannotHoldTheImage) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    bool checked = false;
    DecodeEachFrame(&decoder, file, [&](size_t index) {
        if (index != 0) return;
        checked = true;
        EXPECT_EQ(FillOutBuffer(&decoder, nullptr), FB_OUTPUT_BAD_BUFFER);
        EXPECT_NE(StateOf(decoder).converter, nullptr);  // built before the binding
        // The failed bind must leave the output frame without a pointer, so that no later call can
        // write through a stale address.
        EXPECT_EQ(StateOf(decoder).outFrame->data[0], nullptr);
        // A size FFmpeg cannot lay out.
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 3, 70000, 70000), FB_OUTPUT_OK);
        // The image would need 70000 * 70000 * 3 = 14.7 billion bytes, far beyond an int, so the
        // bind fails before anything is written. That is why a 64-byte array is enough here.
        uint8_t small[64];
        EXPECT_EQ(FillOutBuffer(&decoder, small), FB_OUTPUT_BAD_BUFFER);
        // The converter is replaced before the buffer is bound, so after this failure the cache
        // holds one for the impossible size and not the earlier one.
        EXPECT_TRUE(StateOf(decoder).converter->IsSameOutput(AV_PIX_FMT_BGR24, 70000, 70000));
    });
    EXPECT_TRUE(checked);
}

// Decoding runs until no frame is left, so the last receive has emptied the frame. The original
// width is still known at that point, so it cannot be used to tell whether a picture is ready to
// deliver.
TEST(FillOutBufferFailures, EmptyFrameAfterANonZeroReceive) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    DecodeEachFrame(&decoder, file, [](size_t) {});
    ASSERT_GT(GetOriginalWidth(&decoder), 0);
    // The fill value shows that the refused call did not touch the host's buffer.
    std::vector<uint8_t> buffer(176 * 144 * 3 + 64, 0x5A);
    EXPECT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_NO_FRAME);
    EXPECT_EQ(buffer[0], 0x5A);
}

TEST(FillOutBufferFailures, ARefusedConverterStaysCachedAndEveryCallFails) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    // Fast bilinear into an 8-pixel-wide YUV 4:1:1 picture would crash
    // libswscale: refused without calling it.
    ASSERT_EQ(SetOutFrameFormat(&decoder, 1, 7, 8, 8), FB_OUTPUT_OK);
    std::vector<uint8_t> buffer(1024, 0x11);
    framebridge::BaseVideoConverter* kept = nullptr;
    uint64_t keptSerial = 0;
    DecodeEachFrame(&decoder, file, [&](size_t index) {
        // The refusal is reported with the no-frame code although a frame is present, so a caller
        // cannot tell the two cases apart by the return value.
        EXPECT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_NO_FRAME);
        if (index == 0) {
            kept = StateOf(decoder).converter.get();
            keptSerial = kept->serial;
        }
        // An unchanged serial means that the failed converter is kept and not built again for each
        // frame. It also shows that the saved pointer used on the next line still refers to a live
        // object.
        EXPECT_EQ(StateOf(decoder).converter->serial, keptSerial);
        EXPECT_EQ(static_cast<framebridge::SwsScaleVideoConverter*>(kept)->swsContext, nullptr);
    });
    EXPECT_EQ(buffer[0], 0x11);
}

}  // namespace

// ------------------------------------------------------------------------
// The getters describe what FillOutBuffer writes.

// Every stated combination on a decoder holding a 176x144 frame: before the
// delivery, the getters and GetOutBufferSize answer the format and size the
// converter then writes.
TEST(OutputGetters, DescribeTheImageFillOutBufferWrites) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_size_change.h264"));
    const int32_t codes[] = {0, 2, 3, 4, 5, 7, 8, 27, 28, 29, 30, 1 /* outside the table */};
    const int32_t widths[] = {0, -1, 100, 176, 200};
    // Twelve codes, five widths and four heights give 240 combinations. They cover both sides
    // stated, a lone width or height, zero and negative values.
    const int32_t heights[] = {0, -1, 80, 144};
    int mismatches = 0, combinations = 0;
    for (int32_t code : codes)
        for (int32_t width : widths)
            for (int32_t height : heights) {
                // Each combination gets a fresh decoder, because an output size settled by an
                // earlier delivery would carry over into the next case.
                DecoderHandle decoder;
                ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
                ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
                bool received = false;
                // Packets are sent one at a time until the first frame comes out, and then feeding
                // stops, so the decoder holds exactly that frame while the settings are changed.
                for (size_t i = 0; i < file.packets.size() && !received; ++i) {
                    ASSERT_EQ(SendPacket(&decoder, file.packets[i].bytes.data(),
                                         static_cast<int32_t>(file.packets[i].bytes.size())),
                              FB_DECODE_OK);
                    received = ReceiveFrame(&decoder) == 0;
                }
                ASSERT_TRUE(received);
                ASSERT_EQ(SetOutFrameFormat(&decoder, 0, code, width, height), FB_OUTPUT_OK);
                const int32_t w = GetWidth(&decoder), h = GetHeight(&decoder);
                const int32_t format = GetOutPixelFormat(&decoder);
                const int32_t size = GetOutBufferSize(&decoder);
                // A size of -1 cast to size_t would be enormous, so it is raised to 0 first.
                std::vector<uint8_t> buffer(static_cast<size_t>(std::max(size, 0)));
                ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
                const auto* converter = StateOf(decoder).converter.get();
                ++combinations;
                // Two things are compared: the output the converter was built for, and the
                // reported size against FFmpeg's own packed size plus 64. For the unknown code
                // both must agree on the BGR24 fallback.
                if (!converter->IsSameOutput(format, w, h) ||
                    size != av_image_get_buffer_size(static_cast<AVPixelFormat>(format), w, h, 1) + 64)
                    ++mismatches;
                // After the delivery they still answer the same.
                EXPECT_EQ(GetWidth(&decoder), w);
                EXPECT_EQ(GetHeight(&decoder), h);
            }
    EXPECT_EQ(mismatches, 0) << "of " << combinations;
}

// The output keeps the first frame's size when the stream shrinks: a
// buffer sized from the new decoded size is refused, and one of
// GetOutBufferSize bytes gets the picture.
TEST(FillOutBufferChecked, RefusesABufferBelowGetOutBufferSizeWithoutWriting) {
    const MediaFile grows = ReadMediaFile(FixturePath("h264_size_change.h264"));
    MediaFile file = grows;  // its 320x240 half first: a stream that shrinks
    // The file has six packets at 176x144 followed by those at 320x240. Swapping the halves puts
    // the larger size first, so that size becomes the fixed output.
    file.packets.assign(grows.packets.begin() + 6, grows.packets.end());
    file.packets.insert(file.packets.end(), grows.packets.begin(), grows.packets.begin() + 6);
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    int refused = 0, delivered = 0;
    DecodeEachFrame(&decoder, file, [&](size_t) {
        const int32_t needed = GetOutBufferSize(&decoder);
        // The need stays at 320 * 240 * 3 + 64 = 230464 for each frame, including the small ones
        // at the end.
        EXPECT_EQ(needed, 320 * 240 * 3 + 64);
        const int32_t fromOriginal =
            CalculateBufferSize(FB_PIXEL_CODE_BGR24, GetOriginalWidth(&decoder), GetOriginalHeight(&decoder));
        std::vector<uint8_t> buffer(static_cast<size_t>(needed), 0xEE);
        // This is true only for the 176x144 frames, where the decoded size gives 176 * 144 * 3 +
        // 64 = 76096. A host that sized its buffer from the original size would be short by more
        // than half.
        if (fromOriginal < needed) {
            EXPECT_EQ(fromOriginal, 76096);
            EXPECT_EQ(FillOutBufferChecked(&decoder, buffer.data(), fromOriginal), FB_OUTPUT_BAD_BUFFER);
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
            ++refused;
        }
        // The limit is exact: one byte less than GetOutBufferSize is refused, even though the
        // image itself would fit without the 64 extra bytes. A negative size is refused in the
        // same way.
        EXPECT_EQ(FillOutBufferChecked(&decoder, buffer.data(), needed - 1), FB_OUTPUT_BAD_BUFFER);
        EXPECT_EQ(FillOutBufferChecked(&decoder, buffer.data(), -1), FB_OUTPUT_BAD_BUFFER);
        EXPECT_EQ(buffer[0], 0xEE);
        ASSERT_EQ(FillOutBufferChecked(&decoder, buffer.data(), needed), FB_OUTPUT_OK);
        std::vector<uint8_t> plain(static_cast<size_t>(needed));
        ASSERT_EQ(FillOutBuffer(&decoder, plain.data()), FB_OUTPUT_OK);
        // The last 64 bytes are left out because the two buffers start with different fills, 0xEE
        // and zero, and those bytes are not part of the image.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 64, buffer.begin()));
        ++delivered;
    });
    // Of the 12 frames only the six small ones take the refused branch, which proves that the
    // branch ran and that the stream did shrink.
    EXPECT_EQ(refused, 6);
    EXPECT_EQ(delivered, 12);
    void* empty = nullptr;
    // The handle is checked before the buffer, so an empty handle with a null buffer of size 0
    // gets the handle's code.
    EXPECT_EQ(FillOutBufferChecked(&empty, nullptr, 0), FB_OUTPUT_EMPTY_HANDLE);
}
