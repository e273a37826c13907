// Log capture: FFmpeg's messages and the library's lines reach the host's
// callback (or standard error), one line at a time, never with credentials.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <atomic>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "framebridge.h"
#include "local_server.h"
#include "media_file.h"

namespace {

struct CapturedLines {
    std::mutex lock;
    std::vector<std::pair<int32_t, std::string>> lines;
    std::string All() {
        std::lock_guard<std::mutex> guard(lock);
        std::string all;
        for (const auto& line : lines) all += line.second + "\n";
        return all;
    }
};

void Capture(int32_t level, const char* line, void* user) {
    auto* captured = static_cast<CapturedLines*>(user);
    std::lock_guard<std::mutex> guard(captured->lock);
    captured->lines.emplace_back(level, line);
}

// Redirects the standard error stream to a file for its lifetime.
class StderrCapture {
public:
    // Each test runs as a process of its own, in parallel with the others:
    // each captures into a file of its own.
    StderrCapture()
        : path_(std::string(::testing::TempDir()) + "fb_log_stderr_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt") {
        std::fflush(stderr);
        saved_ = dup(fileno(stderr));
        if (!std::freopen(path_.c_str(), "w", stderr)) ADD_FAILURE() << "cannot redirect stderr";
    }
    ~StderrCapture() { Restore(); }
    std::string Text() {
        Restore();
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, fileno(stderr));
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// What an open of `url` at FFmpeg's debug level prints: once through the
// callback, then (the same open with no callback) on standard error.
struct DebugLines {
    std::string onCallback;
    std::string onStderr;
};

DebugLines OpenTwiceAtDebugLevel(const std::string& url) {
    fbSetLogLevel(AV_LOG_DEBUG);
    CapturedLines captured;
    DebugLines lines;
    {
        StderrCapture stderrCapture;
        fbSetLogCallback(Capture, &captured);
        void* reader = nullptr;
        EXPECT_EQ(avpOpenWithTimeout(url.c_str(), 5000, &reader), FB_READER_OK);
        if (reader) avpClose(reader);
        fbSetLogCallback(nullptr, nullptr);
        reader = nullptr;
        EXPECT_EQ(avpOpenWithTimeout(url.c_str(), 5000, &reader), FB_READER_OK);
        if (reader) avpClose(reader);
        lines.onStderr = stderrCapture.Text();
    }
    fbSetLogLevel(AV_LOG_ERROR);
    lines.onCallback = captured.All();
    return lines;
}

// Feeds bytes that are no H.264 to an H.264 decoder: FFmpeg complains.
void DecodeGarbage() {
    const std::vector<uint8_t> garbage = ReadFileBytes(FixturePath("random_bytes.bin"));
    std::vector<uint8_t> packet = {0, 0, 0, 1, 0x65};  // an IDR slice start, then noise
    packet.insert(packet.end(), garbage.begin(), garbage.end());
    void* decoder = nullptr;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    SendPacket(&decoder, packet.data(), static_cast<int32_t>(packet.size()));
    while (ReceiveFrame(&decoder) == 0) {
    }
    FreeDecoder(&decoder);
}

// The text as the library shows it: fbMaskCredentials asked for the
// length first, then given exactly that much room.
std::string Masked(const std::string& text) {
    const int32_t length = fbMaskCredentials(text.c_str(), nullptr, 0);
    if (length < 0) {
        ADD_FAILURE() << "fbMaskCredentials answered " << length;
        return "";
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '#');
    EXPECT_EQ(fbMaskCredentials(text.c_str(), buffer.data(), length + 1), length);
    EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0');
    return std::string(buffer.data(), static_cast<size_t>(length));
}

TEST(LogCapture, CredentialsAreMaskedInEveryUrl) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Opening 'rtsp://admin:secret@10.0.0.5:554/stream' for reading",
         "Opening 'rtsp://***@10.0.0.5:554/stream' for reading"},
        {"http://user@host/a and https://u:p@h:8443/b?x=1",
         "http://***@host/a and https://***@h:8443/b?x=1"},
        {"no url here, only an @ sign", "no url here, only an @ sign"},
        {"http://host/path@not-credentials", "http://host/path@not-credentials"},
        {"file:///tmp/a@b.mp4", "file:///tmp/a@b.mp4"},
        {"rtsp://a:b@c", "rtsp://***@c"},
        {"rtsp://@host", "rtsp://@host"},
    };
    for (const Case& c : cases) EXPECT_EQ(Masked(c.in), c.out) << c.in;
    // A mask longer than what it hides: a buffer that holds the text but
    // not its masked form is refused, untouched.
    char tight[] = "rtsp://a@h";
    EXPECT_EQ(fbMaskCredentials("rtsp://a@h", tight, sizeof tight), 12);
    EXPECT_STREQ(tight, "rtsp://a@h");
    char exact[13];
    EXPECT_EQ(fbMaskCredentials("rtsp://a@h", exact, sizeof exact), 12);
    EXPECT_STREQ(exact, "rtsp://***@h");
}

