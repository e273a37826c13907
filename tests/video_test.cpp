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
#include "local_server.h"
#include "media_file.h"
#include "oracle.h"
#include "video_handle.h"

namespace {

// The clips whose access differs: B-frames in MP4, open-GOP HEVC (RASL
// pictures below their CRA's pts), Matroska, MPEG-TS starting at 1.48 s,
// MPEG-4 Part 2 with B-frames in AVI, intra-only MJPEG, a variable frame
// rate, an edit list whose leading packets are flagged discard, and raw
// Annex B streams without times.
const char* const kClips[] = {
    "h264_bframes.mp4",  "hevc_opengop.mkv",  "h264_bframes.mkv", "h264_keyint5.ts",
    "mpeg4_bframes.avi", "mjpeg_full420.avi", "h264_vfr.mkv",     "h264_editlist.mp4",
    "h264_bframes.h264", "hevc_bframes.hevc",
};

// The length test comes first because the subtraction would wrap for a text shorter than the
// ending, and compare would then throw. Such a text simply answers false.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Raw streams carry no times at all; AVI with B-frames gives only decoding
// times for some packets.
bool IsRaw(const std::string& clip) { return EndsWith(clip, ".h264") || EndsWith(clip, ".hevc"); }
// This is narrower than IsRaw: it decides whether access by time is expected to work. Frames of
// the AVI clip are still compared with ffprobe's pts in ExpectFrame, only fbVideoFrameAtTime is
// expected to refuse that clip.
bool HasPacketTimes(const std::string& clip) { return !IsRaw(clip) && clip != "mpeg4_bframes.avi"; }

// The pixel code that writes the decoded format unchanged.
int32_t NativeCode(int32_t pixelFormat) {
    // A format without a case gives -1, which SetUp turns into a failure. A new clip in another
    // pixel format therefore needs its case here first.
    switch (pixelFormat) {
        case AV_PIX_FMT_YUV420P: return FB_PIXEL_CODE_YUV420P;
        case AV_PIX_FMT_YUV422P: return FB_PIXEL_CODE_YUV422P;
        case AV_PIX_FMT_YUV444P: return FB_PIXEL_CODE_YUV444P;
        default: return -1;
    }
}

// find_last_of looks for either a comma or a space, so "0, 0, 0, 1, 38016, abc" gives "abc". A
// line with neither is returned whole, since npos + 1 is 0. This function hides the global Md5Hex
// that hashes a buffer, which is why callers of that one write ::Md5Hex.
std::string Md5Hex(const std::string& line) {
    // framemd5 lines end with the checksum.
    return line.substr(line.find_last_of(", ") + 1);
}

// Passthrough keeps ffmpeg from repeating or dropping frames to reach a steady rate; otherwise
// line i would no longer be frame i. The map picks the first video stream, the same one that
// ffprobe is asked for.
std::string Oracle(const std::string& clip) {
    return "-i {fixtures}/" + clip + " -map 0:v:0 -fps_mode passthrough";
}

// Frame pts in presentation order, as ffprobe decodes them.
std::vector<int64_t> ProbedFramePts(const std::vector<ProbeSection>& sections) {
    std::vector<int64_t> pts;
    for (const ProbeSection& section : sections) {
        const auto found = section.find("best_effort_timestamp");
        // Sections other than frames, and frames without the field, add no entry. A frame whose
        // value is "N/A" does add one, so that later entries keep their frame index.
        if (section.at("section") != "frame" || found == section.end()) continue;
        pts.push_back(found->second == "N/A" ? FB_NO_TIME
                                             : std::strtoll(found->second.c_str(), nullptr, 10));
    }
    return pts;
}

// Zeroed apart from structSize, which is filled in before the struct is handed to the library, as
// is done for AvpStreamInfo too.
FbFrameInfo BlankInfo() {
    FbFrameInfo info{};
    info.structSize = sizeof info;
    return info;
}

// Opens one clip per test and holds what ffmpeg and ffprobe say about it. expected_ and pts_ are
// both indexed by presentation order, so a single index checks a frame's pixels and its time.
// Derived suites change only the open options or the list of clips.
class VideoClipTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The oracles are asked before anything is opened. A skip or a failed assertion leaves
        // SetUp and the test body does not run, so the bodies can rely on every member being
        // filled.
        auto answer = FfmpegFrameMd5(Oracle(GetParam()));
        if (!answer) GTEST_SKIP() << "no ffmpeg oracle";
        for (const std::string& line : *answer) expected_.push_back(Md5Hex(line));
        auto probed = FfprobeSections(
            "-threads 1 -select_streams v:0 -show_frames -show_entries "
            "frame=best_effort_timestamp {fixtures}/" +
            std::string(GetParam()));
        if (!probed) GTEST_SKIP() << "no ffprobe oracle";
        pts_ = ProbedFramePts(*probed);
        // Options() is virtual and SetUp runs after construction, so a derived suite's override
        // takes effect here.
        ASSERT_EQ(fbVideoOpen(FixturePath(GetParam()).c_str(), Options(), &video_.value),
                  FB_VIDEO_OK);
        AvpStreamInfo info{};
        info.structSize = sizeof info;
        ASSERT_EQ(fbVideoGetStreamInfo(video_.value, &info), FB_VIDEO_OK);
        info_ = info;
        // The checksums are of the decoded planes, so the output must be in that same layout. Any
        // colour conversion would change the bytes and no frame would match. Zero width and height
        // keep the decoded size.
        const int32_t code = NativeCode(info.pixelFormat);
        ASSERT_GE(code, 0) << info.pixelFormat;
        ASSERT_EQ(fbVideoSetOutput(video_.value, code, 0, 0, 0), FB_VIDEO_OK);
        // Asked only after fbVideoSetOutput, because the size follows the chosen format and
        // dimensions.
        bufferSize_ = fbVideoBufferSize(video_.value);
        ASSERT_GT(bufferSize_, 0);
    }
    virtual const char* Options() const { return nullptr; }

    // Random indices from a fixed seed, some repeated.
    std::vector<int64_t> RandomIndices(size_t count, unsigned seed) const {
        // The generator's sequence is fixed by the standard but the distribution's is not, so the
        // same seed may pick other indices with another standard library. Both ends of the range
        // are included, hence the -1, and expected_ must not be empty.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> pick(0, static_cast<int64_t>(expected_.size()) - 1);
        std::vector<int64_t> indices(count);
        for (int64_t& index : indices) index = pick(random);
        return indices;
    }

    // The index must lie within both expected_ and pts_. Exactly bufferSize_ bytes are hashed, so
    // padding between batch images never counts. Mismatches are reported without stopping the
    // calling test.
    void ExpectFrame(const uint8_t* image, const FbFrameInfo& info, int64_t index) const {
        EXPECT_EQ(::Md5Hex(image, static_cast<size_t>(bufferSize_)), expected_[index])
            << "frame " << index;
        // A raw stream must report that it has no time, whatever ffprobe printed for its frames.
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
    // ExpectFrame uses one index for both lists, so the two programs must agree on the number of
    // frames.
    EXPECT_EQ(pts_.size(), expected_.size());
}

