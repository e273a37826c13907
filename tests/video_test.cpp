// The video family: frames by index and by time against the ffmpeg program's
// framemd5 (frame i is line i) and ffprobe's frame times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"

namespace {

struct VideoHandle {
    void* value = nullptr;
    VideoHandle() = default;
    VideoHandle(const VideoHandle&) = delete;
    VideoHandle& operator=(const VideoHandle&) = delete;
    ~VideoHandle() { fbVideoClose(value); }
};

// The clips whose access differs: B-frames in MP4, open-GOP HEVC (RASL
// pictures below their CRA's pts), Matroska, MPEG-TS starting at 1.48 s,
// MPEG-4 Part 2 with B-frames in AVI, intra-only MJPEG, a variable frame
// rate, an edit list whose leading packets are flagged discard, and raw
// Annex B streams without times.
const char* const kClips[] = {
    "h264_bframes.mp4", "hevc_opengop.mkv", "h264_bframes.mkv", "h264_keyint5.ts",
    "mpeg4_bframes.avi", "mjpeg_full420.avi", "h264_vfr.mkv",   "h264_editlist.mp4",
    "h264_bframes.h264", "hevc_bframes.hevc",
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Raw streams carry no times at all; AVI with B-frames gives only decoding
// times for some packets.
bool IsRaw(const std::string& clip) { return EndsWith(clip, ".h264") || EndsWith(clip, ".hevc"); }
bool HasPacketTimes(const std::string& clip) { return !IsRaw(clip) && clip != "mpeg4_bframes.avi"; }

// The pixel code that writes the decoded format unchanged.
int32_t NativeCode(int32_t pixelFormat) {
    switch (pixelFormat) {
        case AV_PIX_FMT_YUV420P: return FB_PIXEL_CODE_YUV420P;
        case AV_PIX_FMT_YUV422P: return FB_PIXEL_CODE_YUV422P;
        case AV_PIX_FMT_YUV444P: return FB_PIXEL_CODE_YUV444P;
        default: return -1;
    }
}

std::string Md5Hex(const std::string& line) {
    // framemd5 lines end with the checksum.
    return line.substr(line.find_last_of(", ") + 1);
}

std::string Oracle(const std::string& clip) { return "-i {fixtures}/" + clip + " -map 0:v:0 -fps_mode passthrough"; }

// Frame pts in presentation order, as ffprobe decodes them.
std::vector<int64_t> ProbedFramePts(const std::vector<ProbeSection>& sections) {
    std::vector<int64_t> pts;
    for (const ProbeSection& section : sections) {
        const auto found = section.find("best_effort_timestamp");
        if (section.at("section") != "frame" || found == section.end()) continue;
        pts.push_back(found->second == "N/A" ? FB_NO_TIME
                                             : std::strtoll(found->second.c_str(), nullptr, 10));
    }
    return pts;
}

FbFrameInfo BlankInfo() {
    FbFrameInfo info{};
    info.structSize = sizeof info;
    return info;
}

class VideoClipTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        auto answer = FfmpegFrameMd5(Oracle(GetParam()));
        if (!answer) GTEST_SKIP() << "no ffmpeg oracle";
        for (const std::string& line : *answer) expected_.push_back(Md5Hex(line));
        auto probed = FfprobeSections("-threads 1 -select_streams v:0 -show_frames -show_entries "
                                      "frame=best_effort_timestamp {fixtures}/" +
                                      std::string(GetParam()));
        if (!probed) GTEST_SKIP() << "no ffprobe oracle";
        pts_ = ProbedFramePts(*probed);
        ASSERT_EQ(fbVideoOpen(FixturePath(GetParam()).c_str(), Options(), &video_.value), 0);
        AvpStreamInfo info{};
        info.structSize = sizeof info;
        ASSERT_EQ(fbVideoGetStreamInfo(video_.value, &info), 0);
        info_ = info;
        const int32_t code = NativeCode(info.pixelFormat);
        ASSERT_GE(code, 0) << info.pixelFormat;
        ASSERT_EQ(fbVideoSetOutput(video_.value, code, 0, 0, 0), 0);
        bufferSize_ = fbVideoBufferSize(video_.value);
        ASSERT_GT(bufferSize_, 0);
    }
    virtual const char* Options() const { return nullptr; }

    // Random indices from a fixed seed, some repeated.
    std::vector<int64_t> RandomIndices(size_t count, unsigned seed) const {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> pick(0, static_cast<int64_t>(expected_.size()) - 1);
        std::vector<int64_t> indices(count);
        for (int64_t& index : indices) index = pick(random);
        return indices;
    }

    void ExpectFrame(const uint8_t* image, const FbFrameInfo& info, int64_t index) const {
        EXPECT_EQ(::Md5Hex(image, static_cast<size_t>(bufferSize_)), expected_[index])
            << "frame " << index;
        if (IsRaw(GetParam()))
            EXPECT_EQ(info.pts, FB_NO_TIME);
        else
            EXPECT_EQ(info.pts, pts_[index]) << "frame " << index;
    }

