// Upright pictures: the rotated clips delivered turned equal the ffmpeg
// program's autorotated frames (framemd5), on the video family and on a
// decoder whose host states the turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_loop.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"
#include "video_handle.h"

namespace {

// Checks turned pictures by comparing hashes: one side is the MD5 column of the ffmpeg program's
// per-frame output, the other is the MD5 of each buffer the library fills. The video-handle tests
// mostly collect their hashes through VideoFrames, while the decoder tests create, open, set
// format and angle, then hash inside the DecodeEachFrame callback. Whole lists are compared, so a
// missing, extra or reordered frame fails just as a wrong pixel does. The last test needs no
// ffmpeg run and compares the library with itself at two thread counts.
std::vector<std::string> Md5Column(const std::vector<std::string>& lines) {
    std::vector<std::string> md5s;
    for (const std::string& line : lines) md5s.push_back(Md5Of(line));
    return md5s;
}

// Every frame of a video handle opened with `options`, in the output stated.
std::vector<std::string> VideoFrames(const std::string& clip, const std::string& options,
                                     int32_t code, int32_t width, int32_t height,
                                     int64_t* frameBytes = nullptr) {
    // A function that returns a value cannot use ASSERT macros, so the open is only EXPECTed and
    // the null check below stops the run. The empty list returned then differs from any non-empty
    // expected list.
    VideoHandle video;
    EXPECT_EQ(fbVideoOpen(FixturePath(clip).c_str(), options.c_str(), &video.value), FB_VIDEO_OK);
    if (!video.value) return {};
    // A negative code leaves the handle's default output in place. The callers that pass -1
    // compare with bgr24 hashes, so they also pin that default.
    if (code >= 0) {
        EXPECT_EQ(fbVideoSetOutput(video.value, code, width, height, 0), FB_VIDEO_OK);
    }
    // Read after the output is set, because format and size decide it. The one buffer then serves
    // every frame, each hashed before the next overwrites it.
    const int64_t bytes = fbVideoBufferSize(video.value);
    if (frameBytes) *frameBytes = bytes;
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
    std::vector<std::string> md5s;
    // Any result other than OK ends the loop, the end of the stream and an error alike. An error
    // midway shows up as a list shorter than the expected one.
    while (fbVideoNextFrame(video.value, buffer.data(), bytes, nullptr) == FB_VIDEO_OK)
        md5s.push_back(Md5Hex(buffer.data(), buffer.size()));
    return md5s;
}

// The angle in the clip's name and the reported turn run in opposite directions: rotate90 is
// reported as 360 - 90 = 270 clockwise, while 180 is the same both ways.
struct RotatedClip {
    const char* clip;
    int32_t clockwise;  // what the stream reports
};
const RotatedClip kRotatedClips[] = {
    {"h264_rotate90.mp4", 270}, {"h264_rotate180.mp4", 180}, {"h264_rotate270.mp4", 90}};

struct Output {
    const char* name;
    int32_t code;
    // The ffmpeg program's name for the same layout, which can differ from the label: gray8 here
    // is gray there.
    const char* cliFormat;
};
// The rows cover subsampled planes, packed pixels of three and four bytes, and a lone luma plane.
const Output kOutputs[] = {{"yuv420p", FB_PIXEL_CODE_YUV420P, "yuv420p"},
                           {"bgr24", FB_PIXEL_CODE_BGR24, "bgr24"},
                           {"gray8", FB_PIXEL_CODE_GRAY8, "gray"},
                           {"rgba", FB_PIXEL_CODE_RGBA, "rgba"}};

// Builds the ffmpeg arguments. Passthrough keeps the program from repeating or dropping frames to
// hold a rate, so there is one hash per decoded frame. The scaler flags matter because equal
// hashes need byte-identical conversion. With no filters the -vf option is left out and only
// autorotation turns the picture; callers that want it off put -noautorotate in front, since it
// must precede the input it applies to.
std::string AutorotatedOracle(const std::string& clip, const char* format,
                              const std::string& filters = "") {
    return "-i {fixtures}/" + clip + " -map 0:v:0 -fps_mode passthrough" +
           (filters.empty() ? "" : " -vf " + filters) + " -sws_flags fast_bilinear -pix_fmt " +
           format;
}

TEST(Rotation, StreamsReportTheirTurn) {
    for (const RotatedClip& row : kRotatedClips) {
        VideoHandle video;
        // Opened without options, so the turn is reported even when nobody asked for it to be
        // applied.
        ASSERT_EQ(fbVideoOpen(FixturePath(row.clip).c_str(), nullptr, &video.value), FB_VIDEO_OK);
        AvpStreamInfo info{};
        // The caller states the struct's size before the call, as at every use of this struct
        // here.
        info.structSize = sizeof info;
        ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
        EXPECT_EQ(info.rotation, row.clockwise) << row.clip;
    }
}

TEST(Rotation, AutoDeliversWhatTheProgramAutorotates) {
    for (const RotatedClip& row : kRotatedClips)
        for (const Output& output : kOutputs) {
            SCOPED_TRACE(std::string(row.clip) + " " + output.name);
            ORACLE_OR_SKIP(expected, AutorotatedOracle(row.clip, output.cliFormat));
            int64_t bytes = 0;
            // A width and height of 0 ask for the picture's own size, here the size after the
            // turn.
            const auto frames = VideoFrames(row.clip, "rotate=auto", output.code, 0, 0, &bytes);
            EXPECT_EQ(frames, Md5Column(expected));
            // 176 x 144 stored; the output is the upright picture.
            const int32_t width = row.clockwise == 180 ? 176 : 144;
            const int32_t height = row.clockwise == 180 ? 144 : 176;
            // CalculateBufferSize counts 64 bytes more than a video handle's frame. For bgr24 the
            // frame is 144 x 176 x 3 = 76032 bytes and the calculated size 76096.
            EXPECT_EQ(bytes, CalculateBufferSize(output.code, width, height) - 64);
        }
}

TEST(Rotation, StatedAngleTurnsAnyStream) {
    // A stated turn needs no display matrix: the plain clip turned by hand.
    const std::pair<const char*, const char*> rows[] = {{"rotate=90", "transpose=clock"},
                                                        {"rotate=180", "hflip,vflip"},
                                                        {"rotate=270", "transpose=cclock"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        // Autorotation is switched off so that the filter in the row is the only turn on the
        // ffmpeg side.
        ORACLE_OR_SKIP(expected, "-noautorotate " +
                                     AutorotatedOracle("h264_bframes.mp4", "bgr24", row.second));
        EXPECT_EQ(VideoFrames("h264_bframes.mp4", row.first, -1, 0, 0), Md5Column(expected));
    }
}

TEST(Rotation, NoneKeepsTheStoredPicture) {
    ORACLE_OR_SKIP(expected, "-noautorotate " + AutorotatedOracle("h264_rotate90.mp4", "bgr24"));
    int64_t bytes = 0;
    EXPECT_EQ(VideoFrames("h264_rotate90.mp4", "rotate=none", -1, 0, 0, &bytes),
              Md5Column(expected));
    // Empty options must give the same frames as rotate=none: turning is opt-in.
    EXPECT_EQ(VideoFrames("h264_rotate90.mp4", "", -1, 0, 0), Md5Column(expected));
    EXPECT_EQ(bytes, 176 * 144 * 3);
}

TEST(Rotation, StatedSizeIsTheUprightSize) {
    // The program's chain turns first and scales after, as the library does.
    ORACLE_OR_SKIP(expected,
                   AutorotatedOracle("h264_rotate90.mp4", "bgr24", "scale=100:60:flags=bicubic"));
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_rotate90.mp4").c_str(), "rotate=auto", &video.value),
              FB_VIDEO_OK);
    // The size is given as the viewer sees it, 100 wide and 60 high after the turn, and is not
    // swapped again.
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_BGR24, 100, 60, 0x4), FB_VIDEO_OK);
    ASSERT_EQ(fbVideoBufferSize(video.value), 100 * 60 * 3);
    std::vector<uint8_t> buffer(100 * 60 * 3);
    ASSERT_EQ(fbVideoNextFrame(video.value, buffer.data(), buffer.size(), nullptr), FB_VIDEO_OK);
    // Only the first frame is read, so only the first expected hash is compared.
    EXPECT_EQ(Md5Hex(buffer.data(), buffer.size()), Md5Of(expected[0]));
}