TEST_P(VideoClipTest, RandomIndicesOneByOneEqualTheProgramsFrames) {
    std::vector<uint8_t> image(bufferSize_);
    for (int64_t index : RandomIndices(30, 15)) {
        FbFrameInfo info = BlankInfo();
        ASSERT_EQ(fbVideoFrameAtIndex(video_.value, index, image.data(), bufferSize_, &info),
                  FB_VIDEO_OK)
            << "frame " << index;
        ExpectFrame(image.data(), info, index);
    }
}

TEST_P(VideoClipTest, RandomIndicesAsOneBatchEqualTheProgramsFrames) {
    // The indices are unsorted and may repeat, and image k must still belong to indices[k]:
    // results come back in the order asked for, whatever order they are decoded in.
    const std::vector<int64_t> indices = RandomIndices(30, 16);
    // For a 176x144 YUV420P clip the size is 38016 and the stride 38019, so image 2 starts at byte
    // 76038. An implementation that packed the images tightly would fail from the second image on.
    const int64_t stride = bufferSize_ + 3;  // any stride at or above the size
    std::vector<uint8_t> images(stride * indices.size());
    std::vector<FbFrameInfo> infos(indices.size(), BlankInfo());
    ASSERT_EQ(
        fbVideoFramesAtIndices(video_.value, indices.data(), static_cast<int32_t>(indices.size()),
                               images.data(), stride, infos.data()),
        FB_VIDEO_OK);
    for (size_t k = 0; k < indices.size(); ++k)
        ExpectFrame(images.data() + k * stride, infos[k], indices[k]);
    // Sequential reading goes on after the highest index of the batch.
    const int64_t highest = *std::max_element(indices.begin(), indices.end());
    FbFrameInfo next = BlankInfo();
    // This overwrites the first image, so it has to come after the batch has been compared.
    const int32_t result = fbVideoNextFrame(video_.value, images.data(), bufferSize_, &next);
    if (highest + 1 < static_cast<int64_t>(expected_.size())) {
        ASSERT_EQ(result, FB_VIDEO_OK);
        ExpectFrame(images.data(), next, highest + 1);
    } else {
        EXPECT_EQ(result, FB_VIDEO_OUT_OF_RANGE);
    }
}

