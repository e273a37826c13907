// Source rectangles: a table of crops (odd, at the edge, the whole picture,
// off the chroma grid, out of bounds) against the ffmpeg program's crop
// filter, on a decoder and on a video handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "decode_loop.h"
#include "guard_page.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"
#include "video_handle.h"

namespace {

// The rectangle goes to SetOutCrop; filter and flags are pasted into the ffmpeg command line that
// produces the expected frames. A row used only for refusals leaves both texts empty, because no
// ffmpeg run is made for it.
struct CropRow {
    const char* name;
    int32_t x, y, width, height;
    const char* filter;  // the program's equivalent
    // Passed as -sws_flags, so it must match what the library picks when no flags are given: the
    // 33 x 31 and 1 x 1 rows add accurate_rnd, the rows with even sides do not.
    const char* flags;   // the library's default for this shape
};
// 176 x 144 YUV 4:2:0 pictures.
const CropRow kRows[] = {
    {"whole", 0, 0, 176, 144, "crop=176:144:0:0", "fast_bilinear"},
    {"inside", 10, 20, 64, 48, "crop=64:48:10:20", "fast_bilinear"},
    {"odd size", 2, 4, 33, 31, "crop=33:31:2:4:exact=1", "fast_bilinear+accurate_rnd"},
    // The filter, as the library, moves an odd origin onto the chroma grid.
    {"odd origin", 11, 21, 64, 48, "crop=64:48:11:21", "fast_bilinear"},
    {"bottom right edge", 112, 80, 64, 64, "crop=64:64:112:80", "fast_bilinear"},
    {"one pixel", 174, 142, 1, 1, "crop=1:1:174:142:exact=1", "fast_bilinear+accurate_rnd"},
};

// Decodes the H.264 fixture on a fresh decoder with the row's rectangle and returns one md5 for
// each frame delivered. A refused delivery adds no md5 and leaves its code in *result, so a caller
// needs both: an empty list with FB_OUTPUT_OK would mean that no frame was decoded at all. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<std::string> DecoderCrops(const CropRow& row, int32_t code, int32_t* result) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    EXPECT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    EXPECT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    // Width and height 0 leave the output size unstated, so it has to follow the rectangle; the
    // callback checks that through GetWidth and GetHeight.
    EXPECT_EQ(SetOutFrameFormat(&decoder, 0, code, 0, 0), FB_OUTPUT_OK);
    // Expected to succeed even for a rectangle outside the picture: the setter runs before any
    // frame is decoded, so the bounds can only be judged at delivery.
    EXPECT_EQ(SetOutCrop(&decoder, row.x, row.y, row.width, row.height), FB_OUTPUT_OK);
    std::vector<std::string> md5s;
    *result = FB_OUTPUT_OK;
    DecodeEachFrame(&decoder, file, [&](size_t) {
        EXPECT_EQ(GetWidth(&decoder), row.width);
        EXPECT_EQ(GetHeight(&decoder), row.height);
        // No size at all for a rectangle FFmpeg cannot lay out.
        const int32_t size = GetOutBufferSize(&decoder);
        // Both functions must agree on the refused rectangles too, including the one with a width
        // of INT32_MAX.
        EXPECT_EQ(size, CalculateBufferSize(code, row.width, row.height));
        // When there is no usable size, 64 bytes still give the call a real buffer to be refused
        // with. The 0x5A fill is the pattern that shows afterwards whether anything was written.
        std::vector<uint8_t> buffer(static_cast<size_t>(size > 0 ? size : 64), 0x5A);
        const int32_t delivered =
            FillOutBufferChecked(&decoder, buffer.data(), static_cast<int64_t>(buffer.size()));
        if (delivered != FB_OUTPUT_OK) {
            *result = delivered;
            // Nothing written.
            EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0x5A));
            // Leaves only this callback; decoding goes on, and the later frames are put to the
            // same test.
            return;
        }
        // The reported size is the picture plus 64 bytes, and ffmpeg's frames have no such tail,
        // so it stays out of the hash. A 64 x 48 BGR24 rectangle is 9216 picture bytes in a buffer
        // of 9280; the 33 x 31 one in YUV 4:2:0 is 1023 luma bytes and two chroma planes of 17 x
        // 16, 1567 in all.
        md5s.push_back(Md5Hex(buffer.data(), buffer.size() - 64));
    });
    return md5s;
}

