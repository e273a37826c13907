// Batches spread over workers (batch_threads): the frames, infos and codes of
// the one-thread batch, against the ffmpeg program's framemd5, with the
// workers interrupted, following new output settings, and in a forked child.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"
#include "video_handle.h"

namespace {

// Many groups of pictures each: H.264 in MPEG-TS with one every 5 frames,
// open-GOP HEVC (leading pictures reached from the CRA before them), H.264
// and MPEG-4 Part 2 with B-frames in MP4, a variable frame rate.
const char* const kClips[] = {"h264_keyint5.ts", "hevc_opengop.mkv", "h264_bframes.mp4",
                              "mpeg4_bframes.mp4", "h264_vfr.mkv"};

// A null options string opens the handle without any setting. Handles opened this way give the
// reference answers that a parallel handle must reproduce.
constexpr const char* kOneThread = nullptr;
constexpr const char* kFourWorkers = "batch_threads=4";

// structSize has to be set before an info goes into a batch call: a wrong value gets the whole
// request refused with FB_VIDEO_BAD_ARGUMENT, as
// RefusedRequestsGiveTheOneThreadCodeAndWriteNothing shows.
FbFrameInfo BlankInfo() {
    FbFrameInfo info{};
    info.structSize = sizeof info;
    return info;
}

// Position in the result is the frame index, because passthrough neither drops nor repeats frames
// to fit a rate. The sums are taken over yuv420p, the format OpenYuv sets, so they compare
// directly with Batch::Sum. Without an answer from ffmpeg the vector is empty, which callers take
// as a reason to skip.
std::vector<std::string> OracleSums(const std::string& clip) {
    std::vector<std::string> sums;
    if (const auto lines = FfmpegFrameMd5("-i {fixtures}/" + clip +
                                          " -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p"))
        for (const std::string& line : *lines) sums.push_back(Md5Of(line));
    return sums;
}

// A batch's answer: its code, every frame's bytes and description.
struct Batch {
    int32_t code = 0;
    std::vector<uint8_t> images;
    std::vector<FbFrameInfo> infos;
    // Distance in bytes from one image to the next. RunBatch makes it larger than an image, so
    // offsets must use it and not the image size.
    int64_t stride = 0;

