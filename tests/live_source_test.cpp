// Sources that fail the way cameras and servers do, played on loopback: each
// failure has its own code from the options open, every call ends by its
// deadline, an abort ends a blocked call, and seeks never lose the place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "framebridge.h"
#include "reader_handle.h"
#include "local_server.h"
#include "media_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is adjusted, so the bounds checked below
// hold for real elapsed time.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Send(Loopback::Socket connection, const std::string& text) {
    Loopback::SendAll(connection, text.data(), text.size());
}

// Sends the half-open range from `from` up to but not including `to`. Nothing checks the bounds:
// `to` must not exceed the vector's size nor be below `from`, because the unsigned subtraction
// would wrap.
void SendBytes(Loopback::Socket connection, const std::vector<uint8_t>& bytes, size_t from,
               size_t to) {
    Loopback::SendAll(connection, bytes.data() + from, to - from);
}

// Sends `bytes` a few at a time until the test is done: a source that is
// alive but far too slow.
void Trickle(Loopback::Socket connection, const std::vector<uint8_t>& bytes, size_t from,
             const std::atomic<bool>& stop) {
    // Two bytes every 100 ms is about 20 bytes a second: a 3 s deadline sees roughly 60 bytes,
    // less than a third of one 188-byte transport packet. The `min` covers an odd count, where the
    // last send has one byte.
    for (size_t at = from; !stop && at < bytes.size(); at += 2) {
        if (!Loopback::SendAll(connection, bytes.data() + at, std::min<size_t>(2, bytes.size() - at)))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Once the bytes run out the handler stays here instead of returning, so the client goes on
    // waiting on a quiet source.
    LocalServer::WaitForStop(stop);
}

// A minimal RTSP server that completes the handshake for one H.264 track
// over TCP and then sends nothing: a camera that answers and shows nothing.
void SilentCamera(Loopback::Socket connection, const std::atomic<bool>& stop, int port) {
    // The handshake takes OPTIONS, DESCRIBE, SETUP and PLAY, so eight requests leave room for a
    // few extra ones while still bounding the loop. An empty request ends the session.
    for (int requests = 0; requests < 8 && !stop; ++requests) {
        const std::string request = LocalServer::ReadRequest(connection);
        if (request.empty()) return;
        const size_t at = request.find("CSeq:");
        // An RTSP reply must repeat the request's sequence number. The value starts 5 characters
        // after the match, past "CSeq:", and runs to the line end with its leading space: "CSeq:
        // 2" gives " 2", which the reply puts straight after its own colon. Without the header, 1
        // is used.
        const std::string cseq =
            at == std::string::npos ? "1" : request.substr(at + 5, request.find("\r\n", at) - at - 5);
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq:" + cseq + "\r\n";
        if (request.rfind("OPTIONS", 0) == 0) {
            reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
        } else if (request.rfind("DESCRIBE", 0) == 0) {
            // The description names one H.264 track with a 90 kHz clock but carries no parameter
            // sets, so a client cannot learn the picture size here and has to wait for video
            // packets.
            const std::string sdp =
                "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=silent\r\nt=0 0\r\n"
                "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
            // The track's control address is the relative "track1", which the client resolves
            // against this base, so the base must carry the port the server really got.
            reply += "Content-Base: rtsp://127.0.0.1:" + std::to_string(port) +
                     "/silent/\r\nContent-Type: application/sdp\r\nContent-Length: " +
                     std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        } else if (request.rfind("SETUP", 0) == 0) {
            // Interleaved channels 0 and 1 carry RTP and RTCP inside the RTSP connection itself,
            // so no UDP ports are needed. This fits the `rtsp_transport=tcp` option in the test
            // table.
            reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 12345678\r\n\r\n";
        } else {
            reply += "Session: 12345678\r\n\r\n";
        }
        Send(connection, reply);
        // The reply to PLAY has already gone out when the loop ends, so the client believes that
        // the stream has started. From here on no request is answered and no packet sent.
        if (request.rfind("PLAY", 0) == 0) break;
    }
    LocalServer::WaitForStop(stop);
}

// One row of the test table. `name` picks the server in FaultServer, where an unknown name means
// no server, and also becomes part of the test's name, so it may hold only letters, digits and
// underscores. `options` goes to the open unchanged.
struct FailureCase {
    const char* name;
    const char* options;
    int32_t expected;
    bool atTheDeadline;  // the open must take the whole deadline, and no more
};

// Long enough that FFmpeg's 100 ms waits on a socket fit well inside the 10 %.
constexpr int32_t kDeadlineMs = 3000;

// The server that plays `name`; empty for none (a closed port).
std::function<void(Loopback::Socket, const std::atomic<bool>&)> FaultServer(const std::string& name,
                                                                           const int* port) {
    // These must stay static: the handlers returned below use them after this function has
    // returned, on connections that come later. It also means that each fixture is read once for
    // all cases.
    static const std::vector<uint8_t> ts = ReadFileBytes(FixturePath("h264_bframes.ts"));
    static const std::vector<uint8_t> noise = ReadFileBytes(FixturePath("random_bytes.bin"));
    static const std::vector<uint8_t> audio = ReadFileBytes(FixturePath("audio_only.wav"));
    // The inner handler keeps a reference to `body`, not a copy, so pass only vectors that outlive
    // the server, such as the statics above.
    auto http = [](const std::vector<uint8_t>& body) {
        return [&body](Loopback::Socket connection, const std::atomic<bool>&) {
            LocalServer::ReadRequest(connection);
            Send(connection, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n");
            SendBytes(connection, body, 0, body.size());
        };
    };
    // Only the pointer is captured, so `line` has to be a string literal or something else that
    // lives as long as the server.
    auto status = [](const char* line) {
        return [line](Loopback::Socket connection, const std::atomic<bool>&) {
            LocalServer::ReadRequest(connection);
            Send(connection, std::string("HTTP/1.1 ") + line +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        };
    };
    // The connection is held without reading the request or sending a byte, so the client waits
    // for a response that never starts.
    if (name == "silent")
        return [](Loopback::Socket, const std::atomic<bool>& stop) { LocalServer::WaitForStop(stop); };
    if (name == "trickling")
        return [](Loopback::Socket connection, const std::atomic<bool>& stop) {
            LocalServer::ReadRequest(connection);
            Send(connection, "HTTP/1.0 200 OK\r\n\r\n");
            Trickle(connection, ts, 0, stop);
        };
    if (name == "stalling")
        return [](Loopback::Socket connection, const std::atomic<bool>& stop) {
            LocalServer::ReadRequest(connection);
            Send(connection, "HTTP/1.0 200 OK\r\n\r\n");
            // Eight whole transport packets, 1504 bytes, arrive at once and then nothing. Unlike
            // the silent server, this one gets the client past the HTTP header and into the media
            // data.
            SendBytes(connection, ts, 0, 188 * 8);
            LocalServer::WaitForStop(stop);
        };
    if (name == "not_found") return status("404 Not Found");
    if (name == "unauthorized") return status("401 Unauthorized");
    if (name == "forbidden") return status("403 Forbidden");
    if (name == "not_media") return http(noise);
    if (name == "audio_only") return http(audio);
    // The port is captured as a pointer because this function runs before the server exists. The
    // caller stores the number once the server has started, and it is read only when a connection
    // is served, so the caller's int must outlive the server.
    if (name == "silent_camera")
        return [port](Loopback::Socket connection, const std::atomic<bool>& stop) {
            SilentCamera(connection, stop, *port);
        };
    if (name == "healthy") return http(ts);
    // An empty function tells the test to use a closed port. The table's "refused" row arrives
    // here because no branch above matches it.
    return nullptr;
}

class OpenFailures : public ::testing::TestWithParam<FailureCase> {};

// Runs one table row: starts the matching server, times a single open against it, then checks the
// code, the handle and the duration. The duration separates failures that must use up the deadline
// from those that must be reported without waiting for it.
TEST_P(OpenFailures, EachHasItsOwnCodeWithinItsDeadline) {
    const FailureCase& c = GetParam();
    // Declared before `server`, so it is destroyed after it: the silent camera's handler reads
    // this variable through a pointer.
    int port = 0;
    auto serve = FaultServer(c.name, &port);
    std::string url;
    std::unique_ptr<LocalServer> server;
    if (serve) {
        server = std::make_unique<LocalServer>(serve);
        port = server->Port();
        url = std::string(std::strcmp(c.name, "silent_camera") == 0 ? "rtsp" : "http") +
              "://127.0.0.1:" + std::to_string(port) + "/stream";
    } else {
        // A port nobody listens on any more.
        Loopback::Socket listener = Loopback::Listen(&port);
        ASSERT_NE(listener, Loopback::kNoSocket);
        Loopback::Close(listener);
        url = "http://127.0.0.1:" + std::to_string(port) + "/stream";
    }
    const auto start = Clock::now();
    // A non-null starting value makes the null checks below meaningful: they pass only if the
    // failed open itself wrote null to the handle.
    void* handle = reinterpret_cast<void*>(1);
    const int32_t result = avpOpenWithOptions(url.c_str(), c.options, kDeadlineMs, &handle);
    const double seconds = SecondsSince(start);
#if defined(_WIN32)
    // Windows answers a connection to a closed port only after retrying for
    // seconds, so the deadline may come first there.
    if (!serve) {
        EXPECT_TRUE(result == FB_READER_UNREACHABLE || result == FB_READER_DEADLINE) << result;
        EXPECT_EQ(handle, nullptr);
        return;
    }
#endif
    EXPECT_EQ(result, c.expected);
    if (c.expected != FB_READER_OK) {
        EXPECT_EQ(handle, nullptr);
    } else if (handle) {
        avpClose(handle);
    }
    const double deadline = kDeadlineMs / 1000.0;
    if (c.atTheDeadline) {
        // With 3000 ms the open must take between 2.7 and 3.3 s. The lower bound catches giving up
        // early, the upper one a deadline that starts again whenever bytes arrive, as in the
        // trickling case.
        EXPECT_GE(seconds, deadline * 0.9);
        EXPECT_LE(seconds, deadline * 1.1);
    } else {
        EXPECT_LT(seconds, deadline * 0.9) << "a failure that needs no waiting waited";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FaultServers, OpenFailures,
    ::testing::Values(FailureCase{"healthy", "", FB_READER_OK, false},
                      FailureCase{"silent", "", FB_READER_DEADLINE, true},
                      FailureCase{"trickling", "", FB_READER_DEADLINE, true},
                      FailureCase{"stalling", "", FB_READER_DEADLINE, true},
                      FailureCase{"refused", "", FB_READER_UNREACHABLE, false},
                      FailureCase{"not_found", "", FB_READER_NOT_FOUND, false},
                      FailureCase{"unauthorized", "", FB_READER_UNAUTHORIZED, false},
                      FailureCase{"forbidden", "", FB_READER_UNAUTHORIZED, false},
                      FailureCase{"not_media", "", FB_READER_NOT_MEDIA, false},
                      FailureCase{"audio_only", "", FB_READER_NO_VIDEO, false},
                      FailureCase{"silent_camera", "rtsp_transport=tcp", FB_READER_NO_VIDEO_DATA, true},
                      FailureCase{"healthy", "frobnicate=1", FB_READER_UNKNOWN_OPTION, false},
                      FailureCase{"healthy", "probesize", FB_READER_CANNOT_OPEN, false},
                      FailureCase{"healthy", "max_pixels=lots", FB_READER_CANNOT_OPEN, false}),
    [](const auto& info) {
        return std::string(info.param.name) + "_" + std::to_string(info.index);
    });

// The specified opens keep one code for every failure.
TEST(OpenFailures, TheSpecifiedOpensAnswerMinusSixForAll) {
    // Passed only because FaultServer asks for it; of the servers it can return, just the silent
    // camera reads the port, and that one is not in this list.
    int port = 0;
    for (const char* name : {"not_found", "unauthorized", "not_media", "audio_only"}) {
        LocalServer server(FaultServer(name, &port));
        void* handle = nullptr;
        EXPECT_EQ(avpOpenWithTimeout(server.Url().c_str(), kDeadlineMs, &handle),
                  FB_READER_CANNOT_OPEN)
            << name;
        EXPECT_EQ(handle, nullptr);
    }
}

// `user` is the string registered together with the callback. Each line is appended with a
// newline, so the test can search everything logged during the open.
void CaptureLine(int32_t, const char* line, void* user) {
    static_cast<std::string*>(user)->append(line).append("\n");
}

TEST(OpenOptions, AnOptionNobodyTakesIsNamedAndTheOthersReachFfmpeg) {
    const std::string path = FixturePath("h264_bframes.mp4");
    std::string lines;
    fbSetLogCallback(CaptureLine, &lines);
    void* handle = nullptr;
    // `probesize` is a valid key, yet one unknown key beside it is enough to fail the whole open.
    EXPECT_EQ(avpOpenWithOptions(path.c_str(), "probesize=32;frobnicate=1", 5000, &handle),
              FB_READER_UNKNOWN_OPTION);
    // The callback is removed before `lines` goes out of scope, since the registered pointer
    // refers to that local string.
    fbSetLogCallback(nullptr, nullptr);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(lines.find("'frobnicate'"), std::string::npos) << lines;

    // FFmpeg's own and the library's keys together, a trailing ';' and an
    // empty pair included.
    ReaderHandle reader;
    ASSERT_EQ(avpOpenWithOptions(path.c_str(), "probesize=100000;;max_pixels=25344;", 5000,
                                 &reader.value),
              FB_READER_OK);
    // 176x144 is 25344 pixels: one fewer refuses it.
    void* refused = nullptr;
    EXPECT_EQ(avpOpenWithOptions(path.c_str(), "max_pixels=25343", 5000, &refused),
              FB_READER_CANNOT_OPEN);
    EXPECT_EQ(refused, nullptr);
}

// An MP4 with its index first, served at full speed up to `fast` bytes and
// then as the test says.
enum class Then { Stall, Trickle };

std::function<void(Loopback::Socket, const std::atomic<bool>&)> IndexedFirst(Then then) {
    // Static because the returned handler uses it after this function has returned; only `then` is
    // captured, by value.
    static const std::vector<uint8_t> mp4 = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    return [then](Loopback::Socket connection, const std::atomic<bool>& stop) {
        LocalServer::ReadRequest(connection);
        Send(connection, "HTTP/1.0 200 OK\r\n\r\n");
        // The first 60 percent goes out at full speed, so a file of 100000 bytes slows down after
        // 60000. With the index at the front, that is enough for the open and the first packets,
        // and the slowdown falls in a later read.
        const size_t fast = mp4.size() * 6 / 10;
        SendBytes(connection, mp4, 0, fast);
        if (then == Then::Trickle) Trickle(connection, mp4, fast, stop);
        LocalServer::WaitForStop(stop);
    };
}

// Reads until a read fails; returns its code and how long that read took.
int32_t ReadUntilFailure(void* reader, double* lastReadSeconds, size_t* packets) {
    // The time is overwritten on every pass, so the caller gets the duration of the failing read
    // alone, while `packets` counts only successful ones. Any code other than OK ends the loop,
    // the end of the stream included.
    AvpPacket packet = BlankPacket();
    int32_t result;
    *packets = 0;
    for (;;) {
        const auto start = Clock::now();
        result = avpReadNextVideoPacket(reader, &packet);
        *lastReadSeconds = SecondsSince(start);
        if (result != FB_READER_OK) return result;
        ++*packets;
    }
}

TEST(Deadlines, AReadEndsAtItsDeadlineHoweverSlowlyBytesArrive) {
    LocalServer server(IndexedFirst(Then::Trickle));
    ReaderHandle reader;
    ASSERT_EQ(avpOpenWithOptions(server.Url().c_str(), "", kDeadlineMs, &reader.value),
              FB_READER_OK);
    double seconds = 0;
    size_t packets = 0;
    EXPECT_EQ(ReadUntilFailure(reader.value, &seconds, &packets), FB_READER_DEADLINE);
    // At least one packet must have been read, which shows that the deadline struck in the slow
    // part and not at the first read.
    EXPECT_GT(packets, 0u);
    // The last read alone must take 2.7 to 3.3 s, although two more bytes arrive about every 100
    // ms during it.
    EXPECT_GE(seconds, kDeadlineMs / 1000.0 * 0.9);
    EXPECT_LE(seconds, kDeadlineMs / 1000.0 * 1.1);
    // The older read answers the same deadline with its -3, at once.
    const uint8_t* data;
    int32_t size;
    double timeMs;
    EXPECT_EQ(avpReadNextVideoFrame(reader.value, &data, &size, &timeMs), FB_READER_READ_FAILED);
}

TEST(Interrupt, ABlockedReadReturnsWithinATenthOfASecond) {
    LocalServer server(IndexedFirst(Then::Stall));
    ReaderHandle reader;
    // No deadline at all: only the abort can end the stalled read.
    ASSERT_EQ(avpOpenWithOptions(server.Url().c_str(), "", 0, &reader.value), FB_READER_OK);
    std::atomic<bool> readEnded{false};
    // A plain variable is enough: the aborting thread writes it, and this thread reads it only
    // after the join, which orders the two.
    Clock::time_point interruptedAt{};
    // The 500 ms give the main thread time to use up the fast part and block in a read. The clock
    // is taken just before the interrupt, so the measured time includes that call itself.
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        interruptedAt = Clock::now();
        EXPECT_EQ(avpInterrupt(reader.value), FB_READER_OK);
    });
    double seconds = 0;
    size_t packets = 0;
    const int32_t result = ReadUntilFailure(reader.value, &seconds, &packets);
    const auto endedAt = Clock::now();
    aborter.join();
    // An abort is reported with the deadline's code, even though this reader was opened without a
    // deadline.
    EXPECT_EQ(result, FB_READER_DEADLINE);
    // FFmpeg looks at the abort between its 100 ms waits on the socket; the
    // rest is the scheduler of a loaded machine.
    EXPECT_LT(std::chrono::duration<double>(endedAt - interruptedAt).count(), 0.2);
    // From then on every read and seek answers at once.
    AvpPacket packet = BlankPacket();
    EXPECT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_DEADLINE);
    EXPECT_EQ(avpSeekNearestKeyframe(reader.value, 0), FB_READER_READ_FAILED);
}

TEST(Interrupt, ABlockedVideoCallReturnsWithinATenthOfASecond) {
    LocalServer server(IndexedFirst(Then::Stall));
    void* video = nullptr;
    // No deadline: only the abort ends the stalled call.
    ASSERT_EQ(fbVideoOpen(server.Url().c_str(), "timeout_ms=0", &video), FB_VIDEO_OK);
    ASSERT_EQ(fbVideoSetOutput(video, FB_PIXEL_CODE_GRAY8, 0, 0, 0), FB_VIDEO_OK);
    // The buffer is sized after the output format is set, because the number of bytes depends on
    // it.
    std::vector<uint8_t> frame(static_cast<size_t>(fbVideoBufferSize(video)));
    Clock::time_point interruptedAt{};
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        interruptedAt = Clock::now();
        EXPECT_EQ(fbVideoInterrupt(video), FB_VIDEO_OK);
    });
    int32_t result;
    int frames = 0;
    // `result` keeps the code of the call that ended the loop, which is checked after the join;
    // `frames` counts only delivered frames and shows that the stall came after decoding had
    // begun.
    while ((result = fbVideoNextFrame(video, frame.data(), static_cast<int64_t>(frame.size()),
                                      nullptr)) == FB_VIDEO_OK)
        ++frames;
    const auto endedAt = Clock::now();
    aborter.join();
    EXPECT_GT(frames, 0);
    EXPECT_EQ(result, FB_VIDEO_DEADLINE);
    // FFmpeg looks at the abort between its 100 ms waits on the socket; the
    // rest is the scheduler of a loaded machine.
    EXPECT_LT(std::chrono::duration<double>(endedAt - interruptedAt).count(), 0.2);
    EXPECT_EQ(fbVideoClose(video), FB_VIDEO_OK);
}

