// Exact mode's lists without decoding: the keyframes' indices and every
// frame's time equal what ffprobe's decoding shows, and ranges of them are
// the indices a host would pick by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"
#include "video_handle.h"

namespace {

// Clips whose frames carry times, with the ways their access differs.
const char* const kTimedClips[] = {
    "h264_bframes.mp4",  "hevc_opengop.mkv", "h264_bframes.mkv",  "h264_keyint5.ts",
    "mjpeg_full420.avi", "h264_vfr.mkv",     "h264_editlist.mp4", "mpeg4_bframes.mp4",
};

// What ffprobe reports for one clip: the time of each frame in the order printed, and the
// positions within pts of the frames flagged as keyframes. The keyframes are indices, not times,
// so they compare directly with what fbVideoKeyframeIndices writes.
struct Probed {
    std::vector<int64_t> pts;
    std::vector<int64_t> keyframes;
};

// Has ffprobe list the frames of the first video stream and turns each frame section into an
// entry. When FfprobeSections yields nothing the result stays empty, which the caller takes as the
// sign to skip rather than fail.
Probed ProbeFrames(const std::string& clip) {
    Probed probed;
    auto sections = FfprobeSections(
        "-threads 1 -select_streams v:0 -show_frames -show_entries "
        "frame=pts,key_frame {fixtures}/" +
        clip);
    if (!sections) return probed;
    for (const ProbeSection& section : *sections) {
        if (section.at("section") != "frame") continue;
        // This must run before the frame's time is appended: the size of pts is then the index of
        // the current frame. A keyframe that comes first is recorded as 0, one after five other
        // frames as 5.
        if (section.at("key_frame") == "1")
            probed.keyframes.push_back(static_cast<int64_t>(probed.pts.size()));
        probed.pts.push_back(std::strtoll(section.at("pts").c_str(), nullptr, 10));
    }
    return probed;
}

// The parameter is a clip's file name, so every TEST_P below runs once per entry of kTimedClips.
class KeyframeTimesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyframeTimesTest, ListsEqualFfprobesFrames) {
    const Probed probed = ProbeFrames(GetParam());
    if (probed.pts.empty()) GTEST_SKIP() << "no ffprobe oracle";
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath(GetParam()).c_str(), nullptr, &video.value), FB_VIDEO_OK);

    int64_t count = -1;
    // A null buffer with capacity 0 is the way to ask for the length: the call reports the buffer
    // as too small but still writes the count.
    ASSERT_EQ(fbVideoFrameTimes(video.value, nullptr, 0, &count), FB_VIDEO_BUFFER_TOO_SMALL);
    ASSERT_EQ(count, static_cast<int64_t>(probed.pts.size()));
    // One slot more than needed, and the capacity passed includes it, so a list of 50 frames gets
    // 51 slots. The last must keep its -7, which shows that the call stops at the count and not at
    // the capacity.
    std::vector<int64_t> pts(static_cast<size_t>(count) + 1, -7);
    ASSERT_EQ(fbVideoFrameTimes(video.value, pts.data(), static_cast<int64_t>(pts.size()), &count),
              FB_VIDEO_OK);
    EXPECT_EQ(pts.back(), -7);  // nothing past the list
    // The spare slot has to go before the comparison, since vectors of different lengths are never
    // equal.
    pts.pop_back();
    EXPECT_EQ(pts, probed.pts);

    ASSERT_EQ(fbVideoKeyframeIndices(video.value, nullptr, 0, &count), FB_VIDEO_BUFFER_TOO_SMALL);
    ASSERT_EQ(count, static_cast<int64_t>(probed.keyframes.size()));
    std::vector<int64_t> keyframes(static_cast<size_t>(count));
    // Here the capacity is exactly the count, the smallest that must be accepted.
    ASSERT_EQ(fbVideoKeyframeIndices(video.value, keyframes.data(), count, &count), FB_VIDEO_OK);
    EXPECT_EQ(keyframes, probed.keyframes);

    // The frames delivered carry the listed times and key flags.
    const int64_t size = fbVideoBufferSize(video.value);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    for (int64_t index : keyframes) {
        FbFrameInfo info{};
        info.structSize = sizeof info;
        ASSERT_EQ(fbVideoFrameAtIndex(video.value, index, image.data(), size, &info), FB_VIDEO_OK);
        EXPECT_EQ(info.pts, pts[static_cast<size_t>(index)]);
        EXPECT_EQ(info.isKeyframe, 1) << "frame " << index;
    }
}