TEST_P(VideoClipTest, SequentialFramesContinueAfterRandomAccess) {
    std::vector<uint8_t> image(bufferSize_);
    FbFrameInfo info = BlankInfo();
    // A newly opened handle starts at frame 0 without any positioning call.
    ASSERT_EQ(fbVideoNextFrame(video_.value, image.data(), bufferSize_, &info), FB_VIDEO_OK);
    ExpectFrame(image.data(), info, 0);
    const int64_t count = static_cast<int64_t>(expected_.size());
    // The jumps go to the middle, back near the start, then near the end. From start 1 the loop
    // reads frames 2, 3 and 4; from count - 3 it reads only the last two, because of the bound by
    // count. That last start leaves the handle at the end, which the final check needs, so it must
    // stay last.
    for (int64_t start : {count / 2, int64_t{1}, count - 3}) {
        ASSERT_EQ(fbVideoFrameAtIndex(video_.value, start, image.data(), bufferSize_, &info),
                  FB_VIDEO_OK);
        ExpectFrame(image.data(), info, start);
        for (int64_t next = start + 1; next < std::min(count, start + 4); ++next) {
            ASSERT_EQ(fbVideoNextFrame(video_.value, image.data(), bufferSize_, &info),
                      FB_VIDEO_OK);
            ExpectFrame(image.data(), info, next);
        }
    }
    EXPECT_EQ(fbVideoNextFrame(video_.value, image.data(), bufferSize_, &info),
              FB_VIDEO_OUT_OF_RANGE);
}

TEST_P(VideoClipTest, TimesGiveTheFrameDisplayedThen) {
    std::vector<uint8_t> image(bufferSize_);
    FbFrameInfo info = BlankInfo();
    // Without packet times the call must be refused outright and not answered with a guessed
    // frame.
    if (!HasPacketTimes(GetParam())) {
        EXPECT_EQ(fbVideoFrameAtTime(video_.value, 0.0, image.data(), bufferSize_, &info),
                  FB_VIDEO_NO_TIMES);
        return;
    }
    // Seconds per tick of the stream's time base. Times are used as the stream states them,
    // without shifting the first frame to zero, which matters for the clip that starts at 1.48 s.
    const double unit = static_cast<double>(info_.timeBaseNum) / info_.timeBaseDen;
    std::vector<int64_t> sorted = pts_;
    std::sort(sorted.begin(), sorted.end());
    // Each frame's own time, and a time just before the next frame's.
    for (int64_t index : RandomIndices(10, 17)) {
        // With a tick of 0.001 s and frames at 0 and 40 ticks, the first frame is asked for at 0
        // and at 0.0395 s. Half a tick before the next frame is still the earlier one, so rounding
        // to the nearest frame would fail. The last frame has no successor and is asked for half a
        // tick after its own time.
        for (double seconds : {sorted[index] * unit, index + 1 < static_cast<int64_t>(sorted.size())
                                                         ? sorted[index + 1] * unit - unit / 2
                                                         : sorted[index] * unit + unit / 2}) {
            ASSERT_EQ(fbVideoFrameAtTime(video_.value, seconds, image.data(), bufferSize_, &info),
                      FB_VIDEO_OK)
                << seconds;
            ExpectFrame(image.data(), info, index);
        }
    }
    // One tick before the first frame nothing is displayed yet, so the answer is out of range and
    // not the first frame.
    EXPECT_EQ(fbVideoFrameAtTime(video_.value, sorted.front() * unit - unit, image.data(),
                                 bufferSize_, &info),
              FB_VIDEO_OUT_OF_RANGE);
}