// Runs every row in both formats: YUV 4:2:0, where the rectangle must also be cut from the
// subsampled planes, and BGR24, where the cut goes through a conversion.
TEST(Crop, DecoderRectanglesEqualTheCropFilter) {
    const std::pair<int32_t, const char*> outputs[] = {{FB_PIXEL_CODE_YUV420P, "yuv420p"},
                                                       {FB_PIXEL_CODE_BGR24, "bgr24"}};
    for (const CropRow& row : kRows)
        for (const auto& output : outputs) {
            SCOPED_TRACE(std::string(row.name) + " " + output.second);
            // Passthrough keeps ffmpeg from dropping or repeating frames to hold a rate, so its
            // frames pair up one to one with the decoder's.
            ORACLE_OR_SKIP(expected, std::string("-i {fixtures}/h264_bframes.h264 -map 0:v:0 "
                                                 "-fps_mode passthrough -vf ") +
                                         row.filter + " -sws_flags " + row.flags + " -pix_fmt " +
                                         output.second);
            int32_t result = 0;
            const auto md5s = DecoderCrops(row, output.first, &result);
            ASSERT_EQ(result, FB_OUTPUT_OK);
            // Has to be an ASSERT: the loop below indexes expected by the position in md5s.
            ASSERT_EQ(md5s.size(), expected.size());
            for (size_t i = 0; i < md5s.size(); ++i) EXPECT_EQ(md5s[i], Md5Of(expected[i])) << i;
        }
}

TEST(Crop, RectanglesOutsideThePictureAreRefusedAtDelivery) {
    // Against 176 x 144 the sums are 120 + 64 = 184 across, 100 + 64 = 164 down, and 178 for the
    // width alone. In the last row 2 + INT32_MAX does not fit 32 bits, so a bounds check that
    // added in int32_t would overflow instead of refusing.
    const CropRow outside[] = {{"past the right", 120, 0, 64, 64, "", ""},
                               {"past the bottom", 0, 100, 64, 64, "", ""},
                               {"larger than the picture", 0, 0, 178, 144, "", ""},
                               {"beyond INT32_MAX", 2, 0, INT32_MAX, 8, "", ""}};
    for (const CropRow& row : outside) {
        SCOPED_TRACE(row.name);
        int32_t result = 0;
        EXPECT_TRUE(DecoderCrops(row, FB_PIXEL_CODE_BGR24, &result).empty());
        // Shows that frames did arrive and were refused; the empty list above would also come from
        // a decode that produced nothing.
        EXPECT_EQ(result, FB_OUTPUT_BAD_ARGUMENT);
    }
}

TEST(Crop, SetterRefusesWhatNamesNoRectangle) {
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    // One fault at a time where possible: a negative origin, a zero side, a negative side. The row
    // 2, 2, 0, 0 shows that an empty rectangle with an origin is refused, although four zeros are
    // accepted below.
    const int32_t refused[][4] = {{-1, 0, 8, 8}, {0, -2, 8, 8}, {0, 0, 0, 8},
                                  {0, 0, 8, 0},  {2, 2, 0, 0},  {0, 0, -8, 8}};
    for (const auto& rect : refused)
        EXPECT_EQ(SetOutCrop(&decoder, rect[0], rect[1], rect[2], rect[3]), FB_OUTPUT_BAD_ARGUMENT);
    // Four zeros are the one empty rectangle allowed: they take the crop away again.
    EXPECT_EQ(SetOutCrop(&decoder, 0, 0, 0, 0), FB_OUTPUT_OK);
    EXPECT_EQ(SetOutCrop(nullptr, 0, 0, 8, 8), FB_OUTPUT_EMPTY_HANDLE);
}

