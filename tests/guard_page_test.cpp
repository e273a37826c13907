// Deliveries into host buffers of exactly the size the library reports,
// placed against inaccessible pages: a byte written (or read) outside the
// buffer faults at once. The pixels are checked against a direct libswscale
// call on the decoded picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "convert/pixel_format_codes.h"
#include "convert/conversion_state.h"
#include "convert/scaler_setup.h"
#include "convert/sws_scale_video_converter.h"
#include "decoder/base_video_decoder.h"
#include "decode_loop.h"
#include "framebridge.h"
#include "guard_page.h"
#include "media_file.h"
#include "video_handle.h"

namespace {

const int32_t kCodes[] = {FB_PIXEL_CODE_YUV420P, FB_PIXEL_CODE_RGB24,   FB_PIXEL_CODE_BGR24,
                          FB_PIXEL_CODE_YUV422P, FB_PIXEL_CODE_YUV444P, FB_PIXEL_CODE_YUV411P,
                          FB_PIXEL_CODE_GRAY8,   FB_PIXEL_CODE_ARGB,    FB_PIXEL_CODE_RGBA,
                          FB_PIXEL_CODE_ABGR,    FB_PIXEL_CODE_BGRA};
const int32_t kHeights[] = {1, 2, 3, 5, 8};
constexpr int32_t kMaxWidth = 32;

// The first picture of a clip as its decoder hands it out, with the planes
// copied so they outlive the decoder.
struct DecodedPicture {
    int32_t format = -1, width = 0, height = 0;
    std::vector<uint8_t> bytes;
    uint8_t* planes[4] = {};
    int lines[4] = {};
};

DecodedPicture FirstPicture(const MediaFile& file, int32_t codec) {
    DecodedPicture picture;
    DecoderHandle decoder;
    EXPECT_EQ(CreateEX(&decoder, codec), FB_DECODE_OK);
    EXPECT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    DecodeEachFrame(&decoder, file, [&](size_t frame) {
        if (frame != 0) return;
        uint8_t* planes[8];
        int32_t lines[8];
        ASSERT_EQ(GetDecoderBackBufferUnsafe(&decoder, planes, lines, &picture.format,
                                             &picture.width, &picture.height),
                  FB_DECODE_OK);
        const auto format = static_cast<AVPixelFormat>(picture.format);
        // Room after the last row for libswscale's readers.
        picture.bytes.resize(static_cast<size_t>(av_image_get_buffer_size(format, picture.width,
                                                                          picture.height, 64)) +
                             256);
        av_image_fill_arrays(picture.planes, picture.lines, picture.bytes.data(), format,
                             picture.width, picture.height, 64);
        av_image_copy(picture.planes, picture.lines, const_cast<const uint8_t**>(planes), lines,
                      format, picture.width, picture.height);
    });
    return picture;
}

// What a plain sws_scale makes of the picture, into a buffer with room to
// spare after the image.
std::vector<uint8_t> DirectScale(const DecodedPicture& picture, int32_t code, int32_t width,
                                 int32_t height) {
    const AVPixelFormat format = framebridge::PixelFormatFromCode(code);
    const int flags = framebridge::DefaultScalerFlags(picture.width, picture.height, picture.format,
                                                      width, height, format);
    SwsContext* context = sws_getContext(picture.width, picture.height,
                                         static_cast<AVPixelFormat>(picture.format), width, height,
                                         format, flags, nullptr, nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    const int bytes = av_image_get_buffer_size(format, width, height, 1);
    std::vector<uint8_t> room(static_cast<size_t>(bytes) + 4096);
    uint8_t* planes[4];
    int lines[4];
    av_image_fill_arrays(planes, lines, room.data(), format, width, height, 1);
    if (context)
        sws_scale(context, picture.planes, picture.lines, 0, picture.height, planes, lines);
    sws_freeContext(context);
    room.resize(static_cast<size_t>(bytes));
    return room;
}

std::string Shape(int32_t code, int32_t width, int32_t height) {
    return "code " + std::to_string(code) + " " + std::to_string(width) + "x" +
           std::to_string(height);
}

// fbVideoBufferSize bytes are enough: every output code at every small
// width, delivered into a buffer that ends at a guard page and into one that
// starts right after one, equals the direct libswscale call.
TEST(GuardPage, VideoDeliveriesStayInsideFbVideoBufferSize) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.mp4"));
    const DecodedPicture picture = FirstPicture(file, FB_CODEC_H264);
    ASSERT_EQ(picture.format, AV_PIX_FMT_YUV420P);
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    GuardedRegion region(static_cast<size_t>(kMaxWidth) * 8 * 4);
    ASSERT_TRUE(region.IsReady());
    int mismatches = 0, cases = 0;
    for (int32_t code : kCodes) {
        for (int32_t width = 1; width <= kMaxWidth; ++width) {
            for (int32_t height : kHeights) {
                ASSERT_EQ(fbVideoSetOutput(video.value, code, width, height, 0), FB_VIDEO_OK);
                // The one shape libswscale divides by zero on; the library
                // refuses it (tested with the converter's guards).
                if (!framebridge::IsSafeScalerRequest(
                        picture.format, picture.width, picture.height,
                        framebridge::PixelFormatFromCode(code), width, height,
                        framebridge::DefaultScalerFlags(picture.width, picture.height,
                                                        picture.format, width, height,
                                                        framebridge::PixelFormatFromCode(code))))
                    continue;
                const int64_t size = fbVideoBufferSize(video.value);
                const std::vector<uint8_t> expected = DirectScale(picture, code, width, height);
                ASSERT_EQ(size, static_cast<int64_t>(expected.size()));
                for (uint8_t* buffer : {region.EndingAtGuard(static_cast<size_t>(size)),
                                        region.StartingAfterGuard()}) {
                    std::memset(buffer, 0xA5, static_cast<size_t>(size));
                    ASSERT_EQ(fbVideoFrameAtIndex(video.value, 0, buffer, size, nullptr),
                              FB_VIDEO_OK)
                        << Shape(code, width, height);
                    ++cases;
                    if (std::memcmp(buffer, expected.data(), expected.size()) != 0) {
                        ++mismatches;
                        ADD_FAILURE() << Shape(code, width, height);
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << cases;
}

// Frames of a batch laid end to end (frameStride = fbVideoBufferSize) each
// equal their single delivery: no frame spills into its neighbour, and the
// last one stops at the end of the block.
TEST(GuardPage, BatchFramesDoNotSpillIntoTheirNeighbours) {
    const std::string path = FixturePath("h264_bframes.mp4");
    const struct {
        int32_t code, width, height;
    } shapes[] = {{FB_PIXEL_CODE_YUV420P, 3, 3},  {FB_PIXEL_CODE_YUV422P, 10, 3},
                  {FB_PIXEL_CODE_YUV411P, 20, 5}, {FB_PIXEL_CODE_YUV444P, 5, 2},
                  {FB_PIXEL_CODE_BGR24, 2, 1},    {FB_PIXEL_CODE_RGBA, 1, 3},
                  {FB_PIXEL_CODE_GRAY8, 5, 5}};
    const int64_t indices[] = {4, 0, 3, 1, 5, 2};
    constexpr int32_t kCount = 6;
    GuardedRegion region(static_cast<size_t>(kCount) * 32 * 8 * 4);
    ASSERT_TRUE(region.IsReady());
    for (const auto& shape : shapes) {
        VideoHandle video;
        ASSERT_EQ(fbVideoOpen(path.c_str(), nullptr, &video.value), FB_VIDEO_OK);
        ASSERT_EQ(fbVideoSetOutput(video.value, shape.code, shape.width, shape.height, 0),
                  FB_VIDEO_OK);
        const int64_t stride = fbVideoBufferSize(video.value);
        std::vector<std::vector<uint8_t>> singles;
        for (int64_t index : indices) {
            std::vector<uint8_t> single(static_cast<size_t>(stride) + 4096);
            ASSERT_EQ(fbVideoFrameAtIndex(video.value, index, single.data(), stride, nullptr),
                      FB_VIDEO_OK);
            single.resize(static_cast<size_t>(stride));
            singles.push_back(single);
        }
        uint8_t* block = region.EndingAtGuard(static_cast<size_t>(stride * kCount));
        std::memset(block, 0xA5, static_cast<size_t>(stride * kCount));
        ASSERT_EQ(fbVideoFramesAtIndices(video.value, indices, kCount, block, stride, nullptr),
                  FB_VIDEO_OK);
        for (int32_t k = 0; k < kCount; ++k)
            EXPECT_EQ(std::memcmp(block + k * stride, singles[static_cast<size_t>(k)].data(),
                                  static_cast<size_t>(stride)),
                      0)
                << Shape(shape.code, shape.width, shape.height) << " frame " << k;
    }
}

// A decoder whose stream changes size keeps delivering at the first size:
// GetOutBufferSize never changes, and FillOutBuffer into exactly that many
// bytes ending at a guard page writes the image and nothing after it, for
// every output code at the decoded size and at small stated sizes, nor
// anything before a buffer that starts right after a guard page.
// FillOutBufferChecked refuses one byte less and writes nothing.
TEST(GuardPage, DecoderDeliveriesAfterASizeChangeStayInsideGetOutBufferSize) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_size_change.h264"));
    const struct {
        int32_t width, height;
    } sizes[] = {{0, 0}, {1, 1}, {3, 3}, {6, 5}, {10, 3}, {20, 5}, {17, 2}, {31, 7}};
    GuardedRegion region(static_cast<size_t>(176) * 144 * 4 + 64);
    ASSERT_TRUE(region.IsReady());
    for (int32_t code : kCodes) {
        for (const auto& size : sizes) {
            DecoderHandle decoder;
            ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
            ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
            ASSERT_EQ(SetOutFrameFormat(&decoder, 0, code, size.width, size.height), FB_OUTPUT_OK);
            int32_t firstSize = -1;
            std::vector<int32_t> decodedWidths;
            DecodeEachFrame(&decoder, file, [&](size_t) {
                const int32_t bytes = GetOutBufferSize(&decoder);
                if (firstSize < 0) firstSize = bytes;
                EXPECT_EQ(bytes, firstSize) << Shape(code, size.width, size.height);
                decodedWidths.push_back(GetOriginalWidth(&decoder));
                const size_t image = static_cast<size_t>(bytes) - 64;
                uint8_t* buffer = region.EndingAtGuard(static_cast<size_t>(bytes));
                std::memset(buffer, 0xA5, static_cast<size_t>(bytes));
                EXPECT_EQ(FillOutBufferChecked(&decoder, buffer, bytes - 1), FB_OUTPUT_BAD_BUFFER);
                const std::vector<uint8_t> untouched(static_cast<size_t>(bytes), 0xA5);
                EXPECT_EQ(std::memcmp(buffer, untouched.data(), untouched.size()), 0);
                ASSERT_EQ(FillOutBuffer(&decoder, buffer), FB_OUTPUT_OK)
                    << Shape(code, size.width, size.height);
                EXPECT_EQ(std::memcmp(buffer + image, untouched.data(), 64), 0)
                    << "the tail was written: " << Shape(code, size.width, size.height);
                EXPECT_EQ(FillOutBufferChecked(&decoder, buffer, bytes), FB_OUTPUT_OK);
                // And nothing before the buffer either.
                EXPECT_EQ(FillOutBuffer(&decoder, region.StartingAfterGuard()), FB_OUTPUT_OK);
            });
            // Both sizes of the stream were decoded.
            ASSERT_FALSE(decodedWidths.empty());
            EXPECT_EQ(decodedWidths.front(), 176);
            EXPECT_EQ(decodedWidths.back(), 320);
        }
    }
}

// The colour converter writes its output image and leaves the 64 bytes
// CalculateBufferSize adds after it as they were, for inputs of the output's
// size and of another.
TEST(GuardPage, ColorConverterWritesOnlyTheImage) {
    GuardedRegion region(static_cast<size_t>(200) * 8 * 4 + 64);
    ASSERT_TRUE(region.IsReady());
    const std::vector<uint8_t> untouched(64, 0xA5);
    int cases = 0;
    for (int32_t code : kCodes) {
        for (const auto& shape :
             {std::pair<int32_t, int32_t>{3, 3}, {10, 3}, {20, 5}, {200, 4}, {1, 1}, {31, 2}}) {
            const int32_t width = shape.first, height = shape.second;
            for (const auto& in : {shape, std::pair<int32_t, int32_t>{64, 48}}) {
                std::vector<uint8_t> input(static_cast<size_t>(
                    av_image_get_buffer_size(AV_PIX_FMT_YUV420P, in.first, in.second, 1)));
                for (size_t i = 0; i < input.size(); ++i)
                    input[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
                void* converter = nullptr;
                ASSERT_EQ(CreateColorConvertor(&converter, AV_PIX_FMT_YUV420P, in.first, in.second,
                                               code, width, height, SWS_BICUBIC),
                          FB_CONVERT_OK);
                const int32_t bytes = CalculateBufferSize(code, width, height);
                uint8_t* output = region.EndingAtGuard(static_cast<size_t>(bytes));
                std::memset(output, 0xA5, static_cast<size_t>(bytes));
                EXPECT_EQ(Convert(&converter, input.data(), 0, output), FB_CONVERT_OK)
                    << Shape(code, width, height);
                EXPECT_EQ(std::memcmp(output + bytes - 64, untouched.data(), 64), 0)
                    << Shape(code, width, height) << " from " << in.first << "x" << in.second;
                FreeColorConvertor(&converter);
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 11 * 6 * 2);
}

// Only conversions whose pass writes outside the image go through the
// library's copy: a full-HD BGR24 delivery writes straight into the host's
// buffer, a 3x3 YUV420P one is copied out.
TEST(GuardPage, OnlyConversionsThatWriteOutsideTheImageAreCopied) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_1920x1080.h264"));
    const struct {
        int32_t code, width, height;
        bool copied;
    } cases[] = {{FB_PIXEL_CODE_BGR24, 0, 0, false},
                 {FB_PIXEL_CODE_RGBA, 640, 360, false},
                 {FB_PIXEL_CODE_YUV420P, 3, 3, true}};
    for (const auto& c : cases) {
        DecoderHandle decoder;
        ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, c.code, c.width, c.height), FB_OUTPUT_OK);
        std::vector<uint8_t> buffer;
        DecodeEachFrame(&decoder, file, [&](size_t) {
            buffer.resize(static_cast<size_t>(GetOutBufferSize(&decoder)));
            ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
            auto* decoded = static_cast<framebridge::BaseVideoDecoder*>(decoder.value);
            const auto* converter = dynamic_cast<const framebridge::SwsScaleVideoConverter*>(
                decoded->Conversion().converter.get());
            ASSERT_NE(converter, nullptr);
            EXPECT_EQ(converter->Bounces(), c.copied) << Shape(c.code, c.width, c.height);
        });
    }
}

}  // namespace