TEST_P(VideoClipTest, IndicesOutsideTheVideoAreRefused) {
    // The fill pattern shows whether a refused call wrote to the caller's buffer.
    std::vector<uint8_t> image(bufferSize_, 0x5A);
    const int64_t count = static_cast<int64_t>(expected_.size());
    // The first two lie just outside either end. The extreme values would overflow if the index
    // were used in arithmetic before its range is checked.
    for (int64_t index : {int64_t{-1}, count, INT64_MAX, INT64_MIN})
        EXPECT_EQ(fbVideoFrameAtIndex(video_.value, index, image.data(), bufferSize_, nullptr),
                  FB_VIDEO_OUT_OF_RANGE);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0x5A; }));
}

// Test names may hold only letters, digits and underscores, so the file names with their dots
// cannot serve directly.
INSTANTIATE_TEST_SUITE_P(Clips, VideoClipTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return TestNameOf(info.param); });

// Approximate mode maps index to time through the frame rate: on a
// constant-rate clip it gives exact mode's frames, count and times.
class ApproximateClipTest : public VideoClipTest {
protected:
    // Read by the inherited SetUp, so video_ is already in approximate mode when the test body
    // starts. The tests written for VideoClipTest are not repeated for this suite.
    const char* Options() const override { return "seek_mode=approximate"; }
};

TEST_P(ApproximateClipTest, EqualsExactModeOnAConstantRate) {
    EXPECT_EQ(info_.frameCount, static_cast<int64_t>(expected_.size()));
    std::vector<uint8_t> image(bufferSize_);
    FbFrameInfo info = BlankInfo();
    ASSERT_EQ(fbVideoNextFrame(video_.value, image.data(), bufferSize_, &info), FB_VIDEO_OK);
    ExpectFrame(image.data(), info, 0);
    for (int64_t index : RandomIndices(30, 18)) {
        ASSERT_EQ(fbVideoFrameAtIndex(video_.value, index, image.data(), bufferSize_, &info),
                  FB_VIDEO_OK)
            << "frame " << index;
        ExpectFrame(image.data(), info, index);
    }
    const std::vector<int64_t> indices = RandomIndices(30, 19);
    // Here the stride equals the image size, the smallest allowed, while the exact-mode batch test
    // uses padding.
    std::vector<uint8_t> images(bufferSize_ * indices.size());
    std::vector<FbFrameInfo> infos(indices.size(), BlankInfo());
    ASSERT_EQ(fbVideoFramesAtIndices(video_.value, indices.data(), 30, images.data(), bufferSize_,
                                     infos.data()),
              FB_VIDEO_OK);
    for (size_t k = 0; k < indices.size(); ++k)
        ExpectFrame(images.data() + k * bufferSize_, infos[k], indices[k]);
}

INSTANTIATE_TEST_SUITE_P(ConstantRate, ApproximateClipTest,
                         ::testing::Values("h264_bframes.mp4", "h264_bframes.mkv",
                                           "h264_keyint5.ts", "mjpeg_full420.avi"),
                         [](const auto& info) { return TestNameOf(info.param); });

// A suite name of its own lets the test run on the variable-rate clip alone. The inherited handle
// stays in exact mode and supplies the pixel format, while the test opens a second handle in
// approximate mode.
class VfrTest : public VideoClipTest {};