// FFmpeg takes the last "@" before the first "/", "?" or "#" as the end of
// the user information, so that is what must disappear; and the values of
// authorization headers FFmpeg prints at its debug level.
TEST(LogCapture, CredentialsAreMaskedAsFfmpegReadsThem) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"rtsp://admin:p@s3cr3t@cam/", "rtsp://***@cam/"},
        {"Opening 'http://u:p@s3cr3t@127.0.0.1:8080/a.ts' for reading",
         "Opening 'http://***@127.0.0.1:8080/a.ts' for reading"},
        {"rtsp://us er:pa\tss@cam:554/x", "rtsp://***@cam:554/x"},
        {"rtsp://u:p@cam", "rtsp://***@cam"},
        {"rtsp://cam:554/a?u=http://x:y@z/b", "rtsp://cam:554/a?u=http://***@z/b"},
        {"from 'rtsp://cam' to 'http://u:p@h/'", "from 'rtsp://cam' to 'http://***@h/'"},
        {"http://h?x=a@b", "http://h?x=a@b"},
        {"http://h#a@b", "http://h#a@b"},
        {"http://h\nuser@example.org", "http://h\nuser@example.org"},
        {"Authorization: Basic dmlld2VyOnMzY3IzdA==\r", "Authorization: Basic ***\r"},
        {"Authorization: Digest username=\"viewer\", realm=\"cam\", nonce=\"abc\", "
         "uri=\"/live\", response=\"8dd303add94d88b216cae98ce884fa11\", qop=\"auth\"",
         "Authorization: Digest ***"},
        {"proxy-authorization: Basic Zm9vOmJhcg==", "proxy-authorization: Basic ***"},
        {"Proxy-Authorization:Bearer abc.def", "Proxy-Authorization:Bearer ***"},
        {"Authorization: dmlld2VyOnMzY3IzdA==", "Authorization: ***"},
        {"request: GET /a HTTP/1.1\r\nAuthorization: Basic abc\r\nHost: h\r\n",
         "request: GET /a HTTP/1.1\r\nAuthorization: Basic ***\r\nHost: h\r\n"},
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"",
         "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\""},
        {"HTTP error 401 Unauthorized: check the password",
         "HTTP error 401 Unauthorized: check the password"},
        {"XAuthorization: abc", "XAuthorization: abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(Masked(c.in), c.out) << c.in;
    // An authority far longer than any real one: the user information goes
    // all the same.
    const std::string longUser(5000, 'a');
    EXPECT_EQ(Masked("rtsp://" + longUser + ":pw@cam/x"), "rtsp://***@cam/x");
    EXPECT_EQ(Masked("rtsp://u:pw@" + longUser + "/x").find("pw"), std::string::npos);
}

