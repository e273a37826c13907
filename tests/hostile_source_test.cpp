// Sources that work against their host: a network source dripping bytes
// while other readers open, and a local file that is really a playlist
// naming other files. Servers run on 127.0.0.1 only, started by each test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "framebridge.h"
#include "loopback.h"
#include "media_file.h"
#include "reader/avp_reader.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sleeps up to `ms`, returning early (false) once `stop` is set.
bool Pause(const std::atomic<bool>& stop, int ms) {
    for (int waited = 0; waited < ms && !stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop;
}

void SendHttpHeader(Loopback::Socket connection, const std::string& type, size_t length) {
    std::string header = "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n";
    if (length > 0) header += "Content-Length: " + std::to_string(length) + "\r\n";
    header += "\r\n";
    Loopback::SendAll(connection, header.data(), header.size());
}

// Opens and closes; the result of the open.
int32_t OpenAndClose(const std::function<int32_t(void**)>& open) {
    void* handle = nullptr;
    const int32_t result = open(&handle);
    if (handle) avpClose(handle);
    return result;
}

// ---------------------------------------------------------------------------
// A dripping source

TEST(StalledSource, HoldsUpNoOtherOpenAndEndsAtItsDeadline) {
    const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_bframes.ts"));
    // Enough transport packets for the tables, so the open itself succeeds
    // and the wait falls in probing; then one byte every 400 ms, each of
    // which a gap-only deadline would take as progress.
    const size_t head = 12 * 188;
    ASSERT_GT(stream.size(), head + 100);
    Loopback::Server server([&](Loopback::Socket connection, const std::atomic<bool>& stop) {
        Loopback::ReceiveRequestPath(connection);
        SendHttpHeader(connection, "video/MP2T", 0);
        Loopback::SendAll(connection, stream.data(), head);
        for (size_t sent = head; sent < stream.size() && Pause(stop, 400); ++sent)
            if (!Loopback::SendAll(connection, stream.data() + sent, 1)) return;
    });
    ASSERT_TRUE(server.Listening());

    constexpr int32_t kDeadlineMs = 3000;
    std::atomic<bool> dripDone{false};
    double dripSeconds = 0;
    std::thread drip([&] {
        const auto start = std::chrono::steady_clock::now();
        OpenAndClose([&](void** h) { return avpOpenWithTimeout(server.Url("/drip.ts").c_str(), kDeadlineMs, h); });
        dripSeconds = SecondsSince(start);
        dripDone = true;
    });
    // Time for the dripping open to reach its probing.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(dripDone);

    const std::string path = FixturePath("h264_bframes.mp4");
    const std::vector<uint8_t> block = ReadFileBytes(path);
    double localSeconds = 0, memorySeconds = 0;
    int32_t localResult = -1, memoryResult = -1;
    std::thread local([&] {
        const auto start = std::chrono::steady_clock::now();
        localResult = OpenAndClose([&](void** h) { return avpOpen(path.c_str(), h); });
        localSeconds = SecondsSince(start);
    });
    std::thread memory([&] {
        const auto start = std::chrono::steady_clock::now();
        memoryResult = OpenAndClose([&](void** h) {
            return avpOpenMemory(block.data(), static_cast<int32_t>(block.size()), h);
        });
        memorySeconds = SecondsSince(start);
    });
    local.join();
    memory.join();
    drip.join();

    EXPECT_EQ(localResult, FB_READER_OK);
    EXPECT_EQ(memoryResult, FB_READER_OK);
    std::printf("local open %.3f s, memory open %.3f s, dripping open %.3f s\n", localSeconds,
                memorySeconds, dripSeconds);
    EXPECT_LT(localSeconds, 0.2);
    EXPECT_LT(memorySeconds, 0.2);
    EXPECT_NEAR(dripSeconds, kDeadlineMs / 1000.0, kDeadlineMs / 1000.0 * 0.1);
}

// ---------------------------------------------------------------------------
// A playlist posing as a media file

std::string PlaylistNaming(const std::string& segment) {
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXTINF:10.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
}

std::string WriteTempFile(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return path;
}

// The Windows build's FFmpeg carries only the demuxers the library needs,
// without HLS: what needs the playlist to open is skipped there.
#define SKIP_WITHOUT_HLS()                                                          \
    if (!av_find_input_format("hls")) GTEST_SKIP() << "this FFmpeg has no HLS demuxer"

class PlaylistInDisguise : public testing::Test {
protected:
    const std::string playlist = PlaylistNaming(FixturePath("h264_bframes.ts"));
    // One file per test: ctest runs the three at once, and each removes its own.
    const std::string path = WriteTempFile(
        std::string("framebridge_playlist_disguise_") +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".mp4",
        playlist);
    void TearDown() override { std::remove(path.c_str()); }
};

TEST_F(PlaylistInDisguise, DoesNotOpenFromAPath) {
    EXPECT_EQ(OpenAndClose([&](void** h) { return avpOpen(path.c_str(), h); }), FB_READER_CANNOT_OPEN);
    EXPECT_EQ(OpenAndClose([&](void** h) { return avpOpenWithTimeout(("file:" + path).c_str(), 1000, h); }),
              FB_READER_CANNOT_OPEN);
}

TEST_F(PlaylistInDisguise, DoesNotOpenFromMemory) {
    EXPECT_EQ(OpenAndClose([&](void** h) {
                  return avpOpenMemory(reinterpret_cast<const uint8_t*>(playlist.data()),
                                       static_cast<int32_t>(playlist.size()), h);
              }),
              FB_READER_CANNOT_OPEN);
}

// The refusal is the whitelist's: a host that lists the playlist format
// gets what the playlist names (so the file above is a real playlist).
TEST_F(PlaylistInDisguise, OpensWhenTheHostListsThePlaylistFormat) {
    SKIP_WITHOUT_HLS();
    framebridge::ReaderSettings settings;
    settings.formatWhitelist = "hls,mpegts";
    framebridge::AvpReader* reader = nullptr;
    ASSERT_EQ(framebridge::AvpReader::Open(path.c_str(), nullptr, 0, false, settings, &reader), FB_READER_OK);
    AvpFileInfo info{};
    EXPECT_EQ(avpGetFileInfo(reader, &info), FB_READER_OK);
    EXPECT_EQ(info.codecId, 27);
    avpClose(reader);
}

TEST(NetworkPlaylist, OpensAndReadsOverHttp) {
    SKIP_WITHOUT_HLS();
    const std::vector<uint8_t> segment = ReadFileBytes(FixturePath("h264_bframes.ts"));
    const MediaFile reference = ReadMediaFile(FixturePath("h264_bframes.ts"));
    const std::string playlist = PlaylistNaming("segment.ts");
    Loopback::Server server(
        [&](Loopback::Socket connection, const std::atomic<bool>&) {
            const std::string requested = Loopback::ReceiveRequestPath(connection);
            if (requested == "/live.m3u8") {
                SendHttpHeader(connection, "application/vnd.apple.mpegurl", playlist.size());
                Loopback::SendAll(connection, playlist.data(), playlist.size());
            } else if (requested == "/segment.ts") {
                SendHttpHeader(connection, "video/MP2T", segment.size());
                Loopback::SendAll(connection, segment.data(), segment.size());
            } else {
                const std::string missing = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                Loopback::SendAll(connection, missing.data(), missing.size());
            }
        },
        16);
    ASSERT_TRUE(server.Listening());

    void* reader = nullptr;
    ASSERT_EQ(avpOpenWithTimeout(server.Url("/live.m3u8").c_str(), 5000, &reader), FB_READER_OK);
    std::vector<std::vector<uint8_t>> packets;
    const uint8_t* data;
    int32_t size;
    double timeMs;
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == FB_READER_OK)
        packets.emplace_back(data, data + size);
    avpClose(reader);
    ASSERT_EQ(packets.size(), reference.packets.size());
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i], reference.packets[i].bytes) << i;
}

}  // namespace