    const uint8_t* Image(size_t k) const { return images.data() + k * stride; }
    // Hashes only the first `size` bytes of the place, leaving out the filler behind the image,
    // which would otherwise change the md5.
    std::string Sum(size_t k, int64_t size) const {
        return ::Md5Hex(Image(k), static_cast<size_t>(size));
    }
};

// Runs one batch into fresh buffers, so nothing from an earlier batch can pass for a new result.
// The handle must have its output set already, because the stride comes from its current buffer
// size.
Batch RunBatch(void* video, const std::vector<int64_t>& indices) {
    Batch batch;
    // With an image of 1000 bytes the stride is 1005: image 2 starts at byte 2010, and bytes 1000
    // to 1004 of each place stay filler unless something writes too far.
    batch.stride = fbVideoBufferSize(video) + 5;  // any stride at or above the size
    // The 0xA5 filler makes unwanted writes visible, both in the gaps and after a refused request.
    // Room for at least one image keeps the buffer from being empty when no index is asked for.
    batch.images.assign(static_cast<size_t>(batch.stride) * std::max<size_t>(1, indices.size()),
                        0xA5);
    batch.infos.assign(std::max<size_t>(1, indices.size()), BlankInfo());
    batch.code = fbVideoFramesAtIndices(video, indices.data(), static_cast<int32_t>(indices.size()),
                                        batch.images.data(), batch.stride, batch.infos.data());
    return batch;
}

// Returns the code of the first step that fails, so a caller needs one check for both opening and
// output. YUV420P at 0 x 0 keeps the bytes comparable with the sums of OracleSums.
int32_t OpenYuv(const std::string& path, const char* options, VideoHandle* video) {
    const int32_t opened = fbVideoOpen(path.c_str(), options, &video->value);
    if (opened != FB_VIDEO_OK) return opened;
    return fbVideoSetOutput(video->value, FB_PIXEL_CODE_YUV420P, 0, 0, 0);
}

// The request shapes a host sends: ascending, descending, shuffled with
// repeats, and a few far-apart frames.
std::vector<std::vector<int64_t>> RequestShapes(int64_t frames) {
    // The order of the returned shapes matters, since some tests take element 2, the shuffled one.
    // `frames` must be at least 1, or the range of `pick` below would be invalid; callers skip or
    // stop on an empty oracle first.
    std::vector<int64_t> ascending(static_cast<size_t>(frames));
    std::iota(ascending.begin(), ascending.end(), 0);
    std::vector<int64_t> descending(ascending.rbegin(), ascending.rend());
    // The fixed seed repeats the same requests on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(26);
    std::uniform_int_distribution<int64_t> pick(0, frames - 1);
    std::vector<int64_t> shuffled(40);
    for (int64_t& index : shuffled) index = pick(random);
    // Together with the original at position 3, the index now occurs at least three times among 42
    // requests, twice in direct succession, so one decoded picture has to fill several places.
    shuffled.push_back(shuffled[3]);
    shuffled.push_back(shuffled[3]);
    // For 50 frames this is 49, 0, 25, 49: the ends and the middle, with the last frame asked for
    // twice.
    const std::vector<int64_t> apart = {frames - 1, 0, frames / 2, frames - 1};
    return {ascending, descending, shuffled, apart};
}

// Holds two handles on the same clip, one without options and one with four workers. Both must
// receive the same calls in the same order, because a batch also moves the position for sequential
// reading that ExpectSameBatches compares.
class ParallelBatchClipTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        expected_ = OracleSums(GetParam());
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests can
        // rely on expected_ not being empty and on both handles being open.
        if (expected_.empty()) GTEST_SKIP() << "no ffmpeg oracle";
        const std::string path = FixturePath(GetParam());
        ASSERT_EQ(OpenYuv(path, kOneThread, &serial_), FB_VIDEO_OK);
        ASSERT_EQ(OpenYuv(path, kFourWorkers, &parallel_), FB_VIDEO_OK);
        size_ = fbVideoBufferSize(parallel_.value);
        ASSERT_GT(size_, 0);
    }

    // Checks a parallel batch against both the ffmpeg sums and the serial batch. The infos have no
    // counterpart in the ffmpeg sums, so pts and isKeyframe are held against the serial handle
    // alone. A failed ASSERT leaves this helper only, not the calling test.
    void ExpectSameBatches(const std::vector<int64_t>& indices) const {
        const Batch serial = RunBatch(serial_.value, indices);
        const Batch parallel = RunBatch(parallel_.value, indices);
        ASSERT_EQ(serial.code, FB_VIDEO_OK);
        ASSERT_EQ(parallel.code, FB_VIDEO_OK);
        for (size_t k = 0; k < indices.size(); ++k) {
            EXPECT_EQ(parallel.Sum(k, size_), expected_[static_cast<size_t>(indices[k])])
                << "request " << k << ", frame " << indices[k];
            EXPECT_EQ(parallel.Sum(k, size_), serial.Sum(k, size_)) << "request " << k;
            EXPECT_EQ(parallel.infos[k].pts, serial.infos[k].pts) << "request " << k;
            EXPECT_EQ(parallel.infos[k].isKeyframe, serial.infos[k].isKeyframe);
            // Nothing between one frame and the next place is written.
            EXPECT_EQ(parallel.Image(k)[size_], 0xA5) << "request " << k;
        }
        // Sequential reading goes on after the highest index, as after the
        // one-thread batch.
        std::vector<uint8_t> next(static_cast<size_t>(size_));
        std::vector<uint8_t> serialNext(static_cast<size_t>(size_));
        // Both handles read one frame, which keeps them in step for the next batch. After a
        // request that includes the last frame there may be no next picture; the codes must still
        // agree, and the buffers are compared only when a picture was delivered.
        const int32_t result = fbVideoNextFrame(parallel_.value, next.data(), size_, nullptr);
        EXPECT_EQ(result, fbVideoNextFrame(serial_.value, serialNext.data(), size_, nullptr));
        if (result == FB_VIDEO_OK) {
            EXPECT_EQ(next, serialNext);
        }
    }

    VideoHandle serial_;
    VideoHandle parallel_;
    int64_t size_ = 0;
    std::vector<std::string> expected_;
};

