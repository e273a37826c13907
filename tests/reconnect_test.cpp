// Reconnecting live sources: a relay in front of a loopback camera drops the
// connection, and the video handle opens the camera again and goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framebridge.h"
#include "rtsp_camera.h"
#include "video_handle.h"
#include "video/reconnecting_source.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

using Clock = std::chrono::steady_clock;

int32_t Next(void* video, std::vector<uint8_t>& image, FbFrameInfo* info) {
    info->structSize = sizeof *info;
    return fbVideoNextFrame(video, image.data(), static_cast<int64_t>(image.size()), info);
}

TEST(Reconnect, ADroppedConnectionIsOpenedAgainWithMonotonicTimes) {
    CAMERA_OR_FAIL();
    CuttableRelay relay(RtspCamera::Shared().Port());
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(relay.Url("/tcp").c_str(),
                          "rtsp_transport=tcp;reconnect=1;timeout_ms=3000", &video.value),
              FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video.value)));
    int64_t lastPts = INT64_MIN;
    int flagged = 0, pictures = 0, cuts = 0;
    const Clock::time_point start = Clock::now();
    while (cuts < 2 || flagged < 2) {
        ASSERT_LT(Clock::now() - start, std::chrono::seconds(30)) << "flagged " << flagged;
        FbFrameInfo info{};
        const int32_t result = Next(video.value, image, &info);
        ASSERT_EQ(result, FB_VIDEO_OK) << DescribeResult(FB_FAMILY_VIDEO, result);
        // Only the session's very first picture may come without a time.
        if (pictures > 0) {
            EXPECT_GT(info.pts, lastPts) << "picture " << pictures;
        }
        lastPts = info.pts;
        flagged += info.reconnected;
        // A cut once 25 pictures of the session came.
        if (++pictures % 25 == 0 && cuts < 2) {
            relay.Cut();
            ++cuts;
        }
    }
    EXPECT_EQ(flagged, 2);
    AvpLiveStats stats{};
    stats.structSize = sizeof stats;
    ASSERT_EQ(fbVideoGetLiveStats(video.value, &stats), FB_VIDEO_OK);
    EXPECT_EQ(stats.reconnects, 2);
    EXPECT_EQ(relay.Connections(), 3);
}

TEST(Reconnect, NewestFrameModeReconnectsOnItsThread) {
    CAMERA_OR_FAIL();
    CuttableRelay relay(RtspCamera::Shared().Port());
    VideoHandle video;
    ASSERT_EQ(
        fbVideoOpen(relay.Url("/tcp").c_str(),
                    "rtsp_transport=tcp;reconnect=1;newest_frame=1;timeout_ms=3000", &video.value),
        FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video.value)));
    FbFrameInfo info{};
    ASSERT_EQ(Next(video.value, image, &info), FB_VIDEO_OK);
    relay.Cut();
    int64_t lastPts = info.pts;
    bool reconnected = false;
    const Clock::time_point start = Clock::now();
    while (!reconnected) {
        ASSERT_LT(Clock::now() - start, std::chrono::seconds(20));
        const int32_t result = Next(video.value, image, &info);
        if (result == FB_VIDEO_DEADLINE) continue;  // still away
        ASSERT_EQ(result, FB_VIDEO_OK) << DescribeResult(FB_FAMILY_VIDEO, result);
        EXPECT_GT(info.pts, lastPts);
        lastPts = info.pts;
        reconnected = info.reconnected != 0;
    }
    // An interrupt ends a back-off wait too: the close does not hang.
    relay.Cut();
    EXPECT_EQ(fbVideoInterrupt(video.value), FB_VIDEO_OK);
}

TEST(Reconnect, AReopenRefusedAsNotFoundEndsIt) {
    CAMERA_OR_FAIL();
    CuttableRelay relay(RtspCamera::Shared().Port());
    relay.LoseThePathAfterTheFirst();
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(relay.Url("/tcp").c_str(),
                          "rtsp_transport=tcp;reconnect=1;timeout_ms=3000", &video.value),
              FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video.value)));
    FbFrameInfo info{};
    ASSERT_EQ(Next(video.value, image, &info), FB_VIDEO_OK);
    relay.Cut();
    int32_t result = FB_VIDEO_OK;
    const Clock::time_point start = Clock::now();
    while (result == FB_VIDEO_OK && Clock::now() - start < std::chrono::seconds(15))
        result = Next(video.value, image, &info);
    EXPECT_EQ(result, FB_VIDEO_NOT_FOUND);
    // For good: the next call answers the same at once, trying nothing.
    const Clock::time_point again = Clock::now();
    EXPECT_EQ(Next(video.value, image, &info), FB_VIDEO_NOT_FOUND);
    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(200));
    EXPECT_EQ(relay.Connections(), 2);
}

