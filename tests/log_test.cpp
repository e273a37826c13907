// Log capture: FFmpeg's messages and the library's lines reach the host's
// callback (or standard error), one line at a time, never with credentials.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#else
#include <unistd.h>
#endif

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "framebridge.h"
#include "local_server.h"
#include "log/log_router.h"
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
    StderrCapture() : path_(std::string(::testing::TempDir()) + "fb_log_stderr.txt") {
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
    for (const Case& c : cases) {
        char text[256];
        std::snprintf(text, sizeof text, "%s", c.in);
        const size_t length = Decoder::Log::MaskCredentials(text, std::strlen(text), sizeof text);
        EXPECT_STREQ(text, c.out);
        EXPECT_EQ(length, std::strlen(c.out));
    }
    // A mask longer than what it hides never writes past the buffer.
    char tight[] = "rtsp://a@h";
    Decoder::Log::MaskCredentials(tight, std::strlen(tight), sizeof tight);
    EXPECT_STREQ(tight, "rtsp://***");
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
            body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                   "http://viewer:s3cr3t@127.0.0.1:" + std::to_string(port) +
                   "/segment.ts\n#EXT-X-ENDLIST\n";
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

    fbSetLogLevel(AV_LOG_DEBUG);
    CapturedLines captured;
    std::string onStderr;
    {
        StderrCapture stderrCapture;
        fbSetLogCallback(Capture, &captured);
        void* reader = nullptr;
        EXPECT_EQ(avpOpenWithTimeout(url.c_str(), 5000, &reader), FB_READER_OK);
        if (reader) avpClose(reader);
        fbSetLogCallback(nullptr, nullptr);
        // The same open with no callback: standard error gets the lines.
        reader = nullptr;
        EXPECT_EQ(avpOpenWithTimeout(url.c_str(), 5000, &reader), FB_READER_OK);
        if (reader) avpClose(reader);
        onStderr = stderrCapture.Text();
    }
    fbSetLogLevel(AV_LOG_ERROR);
    const std::string all = captured.All();
    EXPECT_NE(all.find("127.0.0.1"), std::string::npos) << "FFmpeg named no URL at all";
    EXPECT_NE(all.find("***@127.0.0.1"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
    EXPECT_NE(onStderr.find("***@127.0.0.1"), std::string::npos);
    EXPECT_EQ(onStderr.find("s3cr3t"), std::string::npos);
}

}  // namespace
