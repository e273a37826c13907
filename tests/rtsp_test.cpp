// Live cameras: GStreamer's RTSP server on loopback (tests/live/rtsp_server.py),
// started by the test, read through the options open.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framebridge.h"
#include "reader_handle.h"
#include "rtsp_camera.h"
#include "video_handle.h"

namespace {

using Clock = std::chrono::steady_clock;

RtspCamera& Server() { return RtspCamera::Shared(); }

#define SERVER_OR_FAIL() \
    ASSERT_TRUE(Server().Started()) << "the RTSP server did not start: scripts/setup.sh " \
                                       "installs GStreamer's RTSP server and python3-gi"

AvpStreamInfo InfoOf(void* reader) {
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    EXPECT_EQ(avpGetStreamInfo(reader, &info), FB_READER_OK);
    return info;
}

// Reads `count` packets and decodes them; returns the frames decoded.
int DecodePackets(void* reader, int count) {
    // The decoder gets the extradata before any packet and is drained after each one. There is no
    // final drain, so frames it still holds are not counted, and callers compare against a bound
    // below the packet count.
    const AvpStreamInfo info = InfoOf(reader);
    const uint8_t* extradata;
    int32_t extradataSize;
    EXPECT_EQ(avpGetExtradata(reader, &extradata, &extradataSize), FB_READER_OK);
    void* decoder = nullptr;
    EXPECT_EQ(CreateEX(&decoder, info.codecCode), FB_DECODE_OK);
    EXPECT_EQ(SetExtradataBuffer(&decoder, extradata, extradataSize), FB_DECODE_OK);
    int frames = 0;
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    for (int i = 0; i < count && avpReadNextVideoPacket(reader, &packet) == 0; ++i) {
        SendPacketWithTime(&decoder, packet.data, packet.size, packet.pts, packet.dts,
                           packet.duration, packet.flags);
        while (ReceiveFrame(&decoder) == 0) ++frames;
    }
    EXPECT_EQ(GetOriginalWidth(&decoder), 320);
    FreeDecoder(&decoder);
    return frames;
}

TEST(Rtsp, TheTransportOptionReachesFfmpeg) {
    SERVER_OR_FAIL();
    ReaderHandle reader;
    ASSERT_EQ(avpOpenWithOptions(Server().Url("/tcp").c_str(), "rtsp_transport=tcp", 10000,
                                 &reader.value),
              FB_READER_OK);
    EXPECT_EQ(InfoOf(reader.value).codecCode, FB_CODEC_H264);
    EXPECT_EQ(InfoOf(reader.value).isSeekable, 0);
    EXPECT_GT(DecodePackets(reader.value, 40), 20);
    // The mount offers TCP only: a host that insists on UDP is refused.
    void* udp = nullptr;
    EXPECT_NE(avpOpenWithOptions(Server().Url("/tcp").c_str(), "rtsp_transport=udp", 10000, &udp),
              FB_READER_OK);
    EXPECT_EQ(udp, nullptr);
}

TEST(Rtsp, MotionJpegOverUdp) {
    SERVER_OR_FAIL();
    ReaderHandle reader;
    ASSERT_EQ(avpOpenWithOptions(Server().Url("/mjpeg").c_str(), "", 10000, &reader.value),
              FB_READER_OK);
    EXPECT_EQ(InfoOf(reader.value).codecCode, FB_CODEC_MJPEG);
    EXPECT_GT(DecodePackets(reader.value, 20), 10);
}

TEST(Rtsp, PacketsCarryTheSendersWallClockTime) {
    SERVER_OR_FAIL();
    ReaderHandle reader;
    ASSERT_EQ(avpOpenWithOptions(Server().Url("/h264").c_str(), "rtsp_transport=tcp", 10000,
                                 &reader.value),
              FB_READER_OK);
    // The first sender report comes within a few seconds.
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    // Waiting is measured on the steady clock, which clock adjustments cannot move; the system
    // clock serves only for the comparison with the sender's time.
    const auto start = Clock::now();
    int64_t wallClockUs = FB_NO_TIME;
    while (Clock::now() - start < std::chrono::seconds(15) &&
           avpReadNextVideoPacket(reader.value, &packet) == 0) {
        if (packet.wallClockUs != FB_NO_TIME) {
            wallClockUs = packet.wallClockUs;
            break;
        }
    }
    ASSERT_NE(wallClockUs, FB_NO_TIME) << "no sender report in 15 s";
    // The packets probing buffered were captured up to a second or so
    // before they are read: read on to the live edge first.
    const auto liveEdge = Clock::now() + std::chrono::milliseconds(1500);
    // Each packet overwrites the value, even with FB_NO_TIME, so the check below also fails if the
    // last packet read has lost its time.
    while (Clock::now() < liveEdge && avpReadNextVideoPacket(reader.value, &packet) == 0)
        wallClockUs = packet.wallClockUs;
    ASSERT_NE(wallClockUs, FB_NO_TIME);
    const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // A packet stamped 300 ms ago differs by 300000 and passes; one stamped 1.2 s ago differs by
    // 1200000 and fails. The absolute value also catches stamps in the future.
    EXPECT_LT(std::llabs(nowUs - wallClockUs), 1000000) << "server and test share one clock";
}

// ---- An RTP stream announced by an SDP file ----

// The ffmpeg program sends H.264 over RTP to a loopback UDP port while this
// lives, having written the SDP file that describes it.
class RtpSender {
public:
    RtpSender() {
        const int port = 20000 + 2 * (getpid() % 10000);
        sdp_ = "/tmp/framebridge_rtp_" + std::to_string(getpid()) + ".sdp";
        std::remove(sdp_.c_str());
        pid_ = fork();
        if (pid_ == 0) {
            const std::string target = "rtp://127.0.0.1:" + std::to_string(port);
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                   "testsrc2=size=320x240:rate=25", "-t", "60", "-c:v", "libx264", "-tune",
                   "zerolatency", "-g", "25", "-f", "rtp", target.c_str(), "-sdp_file",
                   sdp_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !std::ifstream(sdp_).good(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~RtpSender() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(sdp_.c_str());
    }
    RtpSender(const RtpSender&) = delete;
    RtpSender& operator=(const RtpSender&) = delete;
    const std::string& Sdp() const { return sdp_; }

private:
    pid_t pid_ = -1;
    std::string sdp_;
};

// The SDP file can seek, the RTP it announces cannot: the handle treats the
// stream as live, so an approximate-mode open neither seeks back nor waits
// for its deadline, and frames come in order.
TEST(Sdp, TheAnnouncedStreamIsLive) {
    RtpSender sender;
    ASSERT_TRUE(std::ifstream(sender.Sdp()).good()) << "the ffmpeg program wrote no SDP file";
    VideoHandle video;
    const auto start = Clock::now();
    ASSERT_EQ(fbVideoOpen(sender.Sdp().c_str(),
                          "protocol_whitelist=file,udp,rtp;seek_mode=approximate;timeout_ms=20000",
                          &video.value),
              FB_VIDEO_OK);
    // Generous: a keyframe a second; the open used to take its deadline.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
    EXPECT_EQ(info.isSeekable, 0);
    std::vector<uint8_t> picture(static_cast<size_t>(fbVideoBufferSize(video.value)));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(fbVideoNextFrame(video.value, picture.data(),
                                   static_cast<int64_t>(picture.size()), nullptr),
                  FB_VIDEO_OK);
    EXPECT_EQ(fbVideoFrameAtIndex(video.value, 0, picture.data(),
                                  static_cast<int64_t>(picture.size()), nullptr),
              FB_VIDEO_NOT_SEEKABLE);
}

// ---- Stamped multi-slice cameras (/slices, /slices720, /hevc) ----
//
// The server draws the sender's wall clock as a barcode on every other row
// band of 16 pixels (tests/live/stamp_code.py), so every slice of a picture
// carries a copy: a picture made of slices of different pictures, or with a
// slice concealed, shows copies that disagree.

constexpr int kStampBits = 40;
constexpr int kStampBand = 16;

// The stamp in row band `band` of a GRAY8 picture.
uint64_t StampAt(const std::vector<uint8_t>& gray, int width, int band) {
    const int block = width / kStampBits;
    const int y = band * kStampBand + kStampBand / 2;
    uint64_t value = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const int x = bit * block + block / 2;
        value = (value << 1) | (gray[static_cast<size_t>(y) * width + x] > 125 ? 1 : 0);
    }
    return value;
}

// Every complete stamp band of the picture holds the same stamp.
bool WholePicture(const std::vector<uint8_t>& gray, int width, int height, uint64_t* stamp) {
    *stamp = StampAt(gray, width, 0);
    for (int band = 2; (band + 1) * kStampBand <= height; band += 2)
        if (StampAt(gray, width, band) != *stamp) return false;
    return true;
}

struct SlicedCase {
    const char* mount;
    const char* options;
};

// What a run of pictures from a sliced camera gave.
struct SlicedRun {
    int pictures = 0;
    int whole = 0;
    int corrupt = 0;
    int outOfOrder = 0;  // a stamp not later than the one before
};

SlicedRun ReadStamped(const SlicedCase& sliced, int count) {
    SlicedRun run;
    VideoHandle video;
    const std::string options =
        std::string("timeout_ms=10000;start_at_keyframe=1;") + sliced.options;
    EXPECT_EQ(fbVideoOpen(Server().Url(sliced.mount).c_str(), options.c_str(), &video.value),
              FB_VIDEO_OK);
    if (!video.value) return run;
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    EXPECT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
    EXPECT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_GRAY8, info.width, info.height, 0),
              FB_VIDEO_OK);
    std::vector<uint8_t> gray(static_cast<size_t>(fbVideoBufferSize(video.value)));
    uint64_t previous = 0;
    for (int i = 0; i < count; ++i) {
        FbFrameInfo frame{};
        frame.structSize = sizeof frame;
        const int32_t result =
            fbVideoNextFrame(video.value, gray.data(), static_cast<int64_t>(gray.size()), &frame);
        if (result != FB_VIDEO_OK) {
            ADD_FAILURE() << "fbVideoNextFrame answered " << result << " at picture " << i;
            break;
        }
        ++run.pictures;
        uint64_t stamp = 0;
        if (WholePicture(gray, info.width, info.height, &stamp)) ++run.whole;
        if (frame.isCorrupt) ++run.corrupt;
        if (i > 0 && stamp <= previous) ++run.outOfOrder;
        previous = stamp;
    }
    return run;
}

