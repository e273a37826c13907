// The reader's opens and seeks where the source or the host works against
// them: option strings FFmpeg applies part-way, paths that name no file or a
// pipe, a slow server under one deadline, a session that sends no video, and
// rewinds to positions before the first keyframe. Servers run on 127.0.0.1
// only, started by each test, bounded in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "framebridge.h"
#include "loopback.h"
#include "media_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sleeps up to `ms`, returning early (false) once `stop` is set.
bool Pause(const std::atomic<bool>& stop, int ms) {
    for (int waited = 0; waited < ms && !stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop;
}

int32_t ReaderOpenAndClose(const std::string& source, const char* options, int32_t timeoutMs) {
    void* handle = nullptr;
    const int32_t result = avpOpenWithOptions(source.c_str(), options, timeoutMs, &handle);
    if (handle) avpClose(handle);
    EXPECT_EQ(result == FB_READER_OK, handle != nullptr);
    return result;
}

int32_t VideoOpenAndClose(const std::string& source, const char* options) {
    void* video = nullptr;
    const int32_t result = fbVideoOpen(source.c_str(), options, &video);
    if (video) fbVideoClose(video);
    EXPECT_EQ(result == FB_VIDEO_OK, video != nullptr);
    return result;
}

// ---------------------------------------------------------------------------
// Option strings: an fflags value FFmpeg writes into the context before a
// later option fails must not make FFmpeg close the memory reader's I/O.

struct OptionCase {
    const char* name;
    const char* options;
    int32_t reader;
    int32_t video;
};

const OptionCase kOptionCases[] = {
    {"NobufferThenRefusedProbesize", "fflags=nobuffer;probesize=1", FB_READER_CANNOT_OPEN,
     FB_VIDEO_CANNOT_OPEN},
    {"FlagsWithBadSecondToken", "fflags=0+x", FB_READER_CANNOT_OPEN, FB_VIDEO_CANNOT_OPEN},
    {"NumericFlagsThenRefusedValue", "fflags=0;analyzeduration=-5", FB_READER_CANNOT_OPEN,
     FB_VIDEO_CANNOT_OPEN},
    {"RefusedValueThenFlags", "probesize=1;fflags=nobuffer", FB_READER_CANNOT_OPEN,
     FB_VIDEO_CANNOT_OPEN},
    {"NobufferThenUnknownKey", "fflags=nobuffer;no_such_key=1", FB_READER_UNKNOWN_OPTION,
     FB_VIDEO_UNKNOWN_OPTION},
    {"Nobuffer", "fflags=nobuffer", FB_READER_OK, FB_VIDEO_OK},
    {"PlusNobuffer", "fflags=+nobuffer", FB_READER_OK, FB_VIDEO_OK},
    {"NobufferAndGenpts", "fflags=nobuffer+genpts;probesize=5000000", FB_READER_OK, FB_VIDEO_OK},
    // "max" sets the caller-owns-the-I/O mark too: FFmpeg would leave the
    // I/O it opens for a path behind at close.
    {"EveryFlag", "fflags=max", FB_READER_OK, FB_VIDEO_OK},
    {"EveryFlagWithLimits", "fflags=max;max_pixels=100000000", FB_READER_OK, FB_VIDEO_OK},
    // The limits' scout opens the source first, with the same options.
    {"NumericFlagsLimitsThenRefusedValue", "fflags=0;max_pixels=100000000;analyzeduration=-5",
     FB_READER_CANNOT_OPEN, FB_VIDEO_CANNOT_OPEN},
};

class OptionStrings : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionStrings, OpenAnswersTheirCodeFromPathAndMemory) {
    const OptionCase& option = GetParam();
    for (const char* fixture : {"h264_bframes.mkv", "h264_bframes.ts", "h264_bframes.mp4"}) {
        SCOPED_TRACE(fixture);
        const std::string path = FixturePath(fixture);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        void* handle = nullptr;

        EXPECT_EQ(ReaderOpenAndClose(path, option.options, 5000), option.reader) << "path";
        EXPECT_EQ(avpOpenMemoryWithOptions(bytes.data(), static_cast<int32_t>(bytes.size()),
                                           option.options, &handle),
                  option.reader)
            << "memory";
        if (handle) avpClose(handle);
        handle = nullptr;

        EXPECT_EQ(VideoOpenAndClose(path, option.options), option.video) << "video path";
        EXPECT_EQ(fbVideoOpenMemory(bytes.data(), static_cast<int64_t>(bytes.size()),
                                    option.options, &handle),
                  option.video)
            << "video memory";
        if (handle) fbVideoClose(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OptionStrings, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& info) {
                             return std::string(info.param.name);
                         });

// Without buffering FFmpeg drops what its probe reads; a file must still
// give every packet from the first.
// avioflags go into the flags FFmpeg opens the source with: a write bit
// would open (and truncate) the host's file, a nonblock bit would make the
// probe spin without ever reaching the deadline. The source stays read-only
// and the open bounded whatever the value.
TEST(OptionStrings, AvioFlagsNeitherWriteTheSourceNorSpin) {
    const std::vector<uint8_t> original = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    const std::string copy =
        testing::TempDir() + "fb_avioflags_" + std::to_string(getpid()) + ".mp4";
    for (const char* flags : {"avioflags=3", "avioflags=31", "avioflags=8", "avioflags=direct"}) {
        SCOPED_TRACE(flags);
        FILE* out = std::fopen(copy.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(original.data(), 1, original.size(), out);
        std::fclose(out);
        EXPECT_EQ(ReaderOpenAndClose(copy, flags, 3000), FB_READER_OK);
        EXPECT_EQ(VideoOpenAndClose(copy, (std::string(flags) + ";timeout_ms=3000").c_str()),
                  FB_VIDEO_OK);
        EXPECT_EQ(ReadFileBytes(copy), original) << "the source was written";
    }
    std::remove(copy.c_str());
    // A file that does not exist is not made.
    EXPECT_EQ(ReaderOpenAndClose(copy, "avioflags=3", 3000), FB_READER_NOT_FOUND);
    EXPECT_NE(access(copy.c_str(), F_OK), 0);
}

TEST(OptionStrings, NobufferOnAFileLosesNoPacket) {
    for (const char* fixture : {"h264_bframes.mkv", "h264_bframes.ts"}) {
        SCOPED_TRACE(fixture);
        const MediaFile expected = ReadMediaFile(FixturePath(fixture));
        ASSERT_FALSE(expected.packets.empty());
        void* handle = nullptr;
        ASSERT_EQ(
            avpOpenWithOptions(FixturePath(fixture).c_str(), "fflags=nobuffer", 5000, &handle),
            FB_READER_OK);
        size_t count = 0;
        const uint8_t* data = nullptr;
        int32_t size = 0;
        double timeMs = 0;
        while (avpReadNextVideoFrame(handle, &data, &size, &timeMs) == FB_READER_OK) {
            if (count < expected.packets.size()) {
                const std::vector<uint8_t>& bytes = expected.packets[count].bytes;
                EXPECT_TRUE(static_cast<size_t>(size) == bytes.size() &&
                            std::memcmp(data, bytes.data(), bytes.size()) == 0)
                    << "packet " << count;
            }
            ++count;
        }
        EXPECT_EQ(count, expected.packets.size());
        avpClose(handle);
    }
}

// ---------------------------------------------------------------------------
// A path that names nothing to read.

TEST(NotAFile, DirectoryIsToldApartByTheOptionsOpens) {
    std::string directory = testing::TempDir();
    while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\'))
        directory.pop_back();
    EXPECT_EQ(ReaderOpenAndClose(directory, nullptr, 5000), FB_READER_NOT_A_FILE);
    EXPECT_EQ(ReaderOpenAndClose("file:" + directory, "", 5000), FB_READER_NOT_A_FILE);
    EXPECT_EQ(VideoOpenAndClose(directory, nullptr), FB_VIDEO_NOT_A_FILE);

    // The older opens keep their one failure code.
    void* handle = nullptr;
    EXPECT_EQ(avpOpen(directory.c_str(), &handle), FB_READER_CANNOT_OPEN);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(avpOpenWithTimeout(directory.c_str(), 5000, &handle), FB_READER_CANNOT_OPEN);
    EXPECT_EQ(handle, nullptr);

    // A missing path is still "not found", and a file still opens.
    EXPECT_EQ(ReaderOpenAndClose(directory + "/no_such_file.mkv", nullptr, 5000),
              FB_READER_NOT_FOUND);
    EXPECT_EQ(ReaderOpenAndClose(FixturePath("h264_bframes.mkv"), nullptr, 5000), FB_READER_OK);
}

// ---------------------------------------------------------------------------
// Rewinds before the first keyframe land on it.

struct FirstKeyframe {
    double dtsMs;
    std::vector<uint8_t> bytes;
};

FirstKeyframe FirstKeyframeOf(const std::string& fixture) {
    const MediaFile file = ReadMediaFile(FixturePath(fixture));
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    void* handle = nullptr;
    EXPECT_EQ(avpOpen(FixturePath(fixture).c_str(), &handle), FB_READER_OK);
    EXPECT_EQ(avpGetStreamInfo(handle, &info), FB_READER_OK);
    avpClose(handle);
    for (const MediaPacket& packet : file.packets)
        if (packet.keyframe)
            return FirstKeyframe{
                static_cast<double>(packet.dts) * info.timeBaseNum / info.timeBaseDen * 1000.0,
                packet.bytes};
    ADD_FAILURE() << "no keyframe in " << fixture;
    return FirstKeyframe{};
}

TEST(LateStart, PositionsBeforeTheFirstKeyframeLandOnIt) {
    for (const char* fixture : {"h264_keyint5.ts", "h264_late_keyframe.ts", "h264_bframes.ts"}) {
        SCOPED_TRACE(fixture);
        const FirstKeyframe first = FirstKeyframeOf(fixture);
        ASSERT_GT(first.dtsMs, 1000.0);
        const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath(fixture));
        for (const bool fromMemory : {false, true}) {
            void* handle = nullptr;
            ASSERT_EQ(fromMemory
                          ? avpOpenMemory(bytes.data(), static_cast<int32_t>(bytes.size()), &handle)
                          : avpOpen(FixturePath(fixture).c_str(), &handle),
                      FB_READER_OK);
            // A read first, so the rewinds start from inside the stream.
            const uint8_t* data = nullptr;
            int32_t size = 0;
            double timeMs = 0;
            for (int i = 0; i < 20; ++i)
                ASSERT_EQ(avpReadNextVideoFrame(handle, &data, &size, &timeMs), FB_READER_OK);
            for (const double position : {0.0, 500.0, first.dtsMs - 1, first.dtsMs}) {
                SCOPED_TRACE(testing::Message() << (fromMemory ? "memory " : "path ") << position);
                ASSERT_EQ(avpSeekNearestKeyframe(handle, position), FB_READER_OK);
                ASSERT_EQ(avpReadNextVideoFrame(handle, &data, &size, &timeMs), FB_READER_OK);
                EXPECT_DOUBLE_EQ(timeMs, first.dtsMs);
                EXPECT_EQ(avpIsKeyframe(handle), 1);
                EXPECT_TRUE(static_cast<size_t>(size) == first.bytes.size() &&
                            std::memcmp(data, first.bytes.data(), first.bytes.size()) == 0);
                // And reading goes on after it.
                EXPECT_EQ(avpReadNextVideoFrame(handle, &data, &size, &timeMs), FB_READER_OK);
                EXPECT_GT(timeMs, first.dtsMs);
            }
            avpClose(handle);
        }
    }
}

// ---------------------------------------------------------------------------
// A server that answers Range requests and trickles its bytes: the video
// family's exact open (open, scan, first frames) ends by one deadline.

class RangeServer {
public:
    // Sends `head` bytes of each answer at once, then `chunk` bytes every
    // `intervalMs`.
    RangeServer(std::vector<uint8_t> body, size_t head, size_t chunk, int intervalMs)
        : body_(std::move(body)), head_(head), chunk_(chunk), intervalMs_(intervalMs) {
        listener_ = Loopback::Listen(&port_);
        if (listener_ == Loopback::kNoSocket) return;
        acceptor_ = std::thread([this] {
            for (int served = 0; served < kMaxConnections && !stop_; ++served) {
                const Loopback::Socket connection = Loopback::AcceptUnless(listener_, stop_);
                if (connection == Loopback::kNoSocket) return;
                connections_.emplace_back([this, connection] {
                    Serve(connection);
                    Loopback::Close(connection);
                });
            }
        });
    }
    ~RangeServer() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (std::thread& connection : connections_) connection.join();
        if (listener_ != Loopback::kNoSocket) Loopback::Close(listener_);
    }
    bool Listening() const { return listener_ != Loopback::kNoSocket; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/clip.mkv"; }

private:
    static constexpr int kMaxConnections = 64;

    void Serve(Loopback::Socket connection) {
        const std::string request = Loopback::ReceiveRequest(connection);
        size_t from = 0;
        const size_t range = request.find("Range: bytes=");
        if (range != std::string::npos)
            from = std::strtoull(request.c_str() + range + 13, nullptr, 10);
        if (from > body_.size()) from = body_.size();
        std::string header = range != std::string::npos ? "HTTP/1.1 206 Partial Content\r\n"
                                                        : "HTTP/1.1 200 OK\r\n";
        header += "Content-Type: video/x-matroska\r\nAccept-Ranges: bytes\r\n";
        header += "Content-Length: " + std::to_string(body_.size() - from) + "\r\n";
        if (range != std::string::npos)
            header += "Content-Range: bytes " + std::to_string(from) + "-" +
                      std::to_string(body_.size() - 1) + "/" + std::to_string(body_.size()) +
                      "\r\n";
        header += "Connection: close\r\n\r\n";
        if (!Loopback::SendAll(connection, header.data(), header.size())) return;
        size_t at = from;
        const size_t head = std::min(head_, body_.size() - at);
        if (!Loopback::SendAll(connection, body_.data() + at, head)) return;
        at += head;
        while (at < body_.size() && Pause(stop_, intervalMs_)) {
            const size_t count = std::min(chunk_, body_.size() - at);
            if (!Loopback::SendAll(connection, body_.data() + at, count)) return;
            at += count;
        }
    }

    std::vector<uint8_t> body_;
    size_t head_, chunk_;
    int intervalMs_;
    Loopback::Socket listener_ = Loopback::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

TEST(SlowServer, ExactOpenEndsByItsDeadlineAsAWhole) {
    // The header and the first pictures come at once, so the reader's own
    // open succeeds in time; the rest at 2 KB/s in small steps, so that no
    // single read waits long, about 10 s for the scan.
    RangeServer server(ReadFileBytes(FixturePath("h264_bframes.mkv")), 8192, 40, 20);
    ASSERT_TRUE(server.Listening());
    const auto start = Clock::now();
    EXPECT_EQ(VideoOpenAndClose(server.Url(), "timeout_ms=1500;probesize=8192"), FB_VIDEO_DEADLINE);
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 1.2);
    EXPECT_LT(seconds, 6.0);
}

// ---------------------------------------------------------------------------
// RTSP: a camera that sets up its session and sends nothing is told apart
// from a server that never answers.

// One RTSP request read from `connection` up to its blank line; empty once
// `stop` is set or the peer has gone.
std::string ReceiveRtspRequest(Loopback::Socket connection, const std::atomic<bool>& stop) {
    std::string seen;
    while (!stop && seen.find("\r\n\r\n") == std::string::npos) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(connection, &readable);
        timeval wait{0, 10 * 1000};
        const int ready =
            select(static_cast<int>(connection) + 1, &readable, nullptr, nullptr, &wait);
        if (ready < 0) return std::string();
        if (ready == 0) continue;
        char buffer[2048];
        const long got = Loopback::Receive(connection, buffer, sizeof buffer);
        if (got <= 0) return std::string();
        seen.append(buffer, static_cast<size_t>(got));
    }
    return stop ? std::string() : seen;
}

std::string HeaderValue(const std::string& request, const std::string& name) {
    const size_t at = request.find(name + ": ");
    if (at == std::string::npos) return std::string();
    const size_t start = at + name.size() + 2;
    return request.substr(start, request.find("\r\n", start) - start);
}

// Answers OPTIONS, DESCRIBE (one H.264 video stream), SETUP (interleaved on
// the connection) and PLAY, then sends no media at all.
// With `parameterSets` the SDP carries the stream's SPS and PPS, as many
// cameras' do.
void ServeMuteCamera(Loopback::Socket connection, const std::atomic<bool>& stop, int port,
                     bool parameterSets) {
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/mute/";
    std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=mute\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
    if (parameterSets)
        sdp +=
            "a=fmtp:96 packetization-mode=1;profile-level-id=64000b;"
            "sprop-parameter-sets=Z2QAC6zZQsTsBEAAAAMAQAAADIPFCmWA,aO+GcsA=\r\n";
    for (;;) {
        const std::string request = ReceiveRtspRequest(connection, stop);
        if (request.empty()) return;
        std::string answer = "RTSP/1.0 200 OK\r\nCSeq: " + HeaderValue(request, "CSeq") + "\r\n";
        if (request.compare(0, 8, "OPTIONS ") == 0) {
            answer += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
        } else if (request.compare(0, 9, "DESCRIBE ") == 0) {
            answer += "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n";
            answer += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        } else if (request.compare(0, 6, "SETUP ") == 0) {
            answer += "Session: 4711;timeout=60\r\n";
            answer += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
        } else if (request.compare(0, 5, "PLAY ") == 0) {
            answer += "Session: 4711\r\nRange: npt=0.000-\r\n\r\n";
        } else {
            answer += "Session: 4711\r\n\r\n";
        }
        if (!Loopback::SendAll(connection, answer.data(), answer.size())) return;
    }
}

class MuteCamera : public testing::TestWithParam<bool> {};

TEST_P(MuteCamera, SessionWithoutVideoIsToldApartFromASilentServer) {
    int port = 0;
    const bool parameterSets = GetParam();
    Loopback::Server mute(
        [&port, parameterSets](Loopback::Socket connection, const std::atomic<bool>& stop) {
            ServeMuteCamera(connection, stop, port, parameterSets);
        },
        4);
    ASSERT_TRUE(mute.Listening());
    port = mute.Port();
    const std::string muteUrl = "rtsp://127.0.0.1:" + std::to_string(port) + "/mute";

    Loopback::Server silent(
        [](Loopback::Socket, const std::atomic<bool>& stop) {
            while (Pause(stop, 100)) {
            }
        },
        4);
    ASSERT_TRUE(silent.Listening());
    const std::string silentUrl = "rtsp://127.0.0.1:" + std::to_string(silent.Port()) + "/silent";

    auto start = Clock::now();
    EXPECT_EQ(ReaderOpenAndClose(muteUrl, "rtsp_transport=tcp", 1500), FB_READER_NO_VIDEO_DATA);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(VideoOpenAndClose(muteUrl, "rtsp_transport=tcp;timeout_ms=1500"),
              FB_VIDEO_NO_VIDEO_DATA);

    start = Clock::now();
    EXPECT_EQ(ReaderOpenAndClose(silentUrl, "rtsp_transport=tcp", 1500), FB_READER_DEADLINE);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(VideoOpenAndClose(silentUrl, "rtsp_transport=tcp;timeout_ms=1500"),
              FB_VIDEO_DEADLINE);
}

INSTANTIATE_TEST_SUITE_P(Sdp, MuteCamera, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithParameterSets" : "Bare");
                         });

// ---------------------------------------------------------------------------
// Pipes: opened without blocking, bounded by the deadline, and never in the
// way of other opens. Linux only (mkfifo).

#if !defined(_WIN32)

class Fifo {
public:
    Fifo(const std::string& name) : path_(testing::TempDir() + name + std::to_string(getpid())) {
        unlink(path_.c_str());
        made_ = mkfifo(path_.c_str(), 0600) == 0;
    }
    ~Fifo() { unlink(path_.c_str()); }
    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }

    // Opens the writing end once a reader has opened the FIFO; -1 once
    // `stop` is set first.
    int OpenWriter(const std::atomic<bool>& stop) const {
        while (!stop) {
            const int descriptor = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (descriptor >= 0) {
                fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
                return descriptor;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    std::string path_;
    bool made_ = false;
};

// Runs `open` on its own thread; if it has not returned after `rescueMs`,
// connects and hangs up a writer so that a blocked open ends and the test
// fails instead of hanging. The seconds the open took.
double TimedOpen(const Fifo& fifo, const std::function<void()>& open, int rescueMs = 6000) {
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread opener([&] {
        open();
        done = true;
    });
    while (!done && SecondsSince(start) * 1000 < rescueMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        ADD_FAILURE() << "the open of the FIFO blocked";
        std::atomic<bool> never{false};
        const int descriptor = fifo.OpenWriter(never);
        if (descriptor >= 0) close(descriptor);
    }
    opener.join();
    return SecondsSince(start);
}

// The bounds below leave a loaded machine (sanitizers, two cores, the suite
// in parallel) room, and stay far below what a blocked open takes: the
// rescue after 6 s, a writer's 20 s stall.
TEST(Fifo, WithoutWriterEndsByTheDeadline) {
    Fifo fifo("fb_fifo_no_writer");
    ASSERT_TRUE(fifo.Made());
    int32_t result = 0;
    double seconds = TimedOpen(fifo, [&] { result = ReaderOpenAndClose(fifo.Path(), "", 1000); });
    EXPECT_EQ(result, FB_READER_DEADLINE);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 5.0);

    seconds = TimedOpen(fifo, [&] { result = VideoOpenAndClose(fifo.Path(), "timeout_ms=1000"); });
    EXPECT_EQ(result, FB_VIDEO_DEADLINE);
    EXPECT_LT(seconds, 5.0);

    // A host whose protocol list leaves out local files is refused at once.
    seconds = TimedOpen(fifo, [&] {
        result = ReaderOpenAndClose(fifo.Path(), "protocol_whitelist=http,tcp", 1000);
    });
    EXPECT_EQ(result, FB_READER_CANNOT_OPEN);
    EXPECT_LT(seconds, 3.0);
}

TEST(Fifo, StalledWriterEndsByTheDeadlineAndHoldsUpNoOtherOpen) {
    Fifo fifo("fb_fifo_stalled");
    ASSERT_TRUE(fifo.Made());
    const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_bframes.ts"));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int descriptor = fifo.OpenWriter(stop);
        if (descriptor < 0) return;
        // 3 KB, then a stall of 20 s (cut short when the test ends).
        if (write(descriptor, stream.data(), 3000) == 3000) Pause(stop, 20000);
        close(descriptor);
    });

    int32_t fifoResult = 0;
    int32_t readerResult = -100;
    double otherSeconds = -1;
    int32_t otherResult = -100;
    std::thread other([&] {
        // Once the FIFO's open is waiting on its source.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto start = Clock::now();
        otherResult = ReaderOpenAndClose(FixturePath("h264_bframes.mkv"), "", 5000);
        otherSeconds = SecondsSince(start);
    });
    const double seconds =
        TimedOpen(fifo, [&] { fifoResult = VideoOpenAndClose(fifo.Path(), "timeout_ms=1000"); });
    other.join();
    // The reader's open may succeed on what the probe saw, but returns by
    // its deadline too.
    const double readerSeconds =
        TimedOpen(fifo, [&] { readerResult = ReaderOpenAndClose(fifo.Path(), "", 1000); });
    stop = true;
    writer.join();

    EXPECT_EQ(fifoResult, FB_VIDEO_DEADLINE);
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(readerResult == FB_READER_OK || readerResult == FB_READER_DEADLINE) << readerResult;
    EXPECT_LT(readerSeconds, 5.0);
    EXPECT_EQ(otherResult, FB_READER_OK);
    EXPECT_LT(otherSeconds, 3.0);
}

TEST(Fifo, WholeStreamThroughAPipeStillOpensAndReads) {
    Fifo fifo("fb_fifo_whole");
    ASSERT_TRUE(fifo.Made());
    const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_bframes.ts"));
    const size_t expected = ReadMediaFile(FixturePath("h264_bframes.ts")).packets.size();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int descriptor = fifo.OpenWriter(stop);
        if (descriptor < 0) return;
        size_t at = 0;
        while (at < stream.size()) {
            const ssize_t wrote = write(descriptor, stream.data() + at, stream.size() - at);
            if (wrote <= 0) break;
            at += static_cast<size_t>(wrote);
        }
        close(descriptor);
    });
    size_t packets = 0;
    TimedOpen(fifo, [&] {
        void* handle = nullptr;
        ASSERT_EQ(avpOpenWithOptions(fifo.Path().c_str(), "", 5000, &handle), FB_READER_OK);
        AvpPacket packet{};
        packet.structSize = sizeof packet;
        while (avpReadNextVideoPacket(handle, &packet) == FB_READER_OK) ++packets;
        avpClose(handle);
    });
    stop = true;
    writer.join();
    EXPECT_EQ(packets, expected);
}

#endif  // !_WIN32

}  // namespace