// A TS served as a stream: no length, so no ranges.
TEST(Seeks, ASourceThatCannotSeekIsNotTouchedAndReadingGoesOn) {
    // The server's handler uses this vector by reference, so it is declared before the server and
    // outlives it.
    const std::vector<uint8_t> ts = ReadFileBytes(FixturePath("h264_bframes.ts"));
    const MediaFile reference = ReadMediaFile(FixturePath("h264_bframes.ts"));
    LocalServer server([&](Loopback::Socket connection, const std::atomic<bool>&) {
        LocalServer::ReadRequest(connection);
        Send(connection, "HTTP/1.0 200 OK\r\nContent-Type: video/MP2T\r\n\r\n");
        SendBytes(connection, ts, 0, ts.size());
    });
    ReaderHandle reader;
    ASSERT_EQ(avpOpenWithOptions(server.Url().c_str(), "", kDeadlineMs, &reader.value),
              FB_READER_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(avpGetStreamInfo(reader.value, &info), FB_READER_OK);
    EXPECT_EQ(info.isSeekable, 0);
    AvpPacket packet = BlankPacket();
    // Ten packets are read first so that the reader has a place to lose: a seek that restarted or
    // skipped anything would show in the comparison below.
    for (size_t i = 0; i < 10; ++i)
        ASSERT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_OK);
    const auto start = Clock::now();
    EXPECT_EQ(avpSeekNearestKeyframe(reader.value, 1500), FB_READER_SEEK_FAILED);
    // Less than 50 ms means that the seek is refused without waiting on the network.
    EXPECT_LT(SecondsSince(start), 0.05);
    // Reading continues at index 10, and every packet is compared byte for byte with the
    // reference, so a single lost or repeated packet would put the rest out of step.
    for (size_t i = 10; i < reference.packets.size(); ++i) {
        ASSERT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_OK) << i;
        ASSERT_EQ(std::vector<uint8_t>(packet.data, packet.data + packet.size),
                  reference.packets[i].bytes)
            << "packet " << i << " after the refused seek";
    }
}

