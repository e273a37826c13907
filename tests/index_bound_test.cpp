// The exact index's size: what it keeps per picture by its own accounting,
// and the host's bound on it (max_index_bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "framebridge.h"
#include "media_file.h"
#include "video/frame_index.h"
#include "video_handle.h"

namespace {

// A long stream as a demuxer hands it out: rising positions, B-frames
// presented before the picture decoded ahead of them, a keyframe every 300.
void AddPackets(framebridge::FrameIndex* index, int64_t count, bool* refused) {
    *refused = false;
    for (int64_t n = 0; n < count; ++n) {
        AVPacket packet;
        std::memset(&packet, 0, sizeof packet);
        packet.dts = n * 512;
        packet.pts = (n % 3 == 0 ? n + 2 : n - 1) * 512 + 1024;
        packet.duration = 512;
        packet.pos = 4096 + n * 37;
        packet.flags = n % 300 == 0 ? AV_PKT_FLAG_KEY : 0;
        if (!index->Add(packet)) {
            *refused = true;
            return;
        }
    }
}

TEST(IndexBound, AFrameCostsAFewTensOfBytes) {
    constexpr int64_t kPackets = 199998;  // whole groups of three
    framebridge::FrameIndex index;
    bool refused = false;
    AddPackets(&index, kPackets, &refused);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(index.Finish());
    ASSERT_TRUE(index.Timed());
    ASSERT_EQ(index.FrameCount(), static_cast<size_t>(kPackets));
    const double perFrame = static_cast<double>(index.Bytes()) / kPackets;
    EXPECT_LE(perFrame, 32.0) << index.Bytes() << " bytes";
    // What it keeps still answers: times in order, keyframes by time.
    EXPECT_EQ(index.FramePts(0), 1024);
    EXPECT_EQ(index.FramePts(kPackets - 1), (kPackets - 1) * 512 + 1024);
    EXPECT_EQ(index.SeekPointFor(index.FramePts(902)), 900u);
    EXPECT_EQ(index.SeekPointFor(index.FramePts(1199)), 900u);
    EXPECT_EQ(index.SeekPointFor(index.FramePts(901)), 600u);
    const framebridge::ScannedPacket keyframe = index.Packet(900);
    EXPECT_EQ(keyframe.pts, 902 * 512 + 1024);
    EXPECT_EQ(keyframe.dts, 900 * 512);
    EXPECT_EQ(keyframe.pos, 4096 + 900 * 37);
    EXPECT_TRUE(keyframe.flags & AV_PKT_FLAG_KEY);
}

TEST(IndexBound, TheLimitStopsTheIndexBeforeIt) {
    for (const int64_t limit : {int64_t{1}, int64_t{1000}, int64_t{100000}}) {
        framebridge::FrameIndex index;
        index.SetByteLimit(limit);
        bool refused = false;
        AddPackets(&index, 100000, &refused);
        EXPECT_TRUE(refused) << limit;
        EXPECT_LE(index.PacketCount() * 24, static_cast<size_t>(limit)) << limit;
    }
    framebridge::FrameIndex roomy;
    roomy.SetByteLimit(100000 * 40);
    bool refused = false;
    AddPackets(&roomy, 100000, &refused);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(roomy.Finish());
    EXPECT_TRUE(roomy.WithinLimit());
}

// Opens from a path and from memory; *video stays NULL on failure.
int32_t OpenBoth(const char* fixture, const char* options, bool fromMemory, VideoHandle* video) {
    static std::vector<uint8_t> block;
    if (!fromMemory) return fbVideoOpen(FixturePath(fixture).c_str(), options, &video->value);
    block = ReadFileBytes(FixturePath(fixture));
    return fbVideoOpenMemory(block.data(), static_cast<int64_t>(block.size()), options,
                             &video->value);
}

TEST(IndexBound, AnOpenAboveTheBoundIsRefusedAndOneBelowWorks) {
    // 50 pictures: about 1.3 KB of index.
    for (const bool fromMemory : {false, true}) {
        for (const char* fixture : {"h264_bframes.mp4", "h264_bframes.ts", "h264_bframes.h264"}) {
            VideoHandle refused;
            refused.value = reinterpret_cast<void*>(1);
            EXPECT_EQ(OpenBoth(fixture, "max_index_bytes=500", fromMemory, &refused),
                      FB_VIDEO_INDEX_TOO_LARGE)
                << fixture;
            EXPECT_EQ(refused.value, nullptr);

            VideoHandle opened;
            ASSERT_EQ(OpenBoth(fixture, "max_index_bytes=100000", fromMemory, &opened), FB_VIDEO_OK)
                << fixture;
            AvpStreamInfo info{};
            info.structSize = sizeof info;
            ASSERT_EQ(fbVideoGetStreamInfo(opened.value, &info), FB_VIDEO_OK);
            EXPECT_GT(info.frameCount, 0);
            std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(opened.value)));
            EXPECT_EQ(fbVideoFrameAtIndex(opened.value, info.frameCount - 1, image.data(),
                                          static_cast<int64_t>(image.size()), nullptr),
                      FB_VIDEO_OK);
        }
    }
    // Approximate mode builds no index: the bound does not apply.
    VideoHandle approximate;
    EXPECT_EQ(OpenBoth("h264_bframes.mp4", "seek_mode=approximate;max_index_bytes=1", false,
                       &approximate),
              FB_VIDEO_OK);
}

}  // namespace
