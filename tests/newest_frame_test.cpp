// Newest-frame mode against a live camera on loopback: a host slower than
// the camera gets the newest picture, never a backlog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framebridge.h"
#include "rtsp_camera.h"
#include "video_handle.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// Takes `pictures` pictures, spending 200 ms on each; returns for each how
// far it lagged behind the camera's clock, against the least lag seen
// (seconds), and adds up the drops the frames reported.
std::vector<double> SlowHost(void* video, int pictures, int64_t* dropped) {
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video)));
    AvpStreamInfo stream{};
    stream.structSize = sizeof stream;
    EXPECT_EQ(fbVideoGetStreamInfo(video, &stream), FB_VIDEO_OK);
    std::vector<double> lags;
    *dropped = 0;
    for (int i = 0; i < pictures; ++i) {
        FbFrameInfo info{};
        info.structSize = sizeof info;
        EXPECT_EQ(fbVideoNextFrame(video, image.data(), static_cast<int64_t>(image.size()), &info),
                  FB_VIDEO_OK);
        const double clock =
            static_cast<double>(info.pts) * stream.timeBaseNum / stream.timeBaseDen;
        lags.push_back(Seconds(Clock::now()) - clock);
        *dropped += info.framesDropped;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double least = *std::min_element(lags.begin(), lags.end());
    for (double& lag : lags) lag -= least;
    return lags;
}

TEST(NewestFrame, ASlowHostAlwaysGetsAYoungPicture) {
    CAMERA_OR_FAIL();
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(RtspCamera::Shared().Url("/tcp").c_str(),
                          "rtsp_transport=tcp;newest_frame=1;timeout_ms=10000", &video.value),
              FB_VIDEO_OK);
    int64_t dropped = 0;
    const std::vector<double> lags = SlowHost(video.value, 12, &dropped);
    // The first few pictures may be the session's start-up burst.
    for (size_t i = 3; i < lags.size(); ++i) EXPECT_LT(lags[i], 0.080) << "picture " << i;
    // About four of every five pictures the camera sends are dropped.
    EXPECT_GT(dropped, 20);
    AvpLiveStats stats{};
    stats.structSize = sizeof stats;
    ASSERT_EQ(fbVideoGetLiveStats(video.value, &stats), FB_VIDEO_OK);
    EXPECT_EQ(stats.droppedPictures, dropped);
    EXPECT_GE(stats.pictures, dropped + 12);
}

TEST(NewestFrame, WithoutItTheSameHostFallsBehind) {
    CAMERA_OR_FAIL();
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(RtspCamera::Shared().Url("/tcp").c_str(),
                          "rtsp_transport=tcp;timeout_ms=10000", &video.value),
              FB_VIDEO_OK);
    int64_t dropped = 0;
    const std::vector<double> lags = SlowHost(video.value, 6, &dropped);
    // 160 ms more behind with every picture.
    EXPECT_GT(lags.back(), 0.5);
    EXPECT_EQ(dropped, 0);
}

// A FIFO that delivers its whole stream at once and ends: the thread
// decodes it all, the host gets the newest picture, then the end; every
// picture is either delivered or counted as dropped.
TEST(NewestFrame, AtTheEndTheLastPictureThenTheEnd) {
    FifoFeed feed(::testing::TempDir() + "newest_frame_test_fifo",
                  FIXTURE_DIR "/h264_size_change.h264");
    ASSERT_TRUE(feed.Made());
    const std::string& fifo = feed.Path();
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(fifo.c_str(), "newest_frame=1;timeout_ms=10000", &video.value),
              FB_VIDEO_OK);
    feed.Join();
    // The output stays at the first picture's size whatever comes later.
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video.value)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int delivered = 0, dropped = 0;
    int32_t result;
    FbFrameInfo info{};
    info.structSize = sizeof info;
    while ((result = fbVideoNextFrame(video.value, image.data(), static_cast<int64_t>(image.size()),
                                      &info)) == FB_VIDEO_OK) {
        ++delivered;
        dropped += info.framesDropped;
        ASSERT_LT(delivered, 20);
    }
    EXPECT_EQ(result, FB_VIDEO_OUT_OF_RANGE);
    EXPECT_EQ(
        fbVideoNextFrame(video.value, image.data(), static_cast<int64_t>(image.size()), &info),
        FB_VIDEO_OUT_OF_RANGE);
    EXPECT_GE(delivered, 1);
    EXPECT_EQ(info.width, 320);  // the newest: after the size change
    AvpLiveStats stats{};
    stats.structSize = sizeof stats;
    ASSERT_EQ(fbVideoGetLiveStats(video.value, &stats), FB_VIDEO_OK);
    EXPECT_EQ(stats.pictures, delivered + dropped);
    EXPECT_EQ(stats.droppedPictures, dropped);
    EXPECT_EQ(stats.pictures, 12);  // as ffprobe counts them
}

TEST(NewestFrame, InterruptEndsAWaitingCallAndCloseJoinsTheThread) {
    CAMERA_OR_FAIL();
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(RtspCamera::Shared().Url("/tcp").c_str(),
                          "rtsp_transport=tcp;newest_frame=1", &video.value),
              FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video.value)));
    ASSERT_EQ(
        fbVideoNextFrame(video.value, image.data(), static_cast<int64_t>(image.size()), nullptr),
        FB_VIDEO_OK);
    std::thread watchdog([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(fbVideoInterrupt(video.value), FB_VIDEO_OK);
    });
    int32_t result = FB_VIDEO_OK;
    const Clock::time_point start = Clock::now();
    while (result == FB_VIDEO_OK && Clock::now() - start < std::chrono::seconds(5))
        result = fbVideoNextFrame(video.value, image.data(), static_cast<int64_t>(image.size()),
                                  nullptr);
    watchdog.join();
    EXPECT_EQ(result, FB_VIDEO_DEADLINE);
    EXPECT_EQ(
        fbVideoNextFrame(video.value, image.data(), static_cast<int64_t>(image.size()), nullptr),
        FB_VIDEO_DEADLINE);
}

TEST(NewestFrame, AForkedChildOpensAgainAndRunsItsOwnThread) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a threaded process";
#endif
#if defined(__SANITIZE_ADDRESS__)
    // This AddressSanitizer's allocator takes no lock around fork: a child
    // forked while the reader thread allocates waits for ever on the
    // allocator's lock (seen in 1 of 8 runs), where glibc's malloc guards
    // its own. The plain build runs the case.
    GTEST_SKIP() << "AddressSanitizer's allocator is not safe across fork beside a running thread";
#endif
    CAMERA_OR_FAIL();
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(RtspCamera::Shared().Url("/tcp").c_str(),
                          "rtsp_transport=tcp;newest_frame=1;timeout_ms=10000", &video.value),
              FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video.value)));
    ASSERT_EQ(
        fbVideoNextFrame(video.value, image.data(), static_cast<int64_t>(image.size()), nullptr),
        FB_VIDEO_OK);
    const pid_t child = fork();
    if (child == 0) {
        int good = 0;
        for (int i = 0; i < 3; ++i)
            good += fbVideoNextFrame(video.value, image.data(), static_cast<int64_t>(image.size()),
                                     nullptr) == FB_VIDEO_OK;
        fbVideoClose(video.value);
        _exit(good == 3 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The parent's thread went on all the while.
    EXPECT_EQ(
        fbVideoNextFrame(video.value, image.data(), static_cast<int64_t>(image.size()), nullptr),
        FB_VIDEO_OK);
}

}  // namespace