// An unstated output size follows a changed rectangle or turn at once, as it
// follows a new SetOutFrameFormat (it stays only across the stream's own
// size changes).
TEST(Crop, UnstatedSizeFollowsANewRectangleAndTurn) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 0, 0), FB_OUTPUT_OK);
    // Large enough for each delivery below: the 64 x 32 rectangle, the whole picture, and the
    // turned 144 x 176 picture, which has as many bytes as the unturned one.
    std::vector<uint8_t> buffer(176 * 144 * 3 + 64);
    DecodeEachFrame(&decoder, file, [&](size_t index) {
        // One frame is enough, since every change below is made while this same picture is
        // current. The remaining frames are only decoded.
        if (index != 0) return;
        ASSERT_EQ(SetOutCrop(&decoder, 16, 16, 64, 32), FB_OUTPUT_OK);
        // This delivery matters to the test: it settles an output size of 64 x 32, which the next
        // SetOutCrop then has to undo.
        ASSERT_EQ(FillOutBufferChecked(&decoder, buffer.data(), buffer.size()), FB_OUTPUT_OK);
        ASSERT_EQ(SetOutCrop(&decoder, 0, 0, 0, 0), FB_OUTPUT_OK);
        // Asked before another delivery, so the size must change with the setter itself and not
        // with the next FillOutBuffer.
        EXPECT_EQ(GetWidth(&decoder), 176);
        EXPECT_EQ(GetHeight(&decoder), 144);
        ASSERT_EQ(FillOutBufferChecked(&decoder, buffer.data(), buffer.size()), FB_OUTPUT_OK);
        ASSERT_EQ(SetOutRotation(&decoder, 90), FB_OUTPUT_OK);
        // A quarter turn swaps the sides of the whole picture, again before anything is delivered.
        EXPECT_EQ(GetWidth(&decoder), 144);
        EXPECT_EQ(GetHeight(&decoder), 176);
    });
}

// Odd rectangles turned: the turn's edges, where no block of eight or
// sixteen fits, against the program's chain.
TEST(Crop, OddRectanglesTurnAsTheProgramTurnsThem) {
    // Degrees count clockwise: 90 pairs with transpose=clock, 270 with cclock, and 180 with the
    // two flips. The origins are all even, so only the odd sides are under test and no origin has
    // to move onto the chroma grid.
    const struct {
        int32_t degrees;
        const char* turn;
        int32_t x, y, width, height;
    } rows[] = {{90, "transpose=clock", 2, 4, 37, 29},
                {270, "transpose=cclock", 10, 6, 45, 19},
                {90, "transpose=clock", 0, 0, 176, 143},
                {270, "transpose=cclock", 0, 0, 175, 144},
                {180, "hflip,vflip", 2, 2, 173, 141}};
    for (const auto& row : rows) {
        // Without exact=1 the filter would round the odd sides down to the chroma grid, 37 to 36
        // for example, and the pictures would differ in size from the library's.
        const std::string crop = "crop=" + std::to_string(row.width) + ":" +
                                 std::to_string(row.height) + ":" + std::to_string(row.x) + ":" +
                                 std::to_string(row.y) + ":exact=1";
        SCOPED_TRACE(crop + " " + row.turn);
        ORACLE_OR_SKIP(expected,
                       "-i {fixtures}/h264_bframes.h264 -map 0:v:0 -fps_mode passthrough "
                       "-vf " +
                           crop + "," + row.turn + " -pix_fmt yuv420p");
        const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
        DecoderHandle decoder;
        ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_YUV420P, 0, 0), FB_OUTPUT_OK);
        // The rectangle is given in the coordinates of the picture before the turn: a width of 176
        // fits there, but would not fit the 144 columns of the turned picture.
        ASSERT_EQ(SetOutCrop(&decoder, row.x, row.y, row.width, row.height), FB_OUTPUT_OK);
        ASSERT_EQ(SetOutRotation(&decoder, row.degrees), FB_OUTPUT_OK);
        std::vector<std::string> md5s;
        DecodeEachFrame(&decoder, file, [&](size_t) {
            // At 90 and 270 degrees the sides change places, so 37 x 29 is delivered 29 wide and
            // 37 high; at 180 degrees 173 x 141 keeps its shape.
            ASSERT_EQ(GetWidth(&decoder), row.degrees == 180 ? row.width : row.height);
            const int32_t size = GetOutBufferSize(&decoder);
            std::vector<uint8_t> buffer(static_cast<size_t>(size));
            ASSERT_EQ(FillOutBufferChecked(&decoder, buffer.data(), size), FB_OUTPUT_OK);
            md5s.push_back(Md5Hex(buffer.data(), buffer.size() - 64));
        });
        ASSERT_EQ(md5s.size(), expected.size());
        for (size_t i = 0; i < md5s.size(); ++i) EXPECT_EQ(md5s[i], Md5Of(expected[i])) << i;
    }
}

