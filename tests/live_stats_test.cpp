// Statistics of live handles: what a loopback camera sent, as the reader and
// the video family count it, and the RTP layer's losses attributed to the
// demuxer that printed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "framebridge.h"
#include "log/log_router.h"
#include "reader/live_stats.h"
#include "rtsp_camera.h"

namespace {

AvpLiveStats StatsOfVideo(void* video) {
    AvpLiveStats stats{};
    stats.structSize = sizeof stats;
    EXPECT_EQ(fbVideoGetLiveStats(video, &stats), FB_VIDEO_OK);
    return stats;
}

TEST(LiveStats, TheVideoFamilyCountsPacketsPicturesAndRates) {
    CAMERA_OR_FAIL();
    void* video = nullptr;
    ASSERT_EQ(fbVideoOpen(RtspCamera::Shared().Url("/tcp").c_str(), "rtsp_transport=tcp", &video),
              FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video)));
    // Three seconds: the session's start-up burst is over a second old.
    for (int i = 0; i < 75; ++i)
        ASSERT_EQ(
            fbVideoNextFrame(video, image.data(), static_cast<int64_t>(image.size()), nullptr),
            FB_VIDEO_OK);
    const AvpLiveStats stats = StatsOfVideo(video);
    EXPECT_EQ(stats.width, 320);
    EXPECT_EQ(stats.height, 240);
    EXPECT_EQ(stats.sizeChanges, 0);
    EXPECT_GE(stats.packets, 75);
    EXPECT_GT(stats.bytes, stats.packets);
    EXPECT_GE(stats.pictures, 75);
    EXPECT_EQ(stats.damagedPictures, 0);
    EXPECT_EQ(stats.packetsLost, 0);  // TCP loses nothing
    EXPECT_EQ(stats.reconnects, 0);
    // 25 pictures a second; loopback and a loaded machine leave it near.
    EXPECT_GT(stats.frameRate, 15);
    EXPECT_LT(stats.frameRate, 40);
    EXPECT_GT(stats.bitRate, 0);
    // Over TCP the sender report comes at once.
    EXPECT_NE(stats.firstSenderReportUs, FB_NO_TIME);
    // A stall: nothing read for over a second shows as 0 pictures a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(StatsOfVideo(video).frameRate, 0);
    EXPECT_EQ(StatsOfVideo(video).bitRate, 0);
    fbVideoClose(video);
}

TEST(LiveStats, TheReaderCountsPacketsAndPicturesOnce) {
    CAMERA_OR_FAIL();
    void* reader = nullptr;
    ASSERT_EQ(avpOpenWithOptions(RtspCamera::Shared().Url("/tcp").c_str(), "rtsp_transport=tcp",
                                 10000, &reader),
              FB_READER_OK);
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    int64_t bytes = 0;
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(avpReadNextVideoPacket(reader, &packet), FB_READER_OK);
        bytes += packet.size;
    }
    AvpLiveStats stats{};
    stats.structSize = sizeof stats;
    ASSERT_EQ(avpGetLiveStats(reader, &stats), FB_READER_OK);
    EXPECT_EQ(stats.packets, 60);
    EXPECT_EQ(stats.bytes, bytes);
    EXPECT_EQ(stats.pictures, 0);
    EXPECT_EQ(stats.width, 320);
    EXPECT_LT(stats.frameRate, 40);
    avpClose(reader);
}

// tests/live/lossy_relay.py in front of the camera, with its commands.
class LossyRelay {
public:
    LossyRelay(int target, int percent)
        : relay_(FRAMEBRIDGE_LOSSY_RELAY, std::to_string(target), std::to_string(percent)) {}

    std::string Url(const char* mount) const {
        return "rtsp://127.0.0.1:" + std::to_string(relay_.Port()) + mount;
    }
    bool Started() const { return relay_.Port() > 0; }
    // Stops dropping; the packets dropped until then.
    long StopAndCount() {
        std::fputs("count\n", relay_.In());
        std::fflush(relay_.In());
        long dropped = -1;
        if (std::fscanf(relay_.Out(), "%ld", &dropped) != 1) dropped = -1;
        return dropped;
    }

private:
    PythonChild relay_;
};

