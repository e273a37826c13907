// Colour statements over a stream's tags: the delivered pixels equal a
// direct libswscale pass given the stated matrix and ranges through
// sws_setColorspaceDetails, on a decoder and on a video handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "decode_loop.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "video_handle.h"

namespace {

// One set of colour statements in FFmpeg's numbering, where range 1 is limited and 2 is full. A -1
// leaves that property unstated. The matrix is held separately because libswscale selects its
// coefficients by SWS_CS constants.
struct Statement {
    const char* name;
    int32_t space, range, outputRange;
    int swsMatrix;  // what the space names
};

// libswscale picks its range shortcuts when a context is made, from the
// formats' names: a full-range 8-bit picture is named by its YUVJ format, as
// FFmpeg's scale filter names it.
AVPixelFormat NamedForRange(AVPixelFormat format, bool full) {
    if (!full) return format;
    switch (format) {
        case AV_PIX_FMT_YUV420P: return AV_PIX_FMT_YUVJ420P;
        case AV_PIX_FMT_YUV444P: return AV_PIX_FMT_YUVJ444P;
        default: return format;
    }
}

// The decoder's picture through a bare libswscale pass with the stated
// details, packed at alignment 1; the library's flags for a pure format
// change (accurate rounding off the 8-pixel grid).
std::string DirectPass(void** decoder, AVPixelFormat out, const Statement& stated) {
    // These pointers refer to the decoder's current picture and are only read here, so the pass
    // must run before the decoder moves to another frame.
    uint8_t* planes[8];
    int32_t lines[8];
    int32_t format = 0, width = 0, height = 0;
    EXPECT_EQ(GetDecoderBackBufferUnsafe(decoder, planes, lines, &format, &width, &height), 0);
    // One side off the 8-pixel grid is enough: 1366x768 adds accurate rounding because 1366 % 8 is
    // 6, while 1920x1080 does not.
    const int flags = SWS_FAST_BILINEAR | (width % 8 || height % 8 ? SWS_ACCURATE_RND : 0);
    const bool inFull = stated.range == AVCOL_RANGE_JPEG;
    // An unstated output range follows the stated input range. With range 2 and output -1, both
    // sides count as full.
    const bool outFull = stated.outputRange >= 0 ? stated.outputRange == AVCOL_RANGE_JPEG : inFull;
    SwsContext* context = sws_getContext(
        width, height, NamedForRange(static_cast<AVPixelFormat>(format), inFull), width, height,
        NamedForRange(out, outFull), flags, nullptr, nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    int *inverse, *table, sourceFull, destinationFull, brightness, contrast, saturation;
    // Reads the context's own settings first, so that whatever the statement leaves at -1, along
    // with brightness, contrast and saturation, is handed back unchanged below.
    sws_getColorspaceDetails(context, &inverse, &sourceFull, &table, &destinationFull, &brightness,
                             &contrast, &saturation);
    if (stated.range >= 0) sourceFull = stated.range == AVCOL_RANGE_JPEG;
    if (stated.outputRange >= 0) destinationFull = stated.outputRange == AVCOL_RANGE_JPEG;
    const int* matrix = sws_getCoefficients(stated.swsMatrix);
    sws_setColorspaceDetails(context, matrix, sourceFull, matrix, destinationFull, brightness,
                             contrast, saturation);
    std::vector<uint8_t> image(
        static_cast<size_t>(av_image_get_buffer_size(out, width, height, 1)));
    uint8_t* outPlanes[4];
    int outLines[4];
    // The plain output format serves even when the context was made with its YUVJ name, since the
    // two share one memory layout.
    av_image_fill_arrays(outPlanes, outLines, image.data(), out, width, height, 1);
    sws_scale(context, planes, lines, 0, height, outPlanes, outLines);
    sws_freeContext(context);
    return Md5Hex(image.data(), image.size());
}

struct Case {
    const char* fixture;
    int32_t codec;
    int32_t code;
    Statement stated;
};

// Each row has to alter the picture compared with the stream's own tags. One that merely repeats
// them would fail the count of differing frames at the end of the test.
const Case kCases[] = {
    // An untagged limited-range stream said to be full-range BT.709.
    {"h264_bframes.h264",
     FB_CODEC_H264,
     FB_PIXEL_CODE_BGR24,
     {"709 full", 1, 2, -1, SWS_CS_ITU709}},
    {"h264_bframes.h264",
     FB_CODEC_H264,
     FB_PIXEL_CODE_RGBA,
     {"709 as tagged", 1, -1, -1, SWS_CS_ITU709}},
    {"h264_bframes.h264", FB_CODEC_H264, FB_PIXEL_CODE_GRAY8, {"full", -1, 2, -1, SWS_CS_DEFAULT}},
    // A tagged BT.709 stream said to be BT.2020.
    {"h264_bt709.h264", FB_CODEC_H264, FB_PIXEL_CODE_RGB24, {"2020", 9, -1, -1, SWS_CS_BT2020}},
    // A YUV output written full range from a limited source.
    {"h264_bframes.h264",
     FB_CODEC_H264,
     FB_PIXEL_CODE_YUV444P,
     {"out full", -1, -1, 2, SWS_CS_DEFAULT}},
    // 10 bits, which have no full-range format name: the range is stated.
    {"hevc_10bit.mp4",
     FB_CODEC_HEVC,
     FB_PIXEL_CODE_RGB48LE,
     {"10-bit full", -1, 2, -1, SWS_CS_DEFAULT}},
};

TEST(ColorOverride, DeliveriesEqualADirectPassWithTheStatedDetails) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.stated.name);
        const MediaFile file = ReadMediaFile(FixturePath(c.fixture));
        DecoderHandle decoder;
        ASSERT_EQ(CreateEX(&decoder, c.codec), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, c.code, 0, 0), FB_OUTPUT_OK);
        size_t differing = 0, frames = 0;
        // Each frame is delivered twice from the same decoded picture, first by its tags and then
        // by the statement, so a difference can only come from the override.
        DecodeEachFrame(&decoder, file, [&](size_t) {
            const int32_t size = GetOutBufferSize(&decoder);
            std::vector<uint8_t> tagged(static_cast<size_t>(size)), stated(tagged.size());
            // The override stays on the decoder between frames. Without this reset, the tagged
            // delivery of the second frame would still use the statement made for the first.
            ASSERT_EQ(SetOutColorOverride(&decoder, -1, -1, -1), FB_OUTPUT_OK);
            ASSERT_EQ(FillOutBufferChecked(&decoder, tagged.data(), size), FB_OUTPUT_OK);
            ASSERT_EQ(
                SetOutColorOverride(&decoder, c.stated.space, c.stated.range, c.stated.outputRange),
                FB_OUTPUT_OK);
            ASSERT_EQ(FillOutBufferChecked(&decoder, stated.data(), size), FB_OUTPUT_OK);
            const AVPixelFormat format = static_cast<AVPixelFormat>(GetOutPixelFormat(&decoder));
            // The delivered buffer is 64 bytes longer than the packed picture, and the direct pass
            // hashes the picture alone, so the tail is left out.
            EXPECT_EQ(Md5Hex(stated.data(), stated.size() - 64),
                      DirectPass(&decoder, format, c.stated));
            differing += tagged != stated;
            ++frames;
        });
        // Without this check, a stream that yields no frames would pass the next comparison as 0
        // == 0.
        EXPECT_GT(frames, 0u);
        EXPECT_EQ(differing, frames);  // each statement changes every picture
    }
}

