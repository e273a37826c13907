// Choosing a video stream other than the first: stream=N in both families
// gives the frames of the ffmpeg program's -map 0:v:N, the streams can be
// listed before choosing, and a number the source lacks is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decode_loop.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"
#include "reader_handle.h"
#include "video_handle.h"

namespace {

// As the assertions below show, an audio stream comes first, then a video stream 176 wide, then
// one of 96x64. Stream numbers and video numbers therefore differ by one.
const char kTwoStreams[] = "two_video_streams.mkv";

// Checksums of the frames ffmpeg decodes from one video stream, counted among the video streams
// only. Passthrough keeps ffmpeg from repeating or dropping frames to hold a rate, which would
// upset the frame-by-frame comparison. Without an answer the list is empty, and callers skip their
// test.
std::vector<std::string> OracleMd5s(const std::string& clip, int videoStream) {
    std::vector<std::string> md5s;
    auto answer = FfmpegFrameMd5("-i {fixtures}/" + clip + " -map 0:v:" +
                                 std::to_string(videoStream) + " -fps_mode passthrough");
    if (!answer) return md5s;
    for (const std::string& line : *answer) md5s.push_back(Md5Of(line));
    return md5s;
}

// The size must be set before each query, since a struct declaring too few bytes is refused. The
// zeroed fields let whole structs be compared with memcmp.
AvpStreamInfo BlankStreamInfo() {
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    return info;
}

// Reads the chosen stream in order to its end, then jumps back to its last frame by index,
// checking each image against ffmpeg's checksum.
TEST(StreamChoice, TheVideoFamilysSecondStreamIsTheProgramsSecondStream) {
    const std::vector<std::string> expected = OracleMd5s(kTwoStreams, 1);
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath(kTwoStreams).c_str(), "stream=1", &video.value), FB_VIDEO_OK);
    AvpStreamInfo info = BlankStreamInfo();
    ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
    EXPECT_EQ(info.videoIndex, 1);
    EXPECT_EQ(info.streamIndex, 2);  // after the audio stream and the first video stream
    EXPECT_EQ(info.frameCount, static_cast<int64_t>(expected.size()));
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
    // The checksum covers the whole buffer, so this size must be exactly that of the packed image:
    // 9216 bytes for 96x64 in 4:2:0.
    const int64_t size = fbVideoBufferSize(video.value);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(fbVideoNextFrame(video.value, image.data(), size, nullptr), FB_VIDEO_OK) << i;
        EXPECT_EQ(Md5Hex(image.data(), image.size()), expected[i]) << "frame " << i;
    }
    // One more read must fail, which shows that the stream has no frames beyond those ffmpeg
    // lists.
    EXPECT_EQ(fbVideoNextFrame(video.value, image.data(), size, nullptr), FB_VIDEO_OUT_OF_RANGE);
    // Random access stays on the chosen stream.
    const int64_t last = static_cast<int64_t>(expected.size()) - 1;
    ASSERT_EQ(fbVideoFrameAtIndex(video.value, last, image.data(), size, nullptr), FB_VIDEO_OK);
    EXPECT_EQ(Md5Hex(image.data(), image.size()), expected[last]);
}