// Fetches the list in two calls, the first only for the length. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::vector<int64_t> KeyframesOf(void* video) {
    int64_t count = 0;
    fbVideoKeyframeIndices(video, nullptr, 0, &count);
    std::vector<int64_t> keyframes(static_cast<size_t>(count));
    EXPECT_EQ(fbVideoKeyframeIndices(video, keyframes.data(), count, &count), FB_VIDEO_OK);
    return keyframes;
}

// Hashes one picture so that whole images compare as short strings. A negative index asks for the
// next frame in sequence instead of a given one. A failed call returns "result" and its code,
// which no MD5 equals, so a mismatch shows the error and the end of the stream can be expected as
// text.
std::string FrameMd5(void* video, int64_t index, FbFrameInfo* info) {
    const int64_t size = fbVideoBufferSize(video);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    const int32_t result = index < 0 ? fbVideoNextFrame(video, image.data(), size, info)
                                     : fbVideoFrameAtIndex(video, index, image.data(), size, info);
    return result == FB_VIDEO_OK ? Md5Hex(image.data(), image.size())
                                 : "result " + std::to_string(result);
}

TEST_P(KeyframeTimesTest, KeyframesOnlyDeliversExactlyTheKeyframes) {
    VideoHandle every, keyframesOnly;
    ASSERT_EQ(fbVideoOpen(FixturePath(GetParam()).c_str(), nullptr, &every.value), FB_VIDEO_OK);
    ASSERT_EQ(
        fbVideoOpen(FixturePath(GetParam()).c_str(), "keyframes_only=1", &keyframesOnly.value),
        FB_VIDEO_OK);
    const std::vector<int64_t> keyframes = KeyframesOf(every.value);
    ASSERT_FALSE(keyframes.empty());
    EXPECT_EQ(KeyframesOf(keyframesOnly.value), keyframes);
    std::vector<std::string> expected;
    // The reference pictures come from the handle that delivers every frame, so expected[k] is the
    // hash of the picture at keyframes[k].
    for (int64_t index : keyframes) expected.push_back(FrameMd5(every.value, index, nullptr));

    // One after another: the keyframes and nothing else, then the end.
    for (size_t k = 0; k < keyframes.size(); ++k) {
        FbFrameInfo info{};
        info.structSize = sizeof info;
        EXPECT_EQ(FrameMd5(keyframesOnly.value, -1, &info), expected[k]) << "keyframe " << k;
        EXPECT_EQ(info.isKeyframe, 1);
    }
    EXPECT_EQ(FrameMd5(keyframesOnly.value, -1, nullptr),
              "result " + std::to_string(FB_VIDEO_OUT_OF_RANGE));
    // Any index shows the last keyframe at or before it; frames before the
    // first keyframe show the first.
    int64_t frames = 0;
    fbVideoFrameTimes(every.value, nullptr, 0, &frames);
    // The test decrements k before the body runs, so k goes from the last keyframe down to 0
    // without wrapping. Each request therefore lies before the previous one, and the handle has to
    // go backwards every time.
    for (size_t k = keyframes.size(); k-- > 0;) {
        // A keyframe that is the clip's last frame has no frame after it to ask for.
        if (keyframes[k] + 1 >= frames) continue;
        // With keyframes 0, 5 and 10, asking for 6 must show keyframe 5. Where the next frame is
        // itself a keyframe, as with 0, 1, 2, asking for 1 must show 1 and not 0.
        EXPECT_EQ(FrameMd5(keyframesOnly.value, keyframes[k] + 1, nullptr),
                  k + 1 < keyframes.size() && keyframes[k + 1] == keyframes[k] + 1 ? expected[k + 1]
                                                                                   : expected[k])
            << "after keyframe " << k;
    }
    EXPECT_EQ(FrameMd5(keyframesOnly.value, 0, nullptr), expected[0]);
}

// The names go through TestNameOf because GoogleTest allows only letters, digits and underscores
// there, and the clip names contain dots.
INSTANTIATE_TEST_SUITE_P(Clips, KeyframeTimesTest, ::testing::ValuesIn(kTimedClips),
                         [](const auto& info) { return TestNameOf(info.param); });