TEST(Rotation, SetterFollowsTheDecodedSize) {
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_rotate90.mp4").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    // The size is known straight after the open, before any frame is read, and each setter call
    // below is answered by the getter at once.
    EXPECT_EQ(fbVideoBufferSize(video.value), 176 * 144 * 3);
    EXPECT_EQ(fbVideoSetRotation(video.value, FB_ROTATE_AUTO), FB_VIDEO_OK);
    EXPECT_EQ(fbVideoBufferSize(video.value), 144 * 176 * 3);
    EXPECT_EQ(fbVideoSetRotation(video.value, 180), FB_VIDEO_OK);
    EXPECT_EQ(fbVideoBufferSize(video.value), 176 * 144 * 3);
    // Angles are not normalised: -90 and 360 are refused rather than read as 270 and 0.
    for (int32_t refused : {45, -90, 360, 1})
        EXPECT_EQ(fbVideoSetRotation(video.value, refused), FB_VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(fbVideoSetRotation(nullptr, 90), FB_VIDEO_NULL_HANDLE);
    // A stated size stays whatever the turn.
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_GRAY8, 64, 32, 0), FB_VIDEO_OK);
    EXPECT_EQ(fbVideoSetRotation(video.value, 90), FB_VIDEO_OK);
    // 64 x 32 gray is 2048 bytes, where the picture's own size would give 25344.
    EXPECT_EQ(fbVideoBufferSize(video.value), 64 * 32);
    // The option text is held to the same angles, and its words are case-sensitive. An empty value
    // is an error, not a default, and the open itself fails.
    for (const char* refused : {"rotate=45", "rotate=", "rotate=AUTO", "rotate=-90"}) {
        VideoHandle other;
        EXPECT_EQ(fbVideoOpen(FixturePath("h264_rotate90.mp4").c_str(), refused, &other.value),
                  FB_VIDEO_BAD_ARGUMENT)
            << refused;
    }
}