// RTP over UDP through a relay that drops 3 % of the packets: the handle's
// loss count is what the relay dropped, within 10 %.
TEST(LiveStats, LossesOverUdpAreCountedAsTheRelayDroppedThem) {
    CAMERA_OR_FAIL();
    LossyRelay relay(RtspCamera::Shared().Port(), 3);
    ASSERT_TRUE(relay.Started());
    void* video = nullptr;
    ASSERT_EQ(
        fbVideoOpen(relay.Url("/mjpeg").c_str(), "rtsp_transport=udp;timeout_ms=10000", &video),
        FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video)));
    const auto readFor = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until)
            ASSERT_EQ(
                fbVideoNextFrame(video, image.data(), static_cast<int64_t>(image.size()), nullptr),
                FB_VIDEO_OK);
    };
    readFor(std::chrono::milliseconds(8000));
    const long dropped = relay.StopAndCount();
    // The RTP layer reports a gap once it stops waiting for the packet.
    readFor(std::chrono::milliseconds(1000));
    const AvpLiveStats stats = StatsOfVideo(video);
    fbVideoClose(video);
    ASSERT_GT(dropped, 5) << "the relay dropped too little to judge";
    // The sender reports passed the relay whole: the capture clock is known,
    // and near this machine's.
    ASSERT_NE(stats.firstSenderReportUs, FB_NO_TIME);
    const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    EXPECT_LT(std::llabs(nowUs - stats.firstSenderReportUs), 60000000LL);
    EXPECT_NEAR(static_cast<double>(stats.packetsLost), static_cast<double>(dropped),
                std::max(1.0, 0.1 * static_cast<double>(dropped)))
        << "dropped " << dropped;
    std::printf("the relay dropped %ld, the handle counted %lld\n", dropped,
                static_cast<long long>(stats.packetsLost));
}

// The RTP layer prints its losses with the demuxer's context; the line
// counts for the handle of that demuxer alone, whatever the log level.
TEST(LiveStats, LossLinesCountForTheirOwnDemuxer) {
    framebridge::Log::RouteFfmpeg();
    AVFormatContext* mine = avformat_alloc_context();
    AVFormatContext* other = avformat_alloc_context();
    ASSERT_TRUE(mine && other);
    framebridge::LiveStats stats;
    framebridge::LiveStatsRegistry::Attach(mine, &stats);
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    av_log(mine, AV_LOG_WARNING, "RTP: missed %d packets\n", 7);
    av_log(mine, AV_LOG_WARNING, "RTP: missed %d packets\n", 3);
    av_log(other, AV_LOG_WARNING, "RTP: missed %d packets\n", 100);
    av_log(mine, AV_LOG_WARNING, "RTP: PT=%02x: bad cseq %04x expected=%04x\n", 96, 1, 2);
    av_log_set_level(level);
    framebridge::LiveStatsRegistry::Detach(mine);
    av_log(mine, AV_LOG_WARNING, "RTP: missed %d packets\n", 50);
    EXPECT_EQ(stats.Snapshot(framebridge::LiveStats::SteadyNowUs()).packetsLost, 10);
    avformat_free_context(mine);
    avformat_free_context(other);
}

TEST(LiveStats, PicturesCountSizeChangesDamageAndLateness) {
    framebridge::LiveStats stats;
    int64_t now = 10000000;
    // 25 a second on time, then one 400 ms late, a damaged one, a new size.
    for (int i = 0; i < 10; ++i, now += 40000) stats.NotePicture(320, 240, false, i * 40000, now);
    stats.NotePicture(320, 240, false, 10 * 40000, now + 400000);
    stats.NotePicture(320, 240, true, 11 * 40000, now + 400000);
    stats.NotePicture(640, 480, false, 12 * 40000, now + 400000);
    stats.NotePicture(640, 480, false, 13 * 40000, now + 400000);
    const AvpLiveStats seen = stats.Snapshot(now + 400000);
    EXPECT_EQ(seen.pictures, 14);
    EXPECT_EQ(seen.latePictures, 4);  // 400, 360, 320 and 280 ms behind
    EXPECT_EQ(seen.damagedPictures, 1);
    EXPECT_EQ(seen.sizeChanges, 1);
    EXPECT_EQ(seen.width, 640);
    EXPECT_EQ(seen.firstSenderReportUs, FB_NO_TIME);
}

}  // namespace