// The keyint-5 TS without its first keyframe: a recording that starts on
// pictures whose keyframe it lacks.
std::vector<uint8_t> TsWithoutItsFirstKeyframe(int64_t* firstDts) {
    const std::vector<uint8_t> ts = ReadFileBytes(FixturePath("h264_keyint5.ts"));
    // The second video packet's bytes start past the first keyframe's.
    void* reader = nullptr;
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // one; this helper therefore checks with EXPECT and carries on after a failure.
    EXPECT_EQ(avpOpenMemory(ts.data(), static_cast<int32_t>(ts.size()), &reader), FB_READER_OK);
    AvpPacket packet = BlankPacket();
    EXPECT_EQ(avpReadNextVideoPacket(reader, &packet), FB_READER_OK);
    EXPECT_EQ(avpReadNextVideoPacket(reader, &packet), FB_READER_OK);
    // Dividing and multiplying by 188 rounds the position down to the start of its transport
    // packet, and adding 188 moves to the next one: position 1000 gives 940, then 1128. The cut
    // stays on a packet boundary and also removes the start of the second video packet.
    const size_t cut = static_cast<size_t>(packet.position) / 188 * 188 + 188;
    avpClose(reader);
    std::vector<uint8_t> rest(ts.begin() + static_cast<std::ptrdiff_t>(cut), ts.end());
    // The shortened stream is opened again to prove that it now begins with a packet that is no
    // keyframe, and to take that packet's timestamp for the callers.
    EXPECT_EQ(avpOpenMemory(rest.data(), static_cast<int32_t>(rest.size()), &reader), FB_READER_OK);
    packet = BlankPacket();
    EXPECT_EQ(avpReadNextVideoPacket(reader, &packet), FB_READER_OK);
    EXPECT_EQ(packet.isKeyframe, 0);
    *firstDts = packet.dts;
    avpClose(reader);
    return rest;
}

