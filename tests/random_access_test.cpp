// Random access by index decodes only what the target needs, and the frames
// stay those of the ffmpeg program's framemd5 at every thread count: the
// clips whose access differs, plus a B-pyramid H.264 clip, an open-GOP HEVC
// stream starting on a CRA picture, and HEVC with temporal sub-layers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include "decoder/nal_units.h"
#include "framebridge.h"
#include "image.h"
#include "local_server.h"
#include "media_file.h"
#include "oracle.h"
#include "reader/avp_reader.h"
#include "video/video_source.h"
#include "video_handle.h"

namespace {

const char* const kClips[] = {
    "h264_bframes.mp4",   "hevc_opengop.mkv",   "h264_bframes.mkv",  "h264_keyint5.ts",
    "mpeg4_bframes.avi",  "mpeg4_bframes.mp4",  "mjpeg_full420.avi", "h264_vfr.mkv",
    "h264_editlist.mp4",  "h264_bframes.h264",  "hevc_bframes.hevc", "h264_pyramid.mp4",
    "hevc_cra_start.mkv", "hevc_sublayers.mkv",
};
// One thread, frame and slice threads, and FFmpeg's automatic count.
const char* const kThreads[] = {"threads=1", "threads=2", "threads=0"};

const framebridge::VideoSource::WorkCounts& WorkOf(void* video) {
    return static_cast<framebridge::VideoSource*>(video)->Work();
}

std::vector<std::string> FrameMd5s(const std::string& clip) {
    std::vector<std::string> md5s;
    auto answer = FfmpegFrameMd5("-i {fixtures}/" + clip + " -map 0:v:0 -fps_mode passthrough");
    if (!answer) return md5s;
    for (const std::string& line : *answer) md5s.push_back(Md5Of(line));
    return md5s;
}

// A handle whose output is the decoded format, so its bytes are framemd5's.
bool OpenNative(const std::string& clip, const char* options, VideoHandle* video,
                int64_t* bufferSize) {
    if (fbVideoOpen(FixturePath(clip).c_str(), options, &video->value) != FB_VIDEO_OK) return false;
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    if (fbVideoGetStreamInfo(video->value, &info) != FB_VIDEO_OK) return false;
    int32_t code = -1;
    switch (info.pixelFormat) {
        case AV_PIX_FMT_YUV420P: code = FB_PIXEL_CODE_YUV420P; break;
        case AV_PIX_FMT_YUV422P: code = FB_PIXEL_CODE_YUV422P; break;
        default: return false;
    }
    if (fbVideoSetOutput(video->value, code, 0, 0, 0) != FB_VIDEO_OK) return false;
    *bufferSize = fbVideoBufferSize(video->value);
    return *bufferSize > 0;
}

class RandomAccessTest : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
protected:
    void SetUp() override {
        expected_ = FrameMd5s(Clip());
        if (expected_.empty()) GTEST_SKIP() << "no ffmpeg oracle";
        ASSERT_TRUE(OpenNative(Clip(), std::get<1>(GetParam()), &video_, &bufferSize_));
        image_.resize(static_cast<size_t>(bufferSize_));
    }
    std::string Clip() const { return std::get<0>(GetParam()); }
    int64_t Count() const { return static_cast<int64_t>(expected_.size()); }
    void ExpectIndex(int64_t index) {
        ASSERT_EQ(fbVideoFrameAtIndex(video_.value, index, image_.data(), bufferSize_, nullptr),
                  FB_VIDEO_OK)
            << "frame " << index;
        EXPECT_EQ(Md5Hex(image_.data(), image_.size()), expected_[index]) << "frame " << index;
    }

    VideoHandle video_;
    int64_t bufferSize_ = 0;
    std::vector<uint8_t> image_;
    std::vector<std::string> expected_;
};

TEST_P(RandomAccessTest, RandomIndicesWithRepeatsEqualTheProgramsFrames) {
    std::mt19937 random(26);
    std::uniform_int_distribution<int64_t> pick(0, Count() - 1);
    for (int k = 0; k < 40; ++k) {
        const int64_t index = pick(random);
        ExpectIndex(index);
        if (k % 7 == 0) ExpectIndex(index);  // the same frame again
    }
}