// Crop first, then the turn, then the scaling, as the program's chain.
TEST(Crop, VideoCutsTurnsAndScales) {
    // The option -noautorotate stops ffmpeg from applying the file's own rotation as well, which
    // leaves transpose=clock as the only turn. The video handle gets the same turn from the file
    // through rotate=auto.
    ORACLE_OR_SKIP(expected,
                   "-noautorotate -i {fixtures}/h264_rotate270.mp4 -map 0:v:0 "
                   "-fps_mode passthrough -vf crop=96:64:40:30,transpose=clock,"
                   "scale=48:72:flags=bicubic -pix_fmt rgb24");
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_rotate270.mp4").c_str(), "rotate=auto", &video.value),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoSetCrop(video.value, 40, 30, 96, 64), FB_VIDEO_OK);
    // Read before an output is set, so it shows the default size: 96 x 64 turned to 64 x 96 at
    // three bytes a pixel, 18432 bytes. Video handles add no 64-byte tail.
    EXPECT_EQ(fbVideoBufferSize(video.value), 64 * 96 * 3);  // the rectangle, turned
    // The stated size applies after the turn: 64 x 96 scaled by three quarters in both directions.
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, 48, 72, 0x4), FB_VIDEO_OK);
    std::vector<uint8_t> buffer(48 * 72 * 3);
    // The indices go straight into expected as well, so the fixture has to hold at least 50
    // frames.
    for (int64_t index : {0, 17, 49}) {
        ASSERT_EQ(fbVideoFrameAtIndex(video.value, index, buffer.data(), buffer.size(), nullptr),
                  FB_VIDEO_OK);
        EXPECT_EQ(Md5Hex(buffer.data(), buffer.size()), Md5Of(expected[index])) << index;
    }
}