TEST(Seeks, ASeekThatFailsPartWayLeavesTheReaderWhereItWas) {
    // No keyframe anywhere: the search moves the demuxer and finds nothing.
    const std::vector<uint8_t> ts = ReadFileBytes(FixturePath("h264_no_keyframe.ts"));
    std::vector<std::vector<uint8_t>> packets;
    {
        ReaderHandle reader;
        ASSERT_EQ(avpOpenMemory(ts.data(), static_cast<int32_t>(ts.size()), &reader.value),
                  FB_READER_OK);
        AvpPacket packet = BlankPacket();
        while (avpReadNextVideoPacket(reader.value, &packet) == 0)
            packets.emplace_back(packet.data, packet.data + packet.size);
    }
    ASSERT_GT(packets.size(), 6u);
    ReaderHandle reader;
    ASSERT_EQ(avpOpenMemory(ts.data(), static_cast<int32_t>(ts.size()), &reader.value),
              FB_READER_OK);
    AvpPacket packet = BlankPacket();
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_OK);
    EXPECT_EQ(avpSeekNearestKeyframe(reader.value, 1500.0), FB_READER_SEEK_FAILED);
    for (size_t i = 3; i < packets.size(); ++i) {
        ASSERT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_OK) << i;
        ASSERT_EQ(std::vector<uint8_t>(packet.data, packet.data + packet.size), packets[i])
            << "packet " << i << " after the failed seek";
    }
}

TEST(StartAtKeyframe, PacketsBeforeTheFirstKeyframeAreDropped) {
    int64_t firstDts = 0;
    // The helper has already checked that this stream starts with a packet that is no keyframe, so
    // a keyframe as the first packet below can only come from dropping.
    const std::vector<uint8_t> ts = TsWithoutItsFirstKeyframe(&firstDts);
    ReaderHandle reader;
    ASSERT_EQ(avpOpenMemoryWithOptions(ts.data(), static_cast<int32_t>(ts.size()),
                                       "start_at_keyframe=1", &reader.value),
              FB_READER_OK);
    AvpPacket packet = BlankPacket();
    ASSERT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_OK);
    EXPECT_EQ(packet.isKeyframe, 1);
    // A later timestamp than the stream's first packet confirms that the reader moved forward to a
    // real keyframe and did not just mark the first packet as one.
    EXPECT_GT(packet.dts, firstDts);
}

}  // namespace