// The decoder family: the host states the turn; every frame equals the
// program's transposed frames, and the getters answer for the upright size.
TEST(Rotation, DecoderTurnsWhatTheHostStates) {
    // Rows may leave out the trailing members, which then take the defaults given here. Width and
    // height are those before the turn; the checks below swap them.
    const struct {
        int32_t degrees;
        const char* filters;
        int32_t code;
        const char* format;
        const char* fixture;
        int32_t codec;
        int32_t width = 176, height = 144;    // stored
        const char* flags = "fast_bilinear";  // the library's for the shape
    } rows[] = {
        {90, "transpose=clock", FB_PIXEL_CODE_BGR24, "bgr24", "h264_bframes.h264", FB_CODEC_H264},
        {270, "transpose=cclock", FB_PIXEL_CODE_YUV420P, "yuv420p", "h264_bframes.h264",
         FB_CODEC_H264},
        {180, "hflip,vflip", FB_PIXEL_CODE_BGRA, "bgra", "hevc_bframes.hevc", FB_CODEC_HEVC},
        {90, "transpose=clock", FB_PIXEL_CODE_YUV444P, "yuv444p", "hevc_10bit.mp4", FB_CODEC_HEVC},
        // Odd chroma planes (87 x 71), turned at 10 bits.
        {270, "transpose=cclock", FB_PIXEL_CODE_YUV420P10LE, "yuv420p10le", "h264_high10.mp4",
         FB_CODEC_H264, 174, 142},
        {180, "hflip,vflip", FB_PIXEL_CODE_RGB48LE, "rgb48le", "h264_high10.mp4", FB_CODEC_H264,
         174, 142, "fast_bilinear+accurate_rnd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + " " + row.filters + " " + row.format);
        ORACLE_OR_SKIP(expected, std::string("-noautorotate -i {fixtures}/") + row.fixture +
                                     " -map 0:v:0 -fps_mode passthrough -vf " + row.filters +
                                     " -sws_flags " + row.flags + " -pix_fmt " + row.format);
        const MediaFile file = ReadMediaFile(FixturePath(row.fixture));
        DecoderHandle decoder;
        ASSERT_EQ(CreateEX(&decoder, row.codec), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
        // Format and angle are both set after the open and before the first packet is decoded, so
        // they hold from the first frame on.
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, row.code, 0, 0), FB_OUTPUT_OK);
        ASSERT_EQ(SetOutRotation(&decoder, row.degrees), FB_OUTPUT_OK);
        std::vector<std::string> md5s;
        DecodeEachFrame(&decoder, file, [&](size_t) {
            // Only quarter turns exchange the sides: 174 x 142 turned by 270 is 142 x 174, but
            // turned by 180 stays 174 x 142.
            const bool swaps = row.degrees != 180;
            EXPECT_EQ(GetWidth(&decoder), swaps ? row.height : row.width);
            EXPECT_EQ(GetHeight(&decoder), swaps ? row.width : row.height);
            const int32_t size = GetOutBufferSize(&decoder);
            // A failed ASSERT inside the lambda leaves only this callback. Decoding may go on, but
            // the frame's hash is missing and the final comparison fails too.
            ASSERT_EQ(size, CalculateBufferSize(row.code, GetWidth(&decoder), GetHeight(&decoder)));
            std::vector<uint8_t> buffer(static_cast<size_t>(size));
            ASSERT_EQ(FillOutBufferChecked(&decoder, buffer.data(), size), FB_OUTPUT_OK);
            // The decoder's buffer size includes the 64 extra bytes that the ffmpeg hash knows
            // nothing of, so they are kept out of this one.
            md5s.push_back(Md5Hex(buffer.data(), buffer.size() - 64));
        });
        EXPECT_EQ(md5s, Md5Column(expected));
    }
}