TEST(ColorOverride, SetterRefusesWhatFfmpegDoesNotDefine) {
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    // Each triple has one bad value and leaves the others at -1, so a refusal can be traced to a
    // single argument.
    const int32_t refused[][3] = {{2, -1, -1}, {3, -1, -1}, {15, -1, -1}, {-2, -1, -1},
                                  {-1, 0, -1}, {-1, 3, -1}, {-1, -1, 0},  {-1, -1, 3}};
    for (const auto& r : refused)
        EXPECT_EQ(SetOutColorOverride(&decoder, r[0], r[1], r[2]), FB_OUTPUT_BAD_ARGUMENT);
    // Zero is a valid space although it is refused as a range above, so it must not be treated as
    // unstated. Only -1 has that meaning.
    EXPECT_EQ(SetOutColorOverride(&decoder, 0, 1, 2), FB_OUTPUT_OK);
    EXPECT_EQ(SetOutColorOverride(nullptr, 1, 1, 1), FB_OUTPUT_EMPTY_HANDLE);
}

// Returns one MD5 per delivered frame. The setter path states space 1 and range 2 before the first
// frame is read, so the whole clip is converted under the override.
std::vector<std::string> VideoFrames(const char* options, bool viaSetter) {
    VideoHandle video;
    EXPECT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), options, &video.value),
              FB_VIDEO_OK);
    // EXPECT does not leave the function, so a failed open has to return here before the handle is
    // used.
    if (!video.value) return {};
    if (viaSetter) {
        EXPECT_EQ(fbVideoSetColorOverride(video.value, 1, 2, -1), FB_VIDEO_OK);
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(fbVideoBufferSize(video.value)));
    std::vector<std::string> md5s;
    // Any result other than FB_VIDEO_OK ends the loop, an error as well as the end of the file.
    // The caller's check for 50 frames catches a clip that stopped early.
    while (fbVideoNextFrame(video.value, buffer.data(), buffer.size(), nullptr) == FB_VIDEO_OK)
        md5s.push_back(Md5Hex(buffer.data(), buffer.size()));
    return md5s;
}

TEST(ColorOverride, VideoOptionsStateWhatTheSetterStates) {
    const auto byOptions = VideoFrames("color_space=bt709;color_range=full", false);
    EXPECT_EQ(byOptions.size(), 50u);
    EXPECT_EQ(byOptions, VideoFrames(nullptr, true));
    // Shows that the override changes the output at all. Otherwise the equality above would also
    // hold if both routes were ignored.
    EXPECT_NE(byOptions, VideoFrames(nullptr, false));
    // Values are matched exactly: "full" is accepted above while "FULL" is refused, and an empty
    // value is an error, not a way to leave the range unstated.
    for (const char* refused : {"color_space=unknown", "color_space=bt601", "color_range=tv",
                                "out_range=", "color_range=FULL"}) {
        VideoHandle video;
        EXPECT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), refused, &video.value),
                  FB_VIDEO_BAD_ARGUMENT)
            << refused;
    }
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    // The video setter refuses space 2 just as the decoder's setter does, and a null handle again
    // has a result code of its own.
    EXPECT_EQ(fbVideoSetColorOverride(video.value, 2, -1, -1), FB_VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(fbVideoSetColorOverride(nullptr, 1, 1, 1), FB_VIDEO_NULL_HANDLE);
}

}  // namespace