// fbMaskCredentials keeps no state: threads masking at once do not disturb
// one another.
TEST(LogCapture, MaskingOnManyThreadsAtOnceGivesEachItsOwnAnswer) {
    const std::pair<std::string, std::string> rows[] = {
        {"rtsp://admin:p@s3cr3t@cam/", "rtsp://***@cam/"},
        {"Authorization: Basic dmlld2VyOnMzY3IzdA==", "Authorization: Basic ***"},
        {"http://h?x=a@b", "http://h?x=a@b"},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const auto& row = rows[(t + i) % 3];
                if (Masked(row.first) != row.second) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// A line longer than the callback's 2047 bytes is split; a URL across the
// cut, or across two of FFmpeg's pieces of one line, shows no more than
// one that lies whole in a line.
TEST(LogCapture, AUrlAcrossASplitStaysMasked) {
    fbSetLogLevel(AV_LOG_ERROR);
    CapturedLines captured;
    fbSetLogCallback(Capture, &captured);
    const std::string url = "rtsp://viewer:s3cr3t@cam.local/live";
    std::vector<std::string> expected;
    for (size_t before : {2030, 2040, 2046, 2047, 4090}) {
        const std::string filler(before, 'x');
        av_log(nullptr, AV_LOG_ERROR, "%s%s\n", filler.c_str(), url.c_str());
        expected.push_back(filler + "rtsp://***@cam.local/live");
    }
    // A line's first piece fills the line; the URL comes in the next.
    av_log(nullptr, AV_LOG_ERROR, "%s", std::string(2040, 'y').c_str());
    av_log(nullptr, AV_LOG_ERROR, "%s\n", url.c_str());
    expected.push_back(std::string(2040, 'y') + "rtsp://***@cam.local/live");
    av_log(nullptr, AV_LOG_ERROR, "Opening 'rtsp://viewer:s3");
    av_log(nullptr, AV_LOG_ERROR, "cr3t@cam.local/live' for reading\n");
    expected.push_back("Opening 'rtsp://***@cam.local/live' for reading");
    fbSetLogCallback(nullptr, nullptr);

    std::string joined;
    std::vector<std::string> lines;
    for (const auto& line : captured.lines) {
        EXPECT_LE(line.second.size(), 2047u);
        EXPECT_EQ(line.second.find("s3"), std::string::npos) << line.second;
        EXPECT_EQ(line.second.find("viewer"), std::string::npos) << line.second;
        joined += line.second;
        // A split line comes in full-size parts, then its end.
        if (line.second.size() < 2047) {
            lines.push_back(joined);
            joined.clear();
        }
    }
    EXPECT_EQ(lines, expected);
}

TEST(LogCapture, FfmpegMessagesReachTheCallbackAndNotStandardError) {
    CapturedLines captured;
    std::string onStderr;
    {
        StderrCapture stderrCapture;
        fbSetLogCallback(Capture, &captured);
        DecodeGarbage();
        av_log(nullptr, AV_LOG_ERROR, "two pieces, ");
        av_log(nullptr, AV_LOG_ERROR, "one line\n");
        fbSetLogCallback(nullptr, nullptr);
        onStderr = stderrCapture.Text();
    }
    EXPECT_EQ(onStderr, "");
    const std::string all = captured.All();
    EXPECT_NE(all.find("[h264 @"), std::string::npos) << all;
    EXPECT_NE(all.find("two pieces, one line\n"), std::string::npos) << all;
    for (const auto& line : captured.lines) {
        EXPECT_EQ(line.second.find('\n'), std::string::npos);
        EXPECT_LE(line.first, AV_LOG_ERROR);
    }

    // Without a callback the same messages go to standard error.
    StderrCapture stderrCapture;
    DecodeGarbage();
    EXPECT_NE(stderrCapture.Text().find("[h264 @"), std::string::npos);
}

TEST(LogCapture, TheLibrarysOwnLinesReachTheCallback) {
    CapturedLines captured;
    fbSetLogCallback(Capture, &captured);
    void* decoder = nullptr;
    ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
    uint8_t* planes[8];
    int32_t lines[8];
    int32_t format, width, height;
    EXPECT_EQ(GetDecoderBackBufferUnsafe(&decoder, planes, lines, &format, &width, &height),
              FB_DECODE_INVALID_DATA);
    FreeDecoder(&decoder);
    fbSetLogCallback(nullptr, nullptr);
    EXPECT_NE(captured.All().find("GetDecoderBackBufferUnsafe called for GPU decoder"),
              std::string::npos);
}

TEST(LogCapture, ALevelTheHostSetIsKeptAndFilters) {
    fbSetLogLevel(AV_LOG_QUIET);
    void* decoder = nullptr;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
    FreeDecoder(&decoder);
    CapturedLines captured;
    fbSetLogCallback(Capture, &captured);
    DecodeGarbage();
    fbSetLogCallback(nullptr, nullptr);
    EXPECT_EQ(captured.All(), "");

    fbSetLogLevel(AV_LOG_WARNING);
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
    FreeDecoder(&decoder);
}

// An HLS playlist on a loopback server whose segment URL carries
// credentials: FFmpeg names the URL when it opens the segment.
TEST(LogCapture, AUrlWithCredentialsNeverShows) {
    if (!av_find_input_format("hls")) GTEST_SKIP() << "this FFmpeg has no HLS demuxer";
    const std::vector<uint8_t> segment = ReadFileBytes(FixturePath("h264_bframes.ts"));
    int port = 0;
    LocalServer server([&](Loopback::Socket connection, const std::atomic<bool>&) {
        const std::string request = LocalServer::ReadRequest(connection);
        std::string body;
        if (request.find(".m3u8") != std::string::npos) {
            body =
                "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                "http://viewer:s3cr3t@127.0.0.1:" +
                std::to_string(port) + "/segment.ts\n#EXT-X-ENDLIST\n";
        } else {
            body.assign(segment.begin(), segment.end());
        }
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        Loopback::SendAll(connection, header.data(), header.size());
        Loopback::SendAll(connection, body.data(), body.size());
    });
    port = server.Port();
    const std::string url = "http://viewer:s3cr3t@127.0.0.1:" + std::to_string(port) + "/live.m3u8";

    const DebugLines lines = OpenTwiceAtDebugLevel(url);
    const std::string& all = lines.onCallback;
    const std::string& onStderr = lines.onStderr;
    EXPECT_NE(all.find("127.0.0.1"), std::string::npos) << "FFmpeg named no URL at all";
    EXPECT_NE(all.find("***@127.0.0.1"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
    EXPECT_NE(onStderr.find("***@127.0.0.1"), std::string::npos);
    EXPECT_EQ(onStderr.find("s3cr3t"), std::string::npos);
}

// An HTTP server on loopback that asks for credentials (Basic or Digest)
// before it serves a clip: at FFmpeg's debug level the second request, with
// its Authorization header, is printed whole, and FFmpeg names the URL.
TEST(LogCapture, AuthorizationHeadersAndPasswordsWithAtSignsNeverShow) {
    const std::vector<uint8_t> clip = ReadFileBytes(FixturePath("h264_bframes.ts"));
    // base64 of "viewer:p@s3cr3t", what Basic sends
    const char* encoded = "dmlld2VyOnBAczNjcjN0";
    for (const char* challenge :
         {"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\""}) {
        SCOPED_TRACE(challenge);
        LocalServer server([&](Loopback::Socket connection, const std::atomic<bool>&) {
            const std::string request = LocalServer::ReadRequest(connection);
            std::string header;
            if (request.find("Authorization:") == std::string::npos) {
                header = std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") +
                         challenge + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                Loopback::SendAll(connection, header.data(), header.size());
                return;
            }
            header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(clip.size()) +
                     "\r\nConnection: close\r\n\r\n";
            Loopback::SendAll(connection, header.data(), header.size());
            Loopback::SendAll(connection, clip.data(), clip.size());
        });
        const std::string url =
            "http://viewer:p@s3cr3t@127.0.0.1:" + std::to_string(server.Port()) + "/clip.ts";

        const DebugLines lines = OpenTwiceAtDebugLevel(url);
        const std::string scheme =
            std::string(challenge).substr(0, std::string(challenge).find(' '));
        for (const std::string& all : {lines.onCallback, lines.onStderr}) {
            EXPECT_NE(all.find("Opening 'http://***@127.0.0.1:"), std::string::npos) << all;
            EXPECT_NE(all.find("Authorization: " + scheme + " ***"), std::string::npos) << all;
            EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
            EXPECT_EQ(all.find("viewer"), std::string::npos) << all;
            EXPECT_EQ(all.find(encoded), std::string::npos) << all;
            EXPECT_EQ(all.find("response="), std::string::npos) << all;
        }
    }
}

// An RTSP server that asks for Digest credentials and then knows no such
// stream: at FFmpeg's trace level every request is printed, the second with
// the digest's user name and response.
TEST(LogCapture, AnRtspDigestResponseNeverShows) {
    LocalServer server([](Loopback::Socket connection, const std::atomic<bool>& stop) {
        while (!stop) {
            const std::string request = LocalServer::ReadRequest(connection);
            if (request.find("\r\n\r\n") == std::string::npos) return;
            const size_t cseq = request.find("CSeq:");
            const std::string number =
                cseq == std::string::npos
                    ? "1"
                    : request.substr(cseq + 5, request.find("\r\n", cseq) - cseq - 5);
            const std::string answer =
                request.find("Authorization:") == std::string::npos
                    ? "RTSP/1.0 401 Unauthorized\r\nCSeq:" + number +
                          "\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\"\r\n\r\n"
                    : "RTSP/1.0 404 Not Found\r\nCSeq:" + number + "\r\n\r\n";
            if (!Loopback::SendAll(connection, answer.data(), answer.size())) return;
        }
    });
    const std::string url =
        "rtsp://admin:p@s3cr3t@127.0.0.1:" + std::to_string(server.Port()) + "/live";
    fbSetLogLevel(AV_LOG_TRACE);
    CapturedLines captured;
    fbSetLogCallback(Capture, &captured);
    void* reader = nullptr;
    EXPECT_NE(avpOpenWithTimeout(url.c_str(), 5000, &reader), FB_READER_OK);
    if (reader) avpClose(reader);
    fbSetLogCallback(nullptr, nullptr);
    fbSetLogLevel(AV_LOG_ERROR);
    const std::string all = captured.All();
    EXPECT_NE(all.find("Authorization: Digest ***"), std::string::npos) << all;
    EXPECT_EQ(all.find("admin"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
    EXPECT_EQ(all.find("response="), std::string::npos) << all;
}

}  // namespace

#if !defined(_WIN32)
// A fork while another thread is inside a log line (its host callback still
// running): the child must still log. Without the fork guard the child
// inherits the callback lock held by a thread it does not have, and its
// first line waits for ever.
TEST(LogCapture, AChildForkedDuringAnotherThreadsLineStillLogs) {
    struct Slow {
        std::atomic<bool> inside{false};
        static void Callback(int32_t, const char*, void* user) {
            Slow* slow = static_cast<Slow*>(user);
            if (slow->inside.exchange(true)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    } slow;
    fbSetLogCallback(Slow::Callback, &slow);
    std::thread logging([] { av_log(nullptr, AV_LOG_ERROR, "a line that takes a while\n"); });
    while (!slow.inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t child = fork();
    if (child == 0) {
        fbSetLogCallback(nullptr, nullptr);
        av_log(nullptr, AV_LOG_ERROR, "the child's own line\n");
        _exit(0);
    }
    logging.join();
    fbSetLogCallback(nullptr, nullptr);
    ASSERT_GT(child, 0);
    int status = -1;
    pid_t done = 0;
    for (int waited = 0; waited < 100 && done == 0; ++waited) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << "the child's line waited for a lock no thread of it held";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif
