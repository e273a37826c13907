// Live cameras: GStreamer's RTSP server on loopback (tests/live/rtsp_server.py),
// started by the test, read through the options open.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framebridge.h"
#include "reader_handle.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server runs while this lives; closing its standard input ends it.
class RtspServer {
public:
    // The child gets one pipe as standard input and another as standard output, on which it is
    // expected to print its port as a decimal number. Reading that number blocks until the server
    // prints it or its output closes, so no test connects before the port is known. On a failure
    // port_ stays 0, which Started() reports.
    RtspServer() {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execl("/usr/bin/python3", "python3", FRAMEBRIDGE_RTSP_SERVER, static_cast<char*>(nullptr));
            // _exit skips the exit handlers and buffer flushing inherited from the test process.
            // The child's end of the pipe closes with it, so the parent's read ends without a
            // number.
            _exit(127);
        }
        close(toChild[0]);
        // If the parent kept its copy of the write end, a server that died before printing would
        // never give end of file, and the read below would hang.
        close(fromChild[1]);
        stdin_ = toChild[1];
        FILE* out = fdopen(fromChild[0], "r");
        if (out && std::fscanf(out, "%d", &port_) != 1) port_ = 0;
        if (out) std::fclose(out);
    }
    ~RtspServer() {
        if (stdin_ >= 0) close(stdin_);
        // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
        // signal. The wait afterwards reaps the child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    bool Started() const { return port_ > 0; }
    std::string Url(const char* mount) const {
        return "rtsp://127.0.0.1:" + std::to_string(port_) + mount;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// The first call starts the server and later tests share it, until static destruction ends it. A
// failed start is not retried, so each test checks for it.
RtspServer& Server() {
    static RtspServer server;
    return server;
}

// This is a macro because ASSERT_TRUE returns only from the function it is expanded in; inside a
// helper it would not stop the test.
#define SERVER_OR_FAIL()                                                                   \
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
    EXPECT_NE(avpOpenWithOptions(Server().Url("/tcp").c_str(), "rtsp_transport=udp", 10000, &udp), FB_READER_OK);
    // A refused open must leave the caller's handle null, so there is nothing to close here.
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

}  // namespace