// Unlike the decoder, a video handle refuses at the setter, because it can already compare the
// rectangle with the 176 x 144 picture: 120 + 64 = 184 is too wide.
TEST(Crop, VideoRefusesRectanglesOutsideTheFirstFrame) {
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    EXPECT_EQ(fbVideoSetCrop(video.value, 120, 0, 64, 64), FB_VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(fbVideoSetCrop(video.value, -2, 0, 64, 64), FB_VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(fbVideoSetCrop(video.value, 0, 0, 64, 0), FB_VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(fbVideoBufferSize(video.value), 176 * 144 * 3);  // kept
    EXPECT_EQ(fbVideoSetCrop(video.value, 16, 16, 32, 32), FB_VIDEO_OK);
    EXPECT_EQ(fbVideoBufferSize(video.value), 32 * 32 * 3);
    // Four zeros return the handle to the whole picture, as on a decoder.
    EXPECT_EQ(fbVideoSetCrop(video.value, 0, 0, 0, 0), FB_VIDEO_OK);
    EXPECT_EQ(fbVideoBufferSize(video.value), 176 * 144 * 3);
    EXPECT_EQ(fbVideoSetCrop(nullptr, 0, 0, 8, 8), FB_VIDEO_NULL_HANDLE);
}

// The colour converter cuts the rectangle out of the host's whole image: its
// output equals libswscale converting the rectangle (plane pointers moved by
// hand), and an image whose end touches a guard page is never read past.
TEST(Crop, ColourConverterConvertsTheRectangle) {
    const int32_t width = 176, height = 144;
    const int32_t bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
    GuardedRegion region(static_cast<size_t>(bytes));
    ASSERT_TRUE(region.IsReady());
    // The image is placed so that its last byte, the end of the second chroma plane, lies directly
    // before the guard page. A read past it faults instead of passing unnoticed.
    uint8_t* image = region.EndingAtGuard(static_cast<size_t>(bytes));
    // Neighbouring bytes differ and each row of 176 starts at a shifted value, so a rectangle cut
    // a pixel or a row off gives another hash. The values stay within 16 to 235.
    for (int32_t i = 0; i < bytes; ++i)
        image[i] = static_cast<uint8_t>(16 + (i * 13 + i / 176) % 220);
    // x and y are what the converter is asked for, placedX and placedY where the cut must really
    // begin: 11, 21 moves to 10, 20 and 3, 5 to 2, 4, both down to even positions. The row with a
    // 100 x 30 output adds scaling to the cut.
    const struct {
        int32_t x, y, w, h, placedX, placedY, outW, outH;
    } rows[] = {{11, 21, 64, 48, 10, 20, 64, 48},
                {112, 80, 64, 64, 112, 80, 64, 64},
                {112, 80, 64, 64, 112, 80, 100, 30},
                {0, 0, 176, 144, 0, 0, 176, 144},
                {3, 5, 33, 31, 2, 4, 33, 31}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y) + " " +
                     std::to_string(row.w) + "x" + std::to_string(row.h));
        void* converter = nullptr;
        ASSERT_EQ(CreateColorConvertor(&converter, AV_PIX_FMT_YUV420P, width, height,
                                       FB_PIXEL_CODE_BGR24, row.outW, row.outH, SWS_BICUBIC),
                  FB_CONVERT_OK);
        ASSERT_EQ(SetColorConvertorCrop(&converter, row.x, row.y, row.w, row.h), FB_CONVERT_OK);
        std::vector<uint8_t> output(static_cast<size_t>(row.outW * row.outH * 3 + 64));
        // Gets the start of the whole image, not of the rectangle; finding the planes and moving
        // into them is the converter's work.
        EXPECT_EQ(Convert(&converter, image, 0, output.data()), FB_CONVERT_OK);
        FreeColorConvertor(&converter);

        uint8_t* planes[4];
        int lines[4];
        av_image_fill_arrays(planes, lines, image, AV_PIX_FMT_YUV420P, width, height, 1);
        // A copy with room after it, so the oracle's own reads stay inside.
        std::vector<uint8_t> padded(image, image + bytes);
        // Growing the vector can move its storage, so the plane pointers must be taken after this
        // line.
        padded.resize(padded.size() + 256);
        av_image_fill_arrays(planes, lines, padded.data(), AV_PIX_FMT_YUV420P, width, height, 1);
        // Chroma offsets are half the luma ones in both directions. For 10, 20 the luma plane
        // starts at 20 * 176 + 10 = 3530 and each chroma plane at 10 * 88 + 5 = 885, which comes
        // out exact only because the placed origin is even.
        const uint8_t* cut[4] = {planes[0] + row.placedY * lines[0] + row.placedX,
                                 planes[1] + row.placedY / 2 * lines[1] + row.placedX / 2,
                                 planes[2] + row.placedY / 2 * lines[2] + row.placedX / 2, nullptr};
        SwsContext* direct = sws_getContext(row.w, row.h, AV_PIX_FMT_YUV420P, row.outW, row.outH,
                                            AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                            nullptr);
        std::vector<uint8_t> wanted(output.size());
        uint8_t* target[4] = {wanted.data(), nullptr, nullptr, nullptr};
        const int targetLines[4] = {row.outW * 3, 0, 0, 0};
        // The line sizes remain those of the full image, 176 and 88, so each step to the next row
        // skips what lies beside the rectangle.
        sws_scale(direct, cut, lines, 0, row.h, target, targetLines);
        sws_freeContext(direct);
        EXPECT_EQ(Md5Hex(output.data(), output.size() - 64),
                  Md5Hex(wanted.data(), wanted.size() - 64));
    }
}

TEST(Crop, ColourConverterRefusesRectanglesOutsideItsImage) {
    void* converter = nullptr;
    ASSERT_EQ(CreateColorConvertor(&converter, AV_PIX_FMT_YUV420P, 64, 48, FB_PIXEL_CODE_RGB24, 32,
                                   32, 0x4),
              FB_CONVERT_OK);
    // 40 + 32 = 72 passes the image's width of 64. The converter knows its image size from
    // creation, so it can refuse here, before any Convert.
    EXPECT_EQ(SetColorConvertorCrop(&converter, 40, 0, 32, 32), FB_CONVERT_BAD_ARGUMENT);
    EXPECT_EQ(SetColorConvertorCrop(&converter, -2, 0, 32, 32), FB_CONVERT_BAD_ARGUMENT);
    EXPECT_EQ(SetColorConvertorCrop(&converter, 0, 0, 0, 32), FB_CONVERT_BAD_ARGUMENT);
    // Touches both edges exactly, 32 + 32 = 64 and 16 + 32 = 48, and is still inside.
    EXPECT_EQ(SetColorConvertorCrop(&converter, 32, 16, 32, 32), FB_CONVERT_OK);
    // The image stays the one it was created for: a second rectangle is cut from it too.
    EXPECT_EQ(SetColorConvertorCrop(&converter, 0, 0, 64, 48), FB_CONVERT_OK);
    EXPECT_EQ(SetColorConvertorCrop(&converter, 0, 0, 0, 0), FB_CONVERT_OK);
    FreeColorConvertor(&converter);
    // FreeColorConvertor takes the handle's address and must leave it empty, so a later call finds
    // no converter instead of a freed one.
    EXPECT_EQ(SetColorConvertorCrop(&converter, 0, 0, 8, 8), FB_CONVERT_EMPTY_HANDLE);
}

}  // namespace