    VideoHandle video_;
    AvpStreamInfo info_{};
    int64_t bufferSize_ = 0;
    std::vector<std::string> expected_;
    std::vector<int64_t> pts_;
};

TEST_P(VideoClipTest, FrameCountIsTheDecodedCount) {
    EXPECT_EQ(info_.frameCount, static_cast<int64_t>(expected_.size()));
    EXPECT_EQ(pts_.size(), expected_.size());
}

TEST_P(VideoClipTest, RandomIndicesOneByOneEqualTheProgramsFrames) {
    std::vector<uint8_t> image(bufferSize_);
    for (int64_t index : RandomIndices(30, 15)) {
        FbFrameInfo info = BlankInfo();
        ASSERT_EQ(fbVideoFrameAtIndex(video_.value, index, image.data(), bufferSize_, &info), 0)
            << "frame " << index;
        ExpectFrame(image.data(), info, index);
    }
}

TEST_P(VideoClipTest, RandomIndicesAsOneBatchEqualTheProgramsFrames) {
    const std::vector<int64_t> indices = RandomIndices(30, 16);
    const int64_t stride = bufferSize_ + 3;  // any stride at or above the size
    std::vector<uint8_t> images(stride * indices.size());
    std::vector<FbFrameInfo> infos(indices.size(), BlankInfo());
    ASSERT_EQ(fbVideoFramesAtIndices(video_.value, indices.data(),
                                     static_cast<int32_t>(indices.size()), images.data(), stride,
                                     infos.data()),
              0);
    for (size_t k = 0; k < indices.size(); ++k)
        ExpectFrame(images.data() + k * stride, infos[k], indices[k]);
}

TEST_P(VideoClipTest, SequentialFramesContinueAfterRandomAccess) {
    std::vector<uint8_t> image(bufferSize_);
    FbFrameInfo info = BlankInfo();
    ASSERT_EQ(fbVideoNextFrame(video_.value, image.data(), bufferSize_, &info), 0);
    ExpectFrame(image.data(), info, 0);
    const int64_t count = static_cast<int64_t>(expected_.size());
    for (int64_t start : {count / 2, int64_t{1}, count - 3}) {
        ASSERT_EQ(fbVideoFrameAtIndex(video_.value, start, image.data(), bufferSize_, &info), 0);
        ExpectFrame(image.data(), info, start);
        for (int64_t next = start + 1; next < std::min(count, start + 4); ++next) {
            ASSERT_EQ(fbVideoNextFrame(video_.value, image.data(), bufferSize_, &info), 0);
            ExpectFrame(image.data(), info, next);
        }
    }
    EXPECT_EQ(fbVideoNextFrame(video_.value, image.data(), bufferSize_, &info),
              FB_VIDEO_OUT_OF_RANGE);
}

TEST_P(VideoClipTest, TimesGiveTheFrameDisplayedThen) {
    std::vector<uint8_t> image(bufferSize_);
    FbFrameInfo info = BlankInfo();
    if (!HasPacketTimes(GetParam())) {
        EXPECT_EQ(fbVideoFrameAtTime(video_.value, 0.0, image.data(), bufferSize_, &info),
                  FB_VIDEO_OUT_OF_RANGE);
        return;
    }
    const double unit = static_cast<double>(info_.timeBaseNum) / info_.timeBaseDen;
    std::vector<int64_t> sorted = pts_;
    std::sort(sorted.begin(), sorted.end());
    // Each frame's own time, and a time just before the next frame's.
    for (int64_t index : RandomIndices(10, 17)) {
        for (double seconds : {sorted[index] * unit, index + 1 < static_cast<int64_t>(sorted.size())
                                                         ? sorted[index + 1] * unit - unit / 2
                                                         : sorted[index] * unit + unit / 2}) {
            ASSERT_EQ(fbVideoFrameAtTime(video_.value, seconds, image.data(), bufferSize_, &info), 0)
                << seconds;
            ExpectFrame(image.data(), info, index);
        }
    }
    EXPECT_EQ(fbVideoFrameAtTime(video_.value, sorted.front() * unit - unit, image.data(),
                                 bufferSize_, &info),
              FB_VIDEO_OUT_OF_RANGE);
}

TEST_P(VideoClipTest, IndicesOutsideTheVideoAreRefused) {
    std::vector<uint8_t> image(bufferSize_, 0x5A);
    const int64_t count = static_cast<int64_t>(expected_.size());
    for (int64_t index : {int64_t{-1}, count, INT64_MAX, INT64_MIN})
        EXPECT_EQ(fbVideoFrameAtIndex(video_.value, index, image.data(), bufferSize_, nullptr),
                  FB_VIDEO_OUT_OF_RANGE);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0x5A; }));
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoClipTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return TestNameOf(info.param); });

}  // namespace