TEST_P(ParallelBatchClipTest, EveryRequestShapeEqualsTheOneThreadBatch) {
    // The shapes run one after another on the same two handles, so each batch after the first
    // starts from the decoder position left by the previous batch and its sequential read.
    for (const std::vector<int64_t>& indices :
         RequestShapes(static_cast<int64_t>(expected_.size()))) {
        SCOPED_TRACE(testing::Message() << indices.size() << " frames from " << indices[0]);
        ExpectSameBatches(indices);
    }
}

TEST_P(ParallelBatchClipTest, BatchInsideOneGroupOfPicturesEqualsTheProgramsFrames) {
    // Frames 0..3 lie before the second keyframe of every clip here; the
    // batch goes to one decoder with frame threads.
    ExpectSameBatches({3, 1, 2, 0, 2});
    // A request for a single frame, on handles that have just delivered that same frame in a
    // batch.
    ExpectSameBatches({2});
}

// gtest allows only letters, digits and underscores in these names, so a file name with its dot
// cannot serve directly.
INSTANTIATE_TEST_SUITE_P(Clips, ParallelBatchClipTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return TestNameOf(info.param); });

// Where workers cannot place frames by time (approximate mode, a raw stream
// without times) the handle's own decoder decodes the batch: the same frames.
TEST(ParallelBatch, SourcesWithoutAnExactTimedIndexGiveTheOneThreadFrames) {
    // `serial` and `parallel` are option strings for the same clip. Approximate mode has to appear
    // in both, so that the two handles differ in batch_threads alone.
    struct Case {
        const char* clip;
        const char* serial;
        const char* parallel;
    };
    for (const Case& c : {Case{"h264_bframes.mp4", "seek_mode=approximate",
                               "seek_mode=approximate;batch_threads=4"},
                          Case{"h264_bframes.h264", nullptr, "batch_threads=4"},
                          Case{"mpeg4_bframes.avi", nullptr, "batch_threads=0"}}) {
        SCOPED_TRACE(c.clip);
        const std::vector<std::string> expected = OracleSums(c.clip);
        // The skip returns from the whole test, not just from this clip.
        if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
        VideoHandle serial, parallel;
        ASSERT_EQ(OpenYuv(FixturePath(c.clip), c.serial, &serial), FB_VIDEO_OK);
        ASSERT_EQ(OpenYuv(FixturePath(c.clip), c.parallel, &parallel), FB_VIDEO_OK);
        const int64_t size = fbVideoBufferSize(parallel.value);
        const std::vector<int64_t> indices =
            RequestShapes(static_cast<int64_t>(expected.size()))[2];
        const Batch one = RunBatch(serial.value, indices);
        const Batch four = RunBatch(parallel.value, indices);
        ASSERT_EQ(one.code, FB_VIDEO_OK);
        ASSERT_EQ(four.code, FB_VIDEO_OK);
        for (size_t k = 0; k < indices.size(); ++k) {
            EXPECT_EQ(four.Sum(k, size), expected[static_cast<size_t>(indices[k])]) << k;
            EXPECT_EQ(four.infos[k].pts, one.infos[k].pts) << k;
        }
    }
}