TEST(Rotation, DecoderRefusesOtherAngles) {
    DecoderHandle decoder;
    // No stream is opened: angles are checked on a decoder that has only been created.
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    for (int32_t refused : {45, -90, 360, -1})
        EXPECT_EQ(SetOutRotation(&decoder, refused), FB_OUTPUT_BAD_ARGUMENT);
    EXPECT_EQ(SetOutRotation(nullptr, 90), FB_OUTPUT_EMPTY_HANDLE);
}

// A 4:2:2 source cannot be turned plane by plane: it goes through 4:4:4 at
// its own range, as a chain that asks for 4:4:4 before the turn does.
TEST(Rotation, FourTwoTwoSourceTurnsThroughFourFourFour) {
    ORACLE_OR_SKIP(expected,
                   "-noautorotate -i {fixtures}/mjpeg_full422.avi -map 0:v:0 "
                   "-fps_mode passthrough -vf format=yuvj444p,transpose=clock "
                   "-sws_flags fast_bilinear -pix_fmt bgr24");
    const MediaFile file = ReadMediaFile(FixturePath("mjpeg_full422.avi"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_MJPEG), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 0, 0), FB_OUTPUT_OK);
    // 4:2:2 halves chroma across but not down. A quarter turn of the planes would leave it halved
    // down instead, which is no longer 4:2:2.
    ASSERT_EQ(SetOutRotation(&decoder, 90), FB_OUTPUT_OK);
    std::vector<std::string> md5s;
    DecodeEachFrame(&decoder, file, [&](size_t) {
        std::vector<uint8_t> buffer(static_cast<size_t>(GetOutBufferSize(&decoder)));
        ASSERT_EQ(FillOutBufferChecked(&decoder, buffer.data(), buffer.size()), FB_OUTPUT_OK);
        md5s.push_back(Md5Hex(buffer.data(), buffer.size() - 64));
    });
    EXPECT_EQ(md5s, Md5Column(expected));
}

}  // namespace

namespace {

// A turned picture converted on three threads is the one-thread picture.
TEST(Rotation, ThreadedDeliveryWritesTheSameTurnedPictures) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_1920x1080.h264"));
    std::vector<std::string> byCount[2];
    const int32_t counts[2] = {1, 3};
    for (int k = 0; k < 2; ++k) {
        // A fresh decoder for each count, so the second run inherits nothing from the first.
        DecoderHandle decoder;
        ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 0, 0), FB_OUTPUT_OK);
        ASSERT_EQ(SetOutRotation(&decoder, 180), FB_OUTPUT_OK);
        ASSERT_EQ(SetOutputThreadCount(&decoder, counts[k]), FB_OUTPUT_OK);
        DecodeEachFrame(&decoder, file, [&](size_t) {
            std::vector<uint8_t> buffer(static_cast<size_t>(GetOutBufferSize(&decoder)));
            ASSERT_EQ(FillOutBufferChecked(&decoder, buffer.data(), buffer.size()), FB_OUTPUT_OK);
            byCount[k].push_back(Md5Hex(buffer.data(), buffer.size() - 64));
        });
    }
    // Pins the number of frames as well, since two empty lists would compare equal.
    EXPECT_EQ(byCount[0].size(), 4u);
    EXPECT_EQ(byCount[0], byCount[1]);
}

}  // namespace