TEST_P(RandomAccessTest, EveryIndexInOrderThenBackwardsEqualsTheProgramsFrames) {
    for (int64_t index = 0; index < Count(); ++index) ExpectIndex(index);
    for (int64_t index = Count() - 1; index >= 0; index -= 3) ExpectIndex(index);
}

TEST_P(RandomAccessTest, ABatchAcrossEveryGroupEqualsTheProgramsFrames) {
    std::vector<int64_t> indices;
    for (int64_t index = Count() - 1; index >= 0; index -= 2) indices.push_back(index);
    indices.push_back(0);
    std::vector<uint8_t> images(static_cast<size_t>(bufferSize_) * indices.size());
    ASSERT_EQ(
        fbVideoFramesAtIndices(video_.value, indices.data(), static_cast<int32_t>(indices.size()),
                               images.data(), bufferSize_, nullptr),
        FB_VIDEO_OK);
    for (size_t k = 0; k < indices.size(); ++k)
        EXPECT_EQ(Md5Hex(images.data() + k * bufferSize_, static_cast<size_t>(bufferSize_)),
                  expected_[indices[k]])
            << "frame " << indices[k];
}

INSTANTIATE_TEST_SUITE_P(Clips, RandomAccessTest,
                         ::testing::Combine(::testing::ValuesIn(kClips),
                                            ::testing::ValuesIn(kThreads)),
                         [](const auto& info) {
                             std::string threads = std::get<1>(info.param);
                             return TestNameOf(std::get<0>(info.param)) + "_" +
                                    threads.substr(threads.find('=') + 1);
                         });

// Reading frame after frame by index decodes each frame once, the open's
// first frame included, at one thread and with frame threads.
class InOrderTest : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(InOrderTest, EveryIndexInOrderDecodesEachFrameOnce) {
    const std::string clip = std::get<0>(GetParam());
    VideoHandle video;
    int64_t bufferSize = 0;
    ASSERT_TRUE(OpenNative(clip, std::get<1>(GetParam()), &video, &bufferSize));
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(bufferSize));
    for (int64_t index = 0; index < info.frameCount; ++index)
        ASSERT_EQ(fbVideoFrameAtIndex(video.value, index, image.data(), bufferSize, nullptr),
                  FB_VIDEO_OK)
            << "frame " << index;
    EXPECT_EQ(WorkOf(video.value).framesDecoded, info.frameCount);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, InOrderTest,
    ::testing::Combine(::testing::Values("h264_bframes.mp4", "h264_pyramid.mp4", "hevc_opengop.mkv",
                                         "hevc_sublayers.mkv", "mpeg4_bframes.mp4",
                                         "h264_keyint5.ts"),
                       ::testing::Values("threads=1", "threads=2")),
    [](const auto& info) {
        std::string threads = std::get<1>(info.param);
        return TestNameOf(std::get<0>(info.param)) + "_" + threads.substr(threads.find('=') + 1);
    });

// A frame late in a group, reached by a seek, costs fewer pictures than lie
// before it: the non-reference pictures presented before it are left out
// (on the sub-layer clip, those of its top sub-layer), and its frames are
// still the program's (RandomAccessTest).
TEST(RandomAccess, AFrameLateInAGroupDecodesFewerPicturesThanPrecedeIt) {
    for (const char* clip : {"h264_pyramid.mp4", "hevc_sublayers.mkv", "mpeg4_bframes.mp4"}) {
        const std::vector<std::string> expected = FrameMd5s(clip);
        if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
        VideoHandle video;
        int64_t bufferSize = 0;
        ASSERT_TRUE(OpenNative(clip, nullptr, &video, &bufferSize));
        std::vector<uint8_t> image(static_cast<size_t>(bufferSize));
        const int64_t before = WorkOf(video.value).framesDecoded;
        // The last frame of the first group of 24 (15 on the HEVC clip, 12
        // on MPEG-4's) but one, reached from the group's keyframe.
        const int64_t index = std::string(clip) == "hevc_sublayers.mkv"  ? 13
                              : std::string(clip) == "mpeg4_bframes.mp4" ? 10
                                                                         : 22;
        ASSERT_EQ(fbVideoFrameAtIndex(video.value, index, image.data(), bufferSize, nullptr),
                  FB_VIDEO_OK);
        EXPECT_EQ(Md5Hex(image.data(), image.size()), expected[index]) << clip;
        EXPECT_LT(WorkOf(video.value).framesDecoded - before, index) << clip;
    }
}