// The reader only hands out packets, so they are gathered into a MediaFile and run through the
// decoder calls. Matching checksums thus cover the set-up bytes and packets of the chosen stream
// together.
TEST(StreamChoice, TheReadersSecondStreamDecodesToTheProgramsSecondStream) {
    const std::vector<std::string> expected = OracleMd5s(kTwoStreams, 1);
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
    ReaderHandle reader;
    ASSERT_EQ(
        avpOpenWithOptions(FixturePath(kTwoStreams).c_str(), "stream=1", 10000, &reader.value),
        FB_READER_OK);
    AvpStreamInfo info = BlankStreamInfo();
    ASSERT_EQ(avpGetStreamInfo(reader.value, &info), FB_READER_OK);
    EXPECT_EQ(info.videoIndex, 1);
    EXPECT_EQ(info.streamIndex, 2);
    MediaFile file;
    file.codecId = info.codecId;
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = 0;
    ASSERT_EQ(avpGetExtradata(reader.value, &extradata, &extradataSize), FB_READER_OK);
    file.extradata.assign(extradata, extradata + extradataSize);
    AvpPacket packet = BlankPacket();
    // Any result other than OK ends the loop; if reading stops too early, the final comparison
    // finds checksums missing.
    while (avpReadNextVideoPacket(reader.value, &packet) == FB_READER_OK) {
        MediaPacket copy;
        // Copies the bytes, because the same packet struct is filled again by the next read while
        // decoding starts only after the last one.
        copy.bytes.assign(packet.data, packet.data + packet.size);
        file.packets.push_back(copy);
    }
    DecoderHandle decoder;
    // DecoderHandle overloads the address operator, so this passes the void** the decoder calls
    // expect.
    ASSERT_EQ(CreateEX(&decoder, info.codecCode), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    std::vector<std::string> got;
    std::vector<uint8_t> image;
    // An ASSERT in here leaves only the lambda, not the test. That frame then adds no checksum, so
    // the final comparison fails as well.
    DecodeEachFrame(&decoder, file, [&](size_t) {
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_YUV420P, 0, 0), 0);
        image.resize(static_cast<size_t>(GetOutBufferSize(&decoder)));
        ASSERT_EQ(FillOutBuffer(&decoder, image.data()), FB_OUTPUT_OK);
        // Hashes only the packed image, not the whole output buffer, which may be larger. Format 0
        // is AV_PIX_FMT_YUV420P.
        got.push_back(Md5Hex(image.data(), PackedImageSize(0, info.width, info.height)));
    });
    EXPECT_EQ(got, expected);
}

TEST(StreamChoice, StreamsAreListedBeforeChoosing) {
    ReaderHandle reader;
    ASSERT_EQ(avpOpenWithOptions(FixturePath(kTwoStreams).c_str(), nullptr, 10000, &reader.value),
              FB_READER_OK);
    EXPECT_EQ(avpGetVideoStreamCount(reader.value), 2);
    AvpStreamInfo chosen = BlankStreamInfo(), first = BlankStreamInfo(), second = BlankStreamInfo();
    ASSERT_EQ(avpGetStreamInfo(reader.value, &chosen), FB_READER_OK);
    ASSERT_EQ(avpGetStreamInfoAt(reader.value, 0, &first), FB_READER_OK);
    ASSERT_EQ(avpGetStreamInfoAt(reader.value, 1, &second), FB_READER_OK);
    // Opened without options, the reader must report exactly what the list gives for video stream
    // 0, which makes that the default.
    EXPECT_EQ(std::memcmp(&chosen, &first, sizeof chosen), 0);
    EXPECT_EQ(first.streamIndex, 1);
    EXPECT_EQ(first.videoIndex, 0);
    EXPECT_EQ(first.width, 176);
    EXPECT_EQ(second.streamIndex, 2);
    EXPECT_EQ(second.videoIndex, 1);
    EXPECT_EQ(second.width, 96);
    EXPECT_EQ(second.height, 64);

    // What stream=1 reports of its own stream is what the list said.
    ReaderHandle other;
    ASSERT_EQ(avpOpenWithOptions(FixturePath(kTwoStreams).c_str(), "stream=1", 10000, &other.value),
              FB_READER_OK);
    AvpStreamInfo direct = BlankStreamInfo();
    ASSERT_EQ(avpGetStreamInfo(other.value, &direct), FB_READER_OK);
    EXPECT_EQ(std::memcmp(&direct, &second, sizeof direct), 0);

    // Asks one past the last index and one below the first; the marker width shows that a refused
    // call leaves the caller's struct alone.
    AvpStreamInfo untouched = BlankStreamInfo();
    untouched.width = 12345;
    EXPECT_EQ(avpGetStreamInfoAt(reader.value, 2, &untouched), FB_READER_NO_SUCH_STREAM);
    EXPECT_EQ(avpGetStreamInfoAt(reader.value, -1, &untouched), FB_READER_NO_SUCH_STREAM);
    EXPECT_EQ(untouched.width, 12345);
}