class SlicedCamera : public ::testing::TestWithParam<SlicedCase> {};

// Two seconds of pictures, each whole and in capture order, none flagged.
TEST_P(SlicedCamera, EveryPictureIsWhole) {
    SERVER_OR_FAIL();
    const SlicedRun run = ReadStamped(GetParam(), 50);
    EXPECT_EQ(run.pictures, 50);
    EXPECT_EQ(run.whole, run.pictures);
    EXPECT_EQ(run.corrupt, 0);
    EXPECT_EQ(run.outOfOrder, 0);
}

// A video handle reads an RTP H.264 camera unparsed (low_latency=1) by
// default, the demuxer's parser joining pictures with low_latency=0; a
// host's fflags=+noparse hands out every piece as a packet of its own for
// any codec.
INSTANTIATE_TEST_SUITE_P(
    Rtsp, SlicedCamera,
    ::testing::Values(SlicedCase{"/slices", "rtsp_transport=tcp;threads=1"},
                      SlicedCase{"/slices", "rtsp_transport=tcp;threads=0"},
                      SlicedCase{"/slices", "rtsp_transport=tcp;threads=1;low_latency=0"},
                      SlicedCase{"/slices", "rtsp_transport=tcp;threads=0;low_latency=0"},
                      SlicedCase{"/slices", "rtsp_transport=udp;threads=1"},
                      SlicedCase{"/slices720", "rtsp_transport=tcp;threads=1"},
                      SlicedCase{"/slices", "rtsp_transport=tcp;threads=1;fflags=+noparse"},
                      SlicedCase{"/slices", "rtsp_transport=tcp;threads=0;fflags=+noparse"},
                      SlicedCase{"/slices", "rtsp_transport=udp;threads=1;fflags=+noparse"},
                      SlicedCase{"/hevc", "rtsp_transport=tcp;threads=1"},
                      SlicedCase{"/hevc", "rtsp_transport=tcp;threads=0;fflags=+noparse"}));

}  // namespace