// The HEVC open decodes its first group only where leading pictures may be
// dropped: after a CRA start, not after an IDR start.
TEST(RandomAccess, TheOpenDecodesOneFrameUnlessTheStreamStartsOnACra) {
    struct Case {
        const char* clip;
        bool wholeGroup;
    };
    for (const Case& item : {Case{"hevc_opengop.mkv", false}, Case{"hevc_sublayers.mkv", false},
                             Case{"h264_pyramid.mp4", false}, Case{"hevc_cra_start.mkv", true}}) {
        VideoHandle video;
        ASSERT_EQ(fbVideoOpen(FixturePath(item.clip).c_str(), nullptr, &video.value), FB_VIDEO_OK);
        if (item.wholeGroup)
            EXPECT_GT(WorkOf(video.value).framesDecoded, 1) << item.clip;
        else
            EXPECT_EQ(WorkOf(video.value).framesDecoded, 1) << item.clip;
    }
}

// The NAL unit readers: framing from the set-up bytes, and the facts of a
// picture's first slice.
TEST(NalUnits, AnnexBAndLengthPrefixedUnitsAreFoundAlike) {
    const uint8_t annexB[] = {0, 0, 0, 1, 0x40, 0x01, 0xAA, 0, 0, 1, 0x02, 0x03, 0xBB, 0x00};
    const uint8_t prefixed[] = {0, 0, 0, 3, 0x40, 0x01, 0xAA, 0, 0, 0, 3, 0x02, 0x03, 0xBB};
    for (const auto& [data, size, framing] :
         {std::make_tuple(annexB, sizeof annexB, framebridge::NalFraming{0}),
          std::make_tuple(prefixed, sizeof prefixed, framebridge::NalFraming{4})}) {
        std::vector<size_t> sizes;
        framebridge::ForEachNal(data, size, framing, [&](const uint8_t*, size_t length) {
            sizes.push_back(length);
            return true;
        });
        EXPECT_EQ(sizes, (std::vector<size_t>{3, 3}));
        // A VPS (type 32) first, then a TRAIL_R slice (type 1) of TemporalId 2.
        const framebridge::NalPicture picture =
            framebridge::DescribePicture(AV_CODEC_ID_HEVC, data, size, framing);
        EXPECT_TRUE(picture.known);
        EXPECT_EQ(picture.type, 1);
        EXPECT_EQ(picture.temporalId, 2);
        EXPECT_TRUE(picture.reference);
    }
    // A length that runs past the bytes ends the walk.
    const uint8_t cut[] = {0, 0, 0, 9, 0x40, 0x01};
    int units = 0;
    framebridge::ForEachNal(cut, sizeof cut, framebridge::NalFraming{4},
                            [&](const uint8_t*, size_t) { return ++units, true; });
    EXPECT_EQ(units, 0);
}

// A host that asks for threads gets slice threads on HEVC cut into
// wavefronts (x265's default), frame threads on H.264.
TEST(RandomAccess, ThreadsFollowTheParameterSets) {
    struct Case {
        const char* clip;
        const char* options;
        int threadType;
    };
    for (const Case& item : {Case{"hevc_opengop.mkv", "threads=2", FF_THREAD_SLICE},
                             Case{"hevc_opengop.mkv", "threads=0", FF_THREAD_SLICE},
                             Case{"h264_bframes.mp4", "threads=2", FF_THREAD_FRAME},
                             Case{"hevc_opengop.mkv", "threads=1", 0}}) {
        VideoHandle video;
        ASSERT_EQ(fbVideoOpen(FixturePath(item.clip).c_str(), item.options, &video.value),
                  FB_VIDEO_OK);
        EXPECT_EQ(static_cast<framebridge::VideoSource*>(video.value)->DecoderThreadType(),
                  item.threadType)
            << item.clip << " " << item.options;
    }
}