// On a variable rate the header's rule holds: index i gives the first frame
// whose pts is at or after start + i / rate less half a period, which is not
// frame i once the rate has changed.
TEST_P(VfrTest, ApproximateModeGivesTheFrameAtTheConstantRateTime) {
    VideoHandle approximate;
    ASSERT_EQ(
        fbVideoOpen(FixturePath(GetParam()).c_str(), "seek_mode=approximate", &approximate.value),
        FB_VIDEO_OK);
    ASSERT_EQ(fbVideoSetOutput(approximate.value, NativeCode(info_.pixelFormat), 0, 0, 0),
              FB_VIDEO_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(approximate.value, &info), FB_VIDEO_OK);
    // The rate is a divisor just below.
    ASSERT_GT(info.frameRateNum, 0);
    const double period = static_cast<double>(info.frameRateDen) / info.frameRateNum;
    const double unit = static_cast<double>(info.timeBaseNum) / info.timeBaseDen;
    std::vector<uint8_t> image(bufferSize_);
    FbFrameInfo frame = BlankInfo();
    int differing = 0;
    for (int64_t index = 0; index < std::min<int64_t>(info.frameCount, 40); index += 3) {
        // At 25 frames per second the period is 0.04 s, so with a start of 0 index 3 wants 0.12 -
        // 0.02 = 0.10 s. If the frames lie at 0, 0.08 and 0.16 s, the answer is the one at 0.16 s,
        // which is frame 2 and not frame 3.
        const double wanted = pts_.front() * unit + index * period - period / 2;
        // The small allowance absorbs rounding when a pts falls exactly on the wanted time. pts_
        // is in presentation order, so the first match is the earliest such frame.
        const auto at = std::find_if(pts_.begin(), pts_.end(),
                                     [&](int64_t pts) { return pts * unit >= wanted - 1e-9; });
        const int32_t result =
            fbVideoFrameAtIndex(approximate.value, index, image.data(), bufferSize_, &frame);
        // The constant rate can place an index after the last real frame, and that must be
        // reported as out of range.
        if (at == pts_.end()) {
            EXPECT_EQ(result, FB_VIDEO_OUT_OF_RANGE) << index;
            continue;
        }
        ASSERT_EQ(result, FB_VIDEO_OK) << index;
        ExpectFrame(image.data(), frame, at - pts_.begin());
        if (at - pts_.begin() != index) ++differing;
    }
    // If every index had given its own frame, the clip could not tell this rule from exact
    // indexing and the test would prove nothing.
    EXPECT_GT(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(VariableRate, VfrTest, ::testing::Values("h264_vfr.mkv"),
                         [](const auto& info) { return TestNameOf(info.param); });

TEST(Video, PictureSizeChangeKeepsTheFirstSize) {
    ORACLE_OR_SKIP(expected, Oracle("h264_size_change.h264"));
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_size_change.h264").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
    EXPECT_EQ(info.frameCount, 12);
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    // 176 * 144 * 3 / 2 is 38016 bytes, and this size stays in force for the larger pictures as
    // well.
    ASSERT_EQ(size, 176 * 144 * 3 / 2);
    std::vector<uint8_t> image(size);
    FbFrameInfo frame = BlankInfo();
    // The order crosses the change of size between frames 5 and 6 in both directions, so the
    // decoder has to switch back as well as forward.
    for (int64_t index : {5, 0, 3, 11, 7, 1}) {
        ASSERT_EQ(fbVideoFrameAtIndex(video.value, index, image.data(), size, &frame), FB_VIDEO_OK);
        EXPECT_EQ(frame.width, index < 6 ? 176 : 320);
        EXPECT_EQ(frame.pts, FB_NO_TIME);
        // info's width is that of the decoded picture, not of the output. The 320-wide pictures
        // are fitted into the 176x144 buffer, so only the first six frames are compared by
        // checksum.
        if (index < 6) {
            EXPECT_EQ(::Md5Hex(image.data(), image.size()), Md5Hex(expected[index]));
        }
    }
    EXPECT_EQ(fbVideoFrameAtIndex(video.value, 12, image.data(), size, &frame),
              FB_VIDEO_OUT_OF_RANGE);
}

// A picture that grows past max_pixels after the packets the open scouts is
// refused by the handle's own decoder: it never reaches the host.
TEST(Video, MaxPixelsHoldsForPicturesThatGrowLate) {
    const std::string path = FixturePath("h264_grows_late.h264");
    // The pass without a limit shows that frame 22 can be read and is 320 wide, so the refusal in
    // the other pass comes from max_pixels. The early pictures have 176 * 144 = 25344 pixels and
    // fit under 30000, so opening and reading frame 19 must succeed in both passes.
    for (const bool limited : {false, true}) {
        VideoHandle video;
        ASSERT_EQ(fbVideoOpen(path.c_str(), limited ? "max_pixels=30000" : nullptr, &video.value),
                  FB_VIDEO_OK);
        ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
        std::vector<uint8_t> image(fbVideoBufferSize(video.value));
        FbFrameInfo frame = BlankInfo();
        ASSERT_EQ(fbVideoFrameAtIndex(video.value, 19, image.data(), image.size(), &frame),
                  FB_VIDEO_OK);
        EXPECT_EQ(frame.width, 176);
        const int32_t late =
            fbVideoFrameAtIndex(video.value, 22, image.data(), image.size(), &frame);
        if (limited) {
            // Any failure status is accepted here; the test only requires that the picture is not
            // delivered.
            EXPECT_NE(late, FB_VIDEO_OK) << "frame width " << frame.width;
        } else {
            ASSERT_EQ(late, FB_VIDEO_OK);
            EXPECT_EQ(frame.width, 320);
        }
    }
}

TEST(Video, MemoryBlockWithOptionsGivesTheFilesFrames) {
    ORACLE_OR_SKIP(expected, Oracle("h264_bframes.mp4"));
    // Declared before the handle and so destroyed after it: the bytes stay valid for as long as
    // the handle may read them.
    const std::vector<uint8_t> block = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    VideoHandle video;
    ASSERT_EQ(fbVideoOpenMemory(block.data(), static_cast<int64_t>(block.size()),
                                "threads=2;timeout_ms=5000;probesize=32768", &video.value),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
    std::vector<uint8_t> image(fbVideoBufferSize(video.value));
    // A mix of a far jump, a return to the start, two neighbouring frames and a step back, all
    // served from the memory block.
    for (int64_t index : {49, 0, 17, 18, 2}) {
        ASSERT_EQ(fbVideoFrameAtIndex(video.value, index, image.data(), image.size(), nullptr),
                  FB_VIDEO_OK);
        EXPECT_EQ(::Md5Hex(image.data(), image.size()), Md5Hex(expected[index])) << index;
    }
}

TEST(Video, StatedOutputIsScaledAndTheSizeFollows) {
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), "", &video.value), FB_VIDEO_OK);
    EXPECT_EQ(fbVideoBufferSize(video.value), 176 * 144 * 3);  // BGR24 at the decoded size
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGBA, 88, 72, 0), FB_VIDEO_OK);
    ASSERT_EQ(fbVideoBufferSize(video.value), 88 * 72 * 4);
    // The 16 extra bytes are a guard area. The call is told only the true size of 88 * 72 * 4 =
    // 25344 bytes, so a change in the tail means it wrote too far.
    std::vector<uint8_t> image(88 * 72 * 4 + 16, 0xEE);
    ASSERT_EQ(fbVideoFrameAtTime(video.value, 1.0, image.data(), 88 * 72 * 4, nullptr),
              FB_VIDEO_OK);
    // Opaque alpha throughout, and nothing written past the image.
    for (size_t pixel = 0; pixel < 88 * 72; ++pixel) ASSERT_EQ(image[pixel * 4 + 3], 255);
    for (size_t tail = 88 * 72 * 4; tail < image.size(); ++tail) ASSERT_EQ(image[tail], 0xEE);
}