TEST(ParallelBatch, OnePerCoreEqualsTheProgramsFrames) {
    const std::vector<std::string> expected = OracleSums("h264_keyint5.ts");
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
    VideoHandle video;
    // With 0 the number of workers depends on the machine, so the test checks the pictures and
    // leaves the count alone.
    ASSERT_EQ(OpenYuv(FixturePath("h264_keyint5.ts"), "batch_threads=0", &video), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    const std::vector<int64_t> indices = RequestShapes(static_cast<int64_t>(expected.size()))[2];
    const Batch batch = RunBatch(video.value, indices);
    ASSERT_EQ(batch.code, FB_VIDEO_OK);
    for (size_t k = 0; k < indices.size(); ++k)
        EXPECT_EQ(batch.Sum(k, size), expected[static_cast<size_t>(indices[k])]) << k;
}

TEST(ParallelBatch, RefusedRequestsGiveTheOneThreadCodeAndWriteNothing) {
    const std::string path = FixturePath("h264_keyint5.ts");
    VideoHandle serial, parallel;
    ASSERT_EQ(OpenYuv(path, kOneThread, &serial), FB_VIDEO_OK);
    ASSERT_EQ(OpenYuv(path, kFourWorkers, &parallel), FB_VIDEO_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(parallel.value, &info), FB_VIDEO_OK);
    // Valid indices run from 0 to count - 1, which makes `count` itself the smallest index past
    // the end.
    const int64_t count = info.frameCount;
    // The bad index stands last, first or in the middle, among valid ones. A batch that wrote
    // frames as it met them would already have filled places for 0, 12 and 33 before reaching
    // `count`.
    const std::vector<std::vector<int64_t>> requests = {
        {0, 12, 33, count},      // the last one past the end
        {count + 5, 3, 40, 20},  // the first one
        {7, -1, 30},             // negative
        {45, 2, 17, INT64_MAX},
    };
    for (const std::vector<int64_t>& indices : requests) {
        const Batch one = RunBatch(serial.value, indices);
        const Batch four = RunBatch(parallel.value, indices);
        EXPECT_EQ(one.code, FB_VIDEO_OUT_OF_RANGE);
        EXPECT_EQ(four.code, one.code);
        // Looks at the entire buffer, gaps included, so even the valid indices of a refused
        // request must have left no trace.
        EXPECT_TRUE(std::all_of(four.images.begin(), four.images.end(),
                                [](uint8_t byte) { return byte == 0xA5; }));
    }
    // A bad info anywhere in the request is refused before any frame.
    std::vector<int64_t> indices = {0, 20, 40};
    std::vector<FbFrameInfo> infos(3, BlankInfo());
    // The first two infos stay valid, so a check made only as each frame is delivered would have
    // written two images before noticing this one.
    infos[2].structSize = 4;
    std::vector<uint8_t> images(static_cast<size_t>(fbVideoBufferSize(parallel.value)) * 3, 0xA5);
    EXPECT_EQ(fbVideoFramesAtIndices(parallel.value, indices.data(), 3, images.data(),
                                     fbVideoBufferSize(parallel.value), infos.data()),
              FB_VIDEO_BAD_ARGUMENT);
    EXPECT_TRUE(std::all_of(images.begin(), images.end(), [](uint8_t b) { return b == 0xA5; }));
}

// Zeroed sample data in an MP4: the packets are listed, some pictures do not
// decode and their indices answer FB_VIDEO_DAMAGED_FRAME.
std::string ZeroedSamplesClip() {
    // Overwrites 3000 bytes that start 12000 bytes after the box name, so the fixture must hold at
    // least 15000 bytes there. The file keeps its length and the boxes outside that range are
    // unchanged, so sample offsets still point to the right places.
    std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    const std::string box = "mdat";
    const auto at = std::search(bytes.begin(), bytes.end(), box.begin(), box.end());
    const auto start = at + static_cast<std::ptrdiff_t>(box.size()) + 12000;
    std::fill(start, start + 3000, 0);
    // The running test's name goes into the path, which keeps tests that use this helper from
    // overwriting each other's file.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = ::testing::TempDir() + "fb_parallel_" + test->name() + ".mp4";
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before a caller opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(ParallelBatch, DamagedPicturesGiveTheOneThreadCode) {
    const std::string path = ZeroedSamplesClip();
    VideoHandle serial, parallel;
    ASSERT_EQ(OpenYuv(path, kOneThread, &serial), FB_VIDEO_OK);
    ASSERT_EQ(OpenYuv(path, kFourWorkers, &parallel), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(serial.value);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(serial.value, &info), FB_VIDEO_OK);
    // Each frame's own answer, one by one on the one-thread handle.
    std::vector<int64_t> all, whole;
    std::vector<uint8_t> image(static_cast<size_t>(size));
    for (int64_t i = 0; i < info.frameCount; ++i) {
        all.push_back(i);
        // Asking one index at a time gives each frame its own code, where a batch returns a single
        // code for the whole request. `whole` collects the indices that decode.
        const int32_t code = fbVideoFrameAtIndex(serial.value, i, image.data(), size, nullptr);
        ASSERT_TRUE(code == FB_VIDEO_OK || code == FB_VIDEO_DAMAGED_FRAME) << i << ": " << code;
        if (code == FB_VIDEO_OK) whole.push_back(i);
    }
    // Guards the premise: if the zeroed range hit nothing that matters, the damage checks below
    // would prove nothing.
    ASSERT_LT(whole.size(), all.size()) << "the file is not damaged as meant";
    ASSERT_GT(whole.size(), 4u);
    // The first damaged index in ascending order decides, in both.
    std::vector<int64_t> descending(all.rbegin(), all.rend());
    // Both requests contain the damaged indices, so neither can succeed; only the codes are
    // compared, not the images.
    for (const std::vector<int64_t>& indices : {all, descending}) {
        const Batch one = RunBatch(serial.value, indices);
        const Batch four = RunBatch(parallel.value, indices);
        EXPECT_EQ(one.code, FB_VIDEO_DAMAGED_FRAME);
        EXPECT_EQ(four.code, one.code);
    }
    // With the damaged indices left out, the batch must succeed even though the pictures asked for
    // may lie on either side of a damaged one.
    std::reverse(whole.begin(), whole.end());
    const Batch one = RunBatch(serial.value, whole);
    const Batch four = RunBatch(parallel.value, whole);
    ASSERT_EQ(one.code, FB_VIDEO_OK);
    ASSERT_EQ(four.code, FB_VIDEO_OK);
    for (size_t k = 0; k < whole.size(); ++k)
        EXPECT_EQ(four.Sum(k, size), one.Sum(k, size)) << "frame " << whole[k];
    std::remove(path.c_str());
}

TEST(ParallelBatch, WorkersFollowNewOutputSettingsFromAMemoryBlock) {
    // Declared before the handles and therefore destroyed after them, so the block stays valid for
    // as long as the handles and their workers may read from it.
    const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("hevc_opengop.mkv"));
    VideoHandle serial, parallel;
    ASSERT_EQ(fbVideoOpenMemory(bytes.data(), static_cast<int64_t>(bytes.size()), kOneThread,
                                &serial.value),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoOpenMemory(bytes.data(), static_cast<int64_t>(bytes.size()), kFourWorkers,
                                &parallel.value),
              FB_VIDEO_OK);
    const std::vector<int64_t> indices = {39, 2, 17, 25, 8, 31};
    // The settings change one thing after another: first the format, then format and size, then
    // only the flags. Workers that kept an earlier output would differ from the serial handle at
    // the second or third step.
    struct Output {
        int32_t code, width, height, flags;
    };
    // The first batch makes the workers; the rest change what they deliver.
    for (const Output& output :
         {Output{FB_PIXEL_CODE_BGR24, 0, 0, 0}, Output{FB_PIXEL_CODE_RGBA, 88, 72, 0},
          Output{FB_PIXEL_CODE_RGBA, 88, 72, 0x10}}) {
        for (void* video : {serial.value, parallel.value})
            ASSERT_EQ(
                fbVideoSetOutput(video, output.code, output.width, output.height, output.flags),
                FB_VIDEO_OK);
        // Read again after each change, because it follows the output: at 88 x 72, RGBA pixels
        // alone take 88 * 72 * 4 = 25344 bytes.
        const int64_t size = fbVideoBufferSize(parallel.value);
        const Batch one = RunBatch(serial.value, indices);
        const Batch four = RunBatch(parallel.value, indices);
        ASSERT_EQ(one.code, FB_VIDEO_OK);
        ASSERT_EQ(four.code, FB_VIDEO_OK);
        for (size_t k = 0; k < indices.size(); ++k)
            EXPECT_EQ(four.Sum(k, size), one.Sum(k, size))
                << "frame " << indices[k] << " as " << output.code << " " << output.width;
    }
}

TEST(ParallelBatch, WithoutWorkersTheHandlesOwnDecoderDecodesTheBatch) {
    const std::vector<std::string> expected = OracleSums("hevc_opengop.mkv");
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
    // A copy that is gone once the handle is open: no worker can open it.
    const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("hevc_opengop.mkv"));
    const std::string path = ::testing::TempDir() + "fb_parallel_gone.mkv";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    VideoHandle video;
    ASSERT_EQ(OpenYuv(path, kFourWorkers, &video), FB_VIDEO_OK);
    // On POSIX systems removing the name leaves the handle's open file readable, while a new open
    // by path fails. Where the system refuses to remove an open file, the situation cannot be set
    // up, hence the skip.
    if (std::remove(path.c_str()) != 0) GTEST_SKIP() << "an open file cannot be removed here";
    const int64_t size = fbVideoBufferSize(video.value);
    const std::vector<int64_t> indices = {39, 0, 21, 9, 30, 15, 39};
    const Batch batch = RunBatch(video.value, indices);
    ASSERT_EQ(batch.code, FB_VIDEO_OK);
    for (size_t k = 0; k < indices.size(); ++k)
        EXPECT_EQ(batch.Sum(k, size), expected[static_cast<size_t>(indices[k])]) << k;
}