// A caller built against the shorter struct declares its size, and the library must write nothing
// beyond it. The 0x5a filler makes an overrun visible: an untouched 32-bit field reads 0x5a5a5a5a.
TEST(StreamChoice, AFirstVersionStructGetsNoStreamNumbers) {
    ReaderHandle reader;
    ASSERT_EQ(
        avpOpenWithOptions(FixturePath(kTwoStreams).c_str(), "stream=1", 10000, &reader.value),
        FB_READER_OK);
    AvpStreamInfo info{};
    std::memset(&info, 0x5a, sizeof info);
    // Set after the memset, which would otherwise overwrite the size with filler.
    info.structSize = FB_AVP_STREAM_INFO_SIZE_V1;
    ASSERT_EQ(avpGetStreamInfo(reader.value, &info), FB_READER_OK);
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.structSize, FB_AVP_STREAM_INFO_SIZE_V1);
    EXPECT_EQ(info.streamIndex, 0x5a5a5a5a);
    EXPECT_EQ(info.videoIndex, 0x5a5a5a5a);
    // One byte less than the first version is the nearest size that must be refused, by both query
    // calls.
    info.structSize = FB_AVP_STREAM_INFO_SIZE_V1 - 1;
    EXPECT_EQ(avpGetStreamInfo(reader.value, &info), FB_READER_BAD_ARGUMENT);
    EXPECT_EQ(avpGetStreamInfoAt(reader.value, 0, &info), FB_READER_BAD_ARGUMENT);
}

// One source and option string with the result expected from each family, as the two report
// malformed options under different codes.
struct Refusal {
    const char* clip;
    const char* options;
    int32_t reader;
    int32_t video;
};

TEST(StreamChoice, AStreamTheSourceLacksIsRefused) {
    // The pairs sit on the borders: 2 is one past the last stream of a two-stream file, while 9999
    // is a valid number that is absent and 10000 is already malformed.
    const Refusal cases[] = {
        {kTwoStreams, "stream=2", FB_READER_NO_SUCH_STREAM, FB_VIDEO_NO_SUCH_STREAM},
        {"audio_first.mkv", "stream=1", FB_READER_NO_SUCH_STREAM, FB_VIDEO_NO_SUCH_STREAM},
        {"h264_bframes.mp4", "stream=9999", FB_READER_NO_SUCH_STREAM, FB_VIDEO_NO_SUCH_STREAM},
        // No video at all stays what it was.
        {"audio_only.wav", "stream=0", FB_READER_NO_VIDEO, FB_VIDEO_NO_VIDEO},
        // Not a number of the range: malformed.
        {kTwoStreams, "stream=-1", FB_READER_CANNOT_OPEN, FB_VIDEO_BAD_ARGUMENT},
        {kTwoStreams, "stream=10000", FB_READER_CANNOT_OPEN, FB_VIDEO_BAD_ARGUMENT},
        {kTwoStreams, "stream=one", FB_READER_CANNOT_OPEN, FB_VIDEO_BAD_ARGUMENT},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(std::string(refusal.clip) + " " + refusal.options);
        ReaderHandle reader;
        EXPECT_EQ(avpOpenWithOptions(FixturePath(refusal.clip).c_str(), refusal.options, 10000,
                                     &reader.value),
                  refusal.reader);
        // A refused open must leave the handle null, so the caller has nothing to close.
        EXPECT_EQ(reader.value, nullptr);
        VideoHandle video;
        EXPECT_EQ(fbVideoOpen(FixturePath(refusal.clip).c_str(), refusal.options, &video.value),
                  refusal.video);
        EXPECT_EQ(video.value, nullptr);
    }
}

}  // namespace