// A source without ranges is read in order only.
TEST(Video, LiveSourceIsSequentialOnly) {
    ORACLE_OR_SKIP(expected, Oracle("h264_bframes.ts"));
    const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_bframes.ts"));
    // The handler refers to stream without copying it, so stream must be declared before the
    // server. The video handle comes after the server and is closed first.
    LocalServer server([&](Loopback::Socket connection, const std::atomic<bool>&) {
        LocalServer::ReadRequest(connection);
        // A length but no byte ranges: FFmpeg cannot seek it.
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(stream.size()) + "\r\nConnection: close\r\n\r\n";
        Loopback::SendAll(connection, header.data(), header.size());
        Loopback::SendAll(connection, stream.data(), stream.size());
    });
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(server.Url().c_str(), "timeout_ms=10000", &video.value), FB_VIDEO_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
    EXPECT_EQ(info.isSeekable, 0);
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
    std::vector<uint8_t> image(fbVideoBufferSize(video.value));
    // All three random-access calls come before the first sequential read. The loop below then
    // expects frame 0 first, which shows that the refused calls consumed nothing from the stream.
    EXPECT_EQ(fbVideoFrameAtIndex(video.value, 0, image.data(), image.size(), nullptr),
              FB_VIDEO_NOT_SEEKABLE);
    EXPECT_EQ(fbVideoFrameAtTime(video.value, 1.5, image.data(), image.size(), nullptr),
              FB_VIDEO_NOT_SEEKABLE);
    const int64_t wanted[] = {0};
    EXPECT_EQ(fbVideoFramesAtIndices(video.value, wanted, 1, image.data(), image.size(), nullptr),
              FB_VIDEO_NOT_SEEKABLE);
    size_t frames = 0;
    int32_t result;
    while ((result = fbVideoNextFrame(video.value, image.data(), image.size(), nullptr)) == 0) {
        // Guards the lookup in expected and ends the test if the source delivers more frames than
        // ffmpeg did.
        ASSERT_LT(frames, expected.size());
        EXPECT_EQ(::Md5Hex(image.data(), image.size()), Md5Hex(expected[frames])) << frames;
        ++frames;
    }
    EXPECT_EQ(result, FB_VIDEO_OUT_OF_RANGE);
    // An early end would also stop the loop with a plausible status, so the count has to be
    // checked too.
    EXPECT_EQ(frames, expected.size());
}

}  // namespace