TEST(ParallelBatch, InterruptBeforeTheFirstBatchAnswersTheDeadline) {
    VideoHandle video;
    ASSERT_EQ(OpenYuv(FixturePath("h264_keyint5.ts"), kFourWorkers, &video), FB_VIDEO_OK);
    // No batch has run yet, so the request must be remembered by the handle itself. The second
    // batch below shows that the first one does not use it up.
    ASSERT_EQ(fbVideoInterrupt(video.value), FB_VIDEO_OK);
    EXPECT_EQ(RunBatch(video.value, {0, 20, 40}).code, FB_VIDEO_DEADLINE);
    EXPECT_EQ(RunBatch(video.value, {3, 23, 43}).code, FB_VIDEO_DEADLINE);
}

TEST(ParallelBatch, InterruptDuringABatchEndsItAndEveryLaterOne) {
    const std::vector<std::string> expected = OracleSums("h264_keyint5.ts");
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
    VideoHandle video;
    ASSERT_EQ(OpenYuv(FixturePath("h264_keyint5.ts"), kFourWorkers, &video), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    std::vector<int64_t> indices(expected.size());
    std::iota(indices.begin(), indices.end(), 0);
    std::reverse(indices.begin(), indices.end());
    // Batches run back to back while another thread interrupts: whichever
    // batch it lands in ends with the deadline code, each one before it is
    // whole and right, and none after it decodes.
    std::atomic<bool> started{false};
    // Waits for `started`, which is set once the first batch has returned, so the interrupt cannot
    // come before decoding has worked at least once.
    std::thread interrupter([&] {
        while (!started.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        fbVideoInterrupt(video.value);
    });
    int32_t code = FB_VIDEO_OK;
    int batches = 0;
    // The upper bound ends the test with a failure, not an endless loop, if the interrupt never
    // takes effect.
    for (; batches < 100000 && code == FB_VIDEO_OK; ++batches) {
        const Batch batch = RunBatch(video.value, indices);
        started.store(true);
        code = batch.code;
        // Leaves before the images are hashed, since an interrupted batch promises no complete
        // pictures. It also skips the increment, so `batches` counts the whole ones.
        if (code != FB_VIDEO_OK) break;
        for (size_t k = 0; k < indices.size(); k += 7)
            ASSERT_EQ(batch.Sum(k, size), expected[static_cast<size_t>(indices[k])]);
    }
    // Joined before the final checks, so the interrupt call has returned and the thread no longer
    // uses the captured locals.
    interrupter.join();
    EXPECT_EQ(code, FB_VIDEO_DEADLINE) << "after " << batches << " batches";
    EXPECT_EQ(RunBatch(video.value, indices).code, FB_VIDEO_DEADLINE);
    EXPECT_EQ(RunBatch(video.value, {4}).code, FB_VIDEO_DEADLINE);
}

#ifndef _WIN32
// After fork only the calling thread exists in the child, while the memory still describes the
// parent's workers. A child that handed work to them would wait forever, which is why the parent
// below waits with a limit.
TEST(ParallelBatch, ForkedChildMakesItsOwnWorkers) {
    const std::vector<std::string> expected = OracleSums("hevc_opengop.mkv");
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
    VideoHandle video;
    ASSERT_EQ(OpenYuv(FixturePath("hevc_opengop.mkv"), kFourWorkers, &video), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    const std::vector<int64_t> indices = {39, 0, 21, 9, 30, 15, 39};
    // Returns the number of wrong frames, at most 7 here, or 100 when the batch itself fails, so
    // an exit status tells the two apart.
    const auto mismatches = [&] {
        const Batch batch = RunBatch(video.value, indices);
        if (batch.code != FB_VIDEO_OK) return 100;
        int wrong = 0;
        for (size_t k = 0; k < indices.size(); ++k)
            if (batch.Sum(k, size) != expected[static_cast<size_t>(indices[k])]) ++wrong;
        return wrong;
    };
    ASSERT_EQ(mismatches(), 0);  // the parent's workers exist now
    const pid_t child = fork();
    // _exit ends the child without running the parent's exit handlers or flushing its copied
    // output buffers. An exit status keeps 8 bits, so a sum of 256 would read as 0; the cap
    // prevents that. The second call checks that the child can go on using its workers.
    if (child == 0) _exit(std::min(mismatches() + mismatches(), 255));
    int status = 0;
    pid_t done = 0;
    // 6000 waits of 10 ms make 60 seconds. waitpid gives 0 while the child runs, its pid once it
    // has ended and -1 on an error, which ends the loop as well.
    for (int waited = 0; waited < 6000 && done == 0; ++waited) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {  // a minute: hung
        kill(child, SIGKILL);
        // Collects the killed child so that no zombie remains. `done` stays 0, so the assertion
        // below reports the hang.
        waitpid(child, &status, 0);
    }
    ASSERT_EQ(done, child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's workers must still deliver after the child has used and dropped its copy of the
    // handle.
    EXPECT_EQ(mismatches(), 0);
}
#endif

}  // namespace

// Workers deliver what the handle's output states: its turn, crop and colour
// override too.
TEST(ParallelBatch, WorkersTurnCropAndOverrideAsTheHandle) {
    const std::string path = FixturePath("h264_rotate90.mp4");
    const std::vector<int64_t> indices = {47, 2, 30, 11, 2, 44, 23, 8};
    for (const char* settings : {"rotate=auto", "rotate=270;color_range=full", "rotate=none"}) {
        SCOPED_TRACE(settings);
        VideoHandle serial, parallel;
        ASSERT_EQ(OpenYuv(path, settings, &serial), FB_VIDEO_OK);
        // Adds only the worker count to the settings of the serial handle, so a difference in the
        // pictures can come from nothing else.
        ASSERT_EQ(OpenYuv(path, (std::string(settings) + ";batch_threads=4").c_str(), &parallel),
                  FB_VIDEO_OK);
        for (VideoHandle* video : {&serial, &parallel})
            ASSERT_EQ(fbVideoSetCrop(video->value, 16, 8, 96, 64), FB_VIDEO_OK);
        const int64_t size = fbVideoBufferSize(serial.value);
        // Must hold before the sums are compared, because the serial size is used to hash the
        // images of both handles.
        ASSERT_EQ(fbVideoBufferSize(parallel.value), size);
        const Batch expected = RunBatch(serial.value, indices);
        const Batch got = RunBatch(parallel.value, indices);
        ASSERT_EQ(expected.code, FB_VIDEO_OK);
        ASSERT_EQ(got.code, FB_VIDEO_OK);
        for (size_t k = 0; k < indices.size(); ++k)
            EXPECT_EQ(got.Sum(k, size), expected.Sum(k, size)) << "request " << k;
    }
}