TEST(Reconnect, ARefusalNoRetryMendsEndsIt) {
    CAMERA_OR_FAIL();
    CuttableRelay relay(RtspCamera::Shared().Port());
    VideoHandle video;
    // A mount the server does not have answers 404 at every try.
    EXPECT_EQ(
        fbVideoOpen(relay.Url("/missing").c_str(), "rtsp_transport=tcp;reconnect=1", &video.value),
        FB_VIDEO_NOT_FOUND);
    EXPECT_EQ(video.value, nullptr);
}

// A FIFO whose writer has gone: each reopen waits for a writer that never
// comes. An interrupt cuts that wait short, well before the open's deadline;
// the size change the stream made is counted, and no picture is lost.
TEST(Reconnect, AnInterruptEndsAReopenInProgress) {
    FifoFeed feed(::testing::TempDir() + "reconnect_test_fifo",
                  FIXTURE_DIR "/h264_size_change.h264");
    ASSERT_TRUE(feed.Made());
    const std::string& fifo = feed.Path();
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(fifo.c_str(), "reconnect=1;timeout_ms=8000", &video.value), FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video.value)));
    FbFrameInfo info{};
    int pictures = 0;
    while (pictures < 12 && Next(video.value, image, &info) == FB_VIDEO_OK) ++pictures;
    feed.Join();
    // All twelve, as ffprobe counts them: the pictures the decoder still
    // held when the source ended come out before it is opened again.
    EXPECT_EQ(pictures, 12);
    AvpLiveStats stats{};
    stats.structSize = sizeof stats;
    ASSERT_EQ(fbVideoGetLiveStats(video.value, &stats), FB_VIDEO_OK);
    EXPECT_EQ(stats.sizeChanges, 1);
    EXPECT_EQ(stats.width, 320);
    std::thread watchdog([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        fbVideoInterrupt(video.value);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Next(video.value, image, &info), FB_VIDEO_DEADLINE);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    watchdog.join();
    EXPECT_LT(waited, 4.0) << "the reopen held the call to its deadline";
}

TEST(Reconnect, WaitsDoubleFromAQuarterSecondUpToTheCapWithJitter) {
    framebridge::ReconnectBackoff backoff(2000);
    const int32_t nominal[] = {250, 500, 1000, 2000, 2000, 2000};
    for (int32_t wait : nominal) {
        const int32_t got = backoff.NextWaitMs();
        EXPECT_LE(got, wait);
        EXPECT_GT(got, wait * 3 / 4 - 1);
    }
    backoff.Reset();
    EXPECT_LE(backoff.NextWaitMs(), 250);
}

TEST(Reconnect, TimesStayMonotonicAcrossSessions) {
    framebridge::MonotonicTimes times(AVRational{1, 90000});
    const AVRational base{1, 90000};
    EXPECT_EQ(times.Map(AV_NOPTS_VALUE, base, 3600), AV_NOPTS_VALUE);  // nothing before
    EXPECT_EQ(times.Map(90000, base, 3600), 90000);
    EXPECT_EQ(times.Map(93600, base, 3600), 93600);
    times.NewSession();
    // The new session's clock starts again near 0: it goes on one period on.
    EXPECT_EQ(times.Map(0, base, 3600), 97200);
    EXPECT_EQ(times.Map(3600, base, 3600), 100800);
    EXPECT_EQ(times.Map(AV_NOPTS_VALUE, base, 3600), 104400);
    // A session in another time base is carried over to the first one's.
    times.NewSession();
    EXPECT_EQ(times.Map(5, AVRational{1, 25}, 3600), 108000);
    EXPECT_EQ(times.Map(6, AVRational{1, 25}, 3600), 111600);
}

TEST(Reconnect, OptionValuesAreChecked) {
    const char* const bad[] = {"reconnect=2", "reconnect_max_ms=10", "newest_frame=yes",
                               "reconnect_max_ms=x"};
    for (const char* options : bad) {
        void* video = nullptr;
        EXPECT_EQ(fbVideoOpen(FIXTURE_DIR "/h264_bframes.mp4", options, &video),
                  FB_VIDEO_BAD_ARGUMENT)
            << options;
        EXPECT_EQ(video, nullptr);
    }
}

}  // namespace