TEST(KeyframeTimes, ShortCapacityWritesOnlyTheCount) {
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_keyint5.ts").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    int64_t count = 0;
    ASSERT_EQ(fbVideoKeyframeIndices(video.value, nullptr, 0, &count), FB_VIDEO_BUFFER_TOO_SMALL);
    // More than one keyframe is needed, or the list one short of the count would be empty and
    // prove nothing.
    ASSERT_GT(count, 1);
    std::vector<int64_t> list(static_cast<size_t>(count - 1), -7);
    int64_t again = 0;
    EXPECT_EQ(fbVideoKeyframeIndices(video.value, list.data(), count - 1, &again),
              FB_VIDEO_BUFFER_TOO_SMALL);
    EXPECT_EQ(again, count);
    // All slots still hold -7: a list that does not fit is not written in part either.
    EXPECT_EQ(list, std::vector<int64_t>(static_cast<size_t>(count - 1), -7));
}

// One open that succeeds but whose handle has no lists to give; null options mean none are passed.
struct Unavailable {
    const char* clip;
    const char* options;
    int32_t expected;
};

TEST(KeyframeTimes, HandlesWithoutAnIndexSaySo) {
    const Unavailable cases[] = {
        {"h264_bframes.h264", nullptr, FB_VIDEO_NO_TIMES},  // raw: no times
        {"h264_bframes.mp4", "seek_mode=approximate", FB_VIDEO_BAD_ARGUMENT},
    };
    for (const Unavailable& unavailable : cases) {
        SCOPED_TRACE(unavailable.clip);
        VideoHandle video;
        ASSERT_EQ(
            fbVideoOpen(FixturePath(unavailable.clip).c_str(), unavailable.options, &video.value),
            FB_VIDEO_OK);
        // A refusal must leave the caller's count alone, unlike a short buffer, which updates it;
        // the 99 has to survive both calls.
        int64_t count = 99;
        EXPECT_EQ(fbVideoKeyframeIndices(video.value, nullptr, 0, &count), unavailable.expected);
        EXPECT_EQ(fbVideoFrameTimes(video.value, nullptr, 0, &count), unavailable.expected);
        EXPECT_EQ(count, 99);
    }
}

TEST(KeyframeTimes, KeyframesOnlyNeedsFrameTimesOrALiveSource) {
    // One handle serves all three opens because each is expected to fail; the check at the end
    // confirms that none left a value in it.
    VideoHandle video;
    EXPECT_EQ(
        fbVideoOpen(FixturePath("h264_bframes.h264").c_str(), "keyframes_only=1", &video.value),
        FB_VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(),
                          "keyframes_only=1;seek_mode=approximate", &video.value),
              FB_VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(
        fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), "keyframes_only=2", &video.value),
        FB_VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(video.value, nullptr);
}

}  // namespace

// A batch on a keyframes-only handle shows keyframes whether or not the
// handle may spread batches over workers.
TEST(KeyframeTimes, KeyframesOnlyBatchesShowKeyframesWithWorkers) {
    const std::string path = FixturePath("h264_keyint5.ts");
    VideoHandle one, spread;
    ASSERT_EQ(fbVideoOpen(path.c_str(), "keyframes_only=1", &one.value), FB_VIDEO_OK);
    ASSERT_EQ(fbVideoOpen(path.c_str(), "keyframes_only=1;batch_threads=4", &spread.value),
              FB_VIDEO_OK);
    // The indices are out of order on purpose of the check: picture i of the output, at i * size,
    // must belong to indices[i] whatever order the frames are decoded in.
    const int64_t indices[] = {42, 1, 23, 7, 38, 16, 31};
    const int32_t count = static_cast<int32_t>(sizeof indices / sizeof indices[0]);
    const int64_t size = fbVideoBufferSize(one.value);
    // The second buffer takes its size from the first, which works because declarators are
    // initialised from left to right.
    std::vector<uint8_t> expected(static_cast<size_t>(size * count)), got(expected.size());
    ASSERT_EQ(fbVideoFramesAtIndices(one.value, indices, count, expected.data(), size, nullptr),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoFramesAtIndices(spread.value, indices, count, got.data(), size, nullptr),
              FB_VIDEO_OK);
    EXPECT_TRUE(got == expected);
}