// Going on past a group instead of seeking pays while what lies before the
// next keyframe costs less than the reader's seek: one packet for a file or
// a block, more for a network source, whose seek is a new request.
TEST(RandomAccess, ASeekCostsMoreOnANetworkSource) {
    const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_bframes.ts"));
    LocalServer server([&](Loopback::Socket connection, const std::atomic<bool>&) {
        LocalServer::ReadRequest(connection);
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(stream.size()) + "\r\nConnection: close\r\n\r\n";
        Loopback::SendAll(connection, header.data(), header.size());
        Loopback::SendAll(connection, stream.data(), stream.size());
    });
    const auto costOf = [](void* reader) {
        return static_cast<framebridge::AvpReader*>(reader)->SeekCostInPackets();
    };
    void* file = nullptr;
    void* block = nullptr;
    void* network = nullptr;
    ASSERT_EQ(avpOpen(FixturePath("h264_bframes.ts").c_str(), &file), FB_READER_OK);
    ASSERT_EQ(avpOpenMemory(stream.data(), static_cast<int32_t>(stream.size()), &block),
              FB_READER_OK);
    ASSERT_EQ(avpOpenWithTimeout(server.Url().c_str(), 10000, &network), FB_READER_OK);
    EXPECT_EQ(costOf(file), 1);
    EXPECT_EQ(costOf(block), 1);
    EXPECT_GT(costOf(network), costOf(file));
    avpClose(file);
    avpClose(block);
    avpClose(network);
}

// Set-up bytes in Annex B: an SPS declaring two temporal sub-layers and a
// PPS with the given tiles and wavefront flags.
std::vector<uint8_t> HevcSetup(bool tiles, bool wavefront) {
    // pps ids 0 and 0, no flags, three default counts and offsets of 0,
    // then tiles_enabled, entropy_coding_sync_enabled, the stop bit.
    const std::string bits =
        std::string("110000000111000110000") + (tiles ? "1" : "0") + (wavefront ? "1" : "0") + "1";
    std::vector<uint8_t> pps = {0x44, 0x01};
    for (size_t at = 0; at < bits.size(); at += 8) {
        uint8_t byte = 0;
        for (size_t k = 0; k < 8; ++k)
            byte = static_cast<uint8_t>(byte << 1 | (at + k < bits.size() && bits[at + k] == '1'));
        pps.push_back(byte);
    }
    std::vector<uint8_t> setup = {0, 0, 0, 1, 0x42, 0x01, 0x03, 0x70, 0, 0, 0, 1};
    setup.insert(setup.end(), pps.begin(), pps.end());
    return setup;
}

TEST(NalUnits, ParameterSetsChooseSliceThreadsForWavefrontsAndTiles) {
    struct Case {
        bool tiles, wavefront;
        int threadType;
    };
    for (const Case& item :
         {Case{false, false, FF_THREAD_FRAME | FF_THREAD_SLICE}, Case{true, false, FF_THREAD_SLICE},
          Case{false, true, FF_THREAD_SLICE}, Case{true, true, FF_THREAD_SLICE}}) {
        const std::vector<uint8_t> setup = HevcSetup(item.tiles, item.wavefront);
        framebridge::ParameterSets sets;
        framebridge::LearnParameterSetsFromExtradata(AV_CODEC_ID_HEVC, setup.data(), setup.size(),
                                                     &sets);
        EXPECT_EQ(sets.maxSubLayers, 2);
        EXPECT_TRUE(sets.pictureSetsSeen);
        EXPECT_EQ(framebridge::ThreadTypeFor(AV_CODEC_ID_HEVC, setup.data(), setup.size()),
                  item.threadType)
            << item.tiles << item.wavefront;
        // H.264 keeps FFmpeg's default: frame threads.
        EXPECT_EQ(framebridge::ThreadTypeFor(AV_CODEC_ID_H264, setup.data(), setup.size()),
                  FF_THREAD_FRAME | FF_THREAD_SLICE);
    }
}

}  // namespace
