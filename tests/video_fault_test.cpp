// The video family where hosts trip it: handles used after fork, interrupts
// racing close and reaching the deadline code, scaler flags, packets above
// the byte limit, files that shrink while in use, and the codes that tell
// causes apart. Linux only: fork, truncate, and clips the ffmpeg program
// makes at test time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "framebridge.h"
#include "image.h"
#include "local_server.h"
#include "media_file.h"
#include "oracle.h"
#include "video_handle.h"

namespace {

std::string Md5Hex(const std::string& line) { return line.substr(line.find_last_of(", ") + 1); }

std::vector<std::string> OracleSums(const std::string& arguments) {
    std::vector<std::string> sums;
    if (auto lines = FfmpegFrameMd5(arguments))
        for (const std::string& line : *lines) sums.push_back(Md5Hex(line));
    return sums;
}

// A folder of its own for each test binary run, removed at its end.
const std::string& WorkFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/framebridge_video_fault_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "");
    }();
    return folder;
}

class RemoveWorkFolder : public ::testing::Environment {
public:
    void TearDown() override {
        if (getpid() != parent_ || WorkFolder().empty()) return;
        const std::string command = "rm -rf '" + WorkFolder() + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", WorkFolder().c_str());
    }

private:
    const pid_t parent_ = getpid();
};
const auto* const removal = ::testing::AddGlobalTestEnvironment(new RemoveWorkFolder);

// A clip the ffmpeg program makes from a lavfi source; empty when it cannot.
std::string MakeClip(const std::string& name, const std::string& arguments) {
    const std::string path = WorkFolder() + "/" + name;
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0) return path;
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " " + path;
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// 100 frames of noise, MPEG-4 Part 2 at 320x240 (tens of kilobytes a frame):
// large enough that reads and seeks go to the file, not to a buffer.
std::string NoisyClip() {
    return MakeClip("noisy.mkv",
                    "-f lavfi -i testsrc2=s=320x240:r=25:d=4,noise=alls=60:allf=t -c:v mpeg4 "
                    "-q:v 8 -g 25 -bf 0");
}

// One second of flat grey (packets of a few hundred bytes), then noise.
std::string GrowingClip() {
    return MakeClip("growing.mkv",
                    "-f lavfi -i color=c=gray:s=320x240:r=25:d=2,noise=alls=60:allf=t:enable="
                    "'gte(t\\,1)' -c:v mpeg4 -q:v 2 -g 25 -bf 0");
}

#define CLIP_OR_SKIP(variable, clip) \
    const std::string variable = (clip); \
    if (variable.empty()) GTEST_SKIP() << "the ffmpeg program could not make the clip"

std::string FrameSum(void* video, int64_t index, int64_t size) {
    std::vector<uint8_t> image(static_cast<size_t>(size));
    const int32_t result = fbVideoFrameAtIndex(video, index, image.data(), size, nullptr);
    if (result != FB_VIDEO_OK) return "code " + std::to_string(result);
    return ::Md5Hex(image.data(), image.size());
}

// ---- Fork -----------------------------------------------------------------

// The child's verdict: the number of frames that differed from the oracle (or
// failed), through the exit status; -1 for a child that crashed or did not
// finish within a minute (it is then killed).
int ChildMismatches(pid_t child) {
    int status = 0;
    for (int waited = 0; waited < 6000; ++waited) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// Runs `body` in a child made by fork; its return value (a count of
// mismatches, at most 255) becomes the exit status. _exit: the child must not
// run the parent's test harness teardown.
template <typename Body>
pid_t InChild(Body body) {
    const pid_t child = fork();
    if (child == 0) _exit(std::min(255, body()));
    return child;
}

struct ForkCase {
    const char* name;
    bool memory;
    const char* options;  // threads=2: decoder threads the child does not have
    bool noisy;           // a clip of megabytes: reads and seeks reach the file
    const char* fixture = "h264_bframes.mp4";
};

class ForkedVideo : public ::testing::TestWithParam<ForkCase> {
protected:
    void SetUp() override {
        const std::string path = GetParam().noisy ? NoisyClip() : FixturePath(GetParam().fixture);
        if (path.empty()) GTEST_SKIP() << "the ffmpeg program could not make the clip";
        expected_ = OracleSums(
            (GetParam().noisy ? "-i " + path : "-i {fixtures}/" + std::string(GetParam().fixture)) +
            " -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p");
        if (expected_.empty()) GTEST_SKIP() << "no ffmpeg oracle";
        if (GetParam().memory) {
            bytes_ = ReadFileBytes(path);
            ASSERT_EQ(fbVideoOpenMemory(bytes_.data(), static_cast<int64_t>(bytes_.size()),
                                        GetParam().options, &video_.value),
                      FB_VIDEO_OK);
        } else {
            ASSERT_EQ(fbVideoOpen(path.c_str(), GetParam().options, &video_.value), FB_VIDEO_OK);
        }
        ASSERT_EQ(fbVideoSetOutput(video_.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
        size_ = fbVideoBufferSize(video_.value);
        ASSERT_GT(size_, 0);
    }

    // Frames by index, in an order that seeks back and forth (taken modulo
    // the frame count of shorter clips).
    int Mismatches(const std::vector<int64_t>& indices) const {
        int wrong = 0;
        for (int64_t index : indices) {
            index %= static_cast<int64_t>(expected_.size());
            if (FrameSum(video_.value, index, size_) != expected_[index]) ++wrong;
        }
        return wrong;
    }

    std::vector<uint8_t> bytes_;
    VideoHandle video_;
    int64_t size_ = 0;
    std::vector<std::string> expected_;
};

TEST_P(ForkedVideo, TheChildGetsTheRightFramesByIndex) {
    ASSERT_EQ(FrameSum(video_.value, 17, size_), expected_[17]);
    const pid_t child = InChild([&] { return Mismatches({3, 40, 17, 0, 49, 25, 26, 8}); });
    EXPECT_EQ(ChildMismatches(child), 0);
    // The parent's handle is untouched by the child's work.
    EXPECT_EQ(Mismatches({18, 2, 44}), 0);
}

TEST_P(ForkedVideo, ParentAndChildReadTogether) {
    ASSERT_EQ(FrameSum(video_.value, 5, size_), expected_[5]);
    std::vector<int64_t> indices;
    std::mt19937 random(7);
    for (int k = 0; k < 60; ++k)
        indices.push_back(std::uniform_int_distribution<int64_t>(
            0, static_cast<int64_t>(expected_.size()) - 1)(random));
    const pid_t child = InChild([&] { return Mismatches(indices); });
    std::reverse(indices.begin(), indices.end());
    EXPECT_EQ(Mismatches(indices), 0) << "parent";
    EXPECT_EQ(ChildMismatches(child), 0) << "child";
}

TEST_P(ForkedVideo, NextFrameGoesOnInTheChildWhereTheParentStood) {
    std::vector<uint8_t> image(static_cast<size_t>(size_));
    for (int k = 0; k < 12; ++k)
        ASSERT_EQ(fbVideoNextFrame(video_.value, image.data(), size_, nullptr), FB_VIDEO_OK);
    const pid_t child = InChild([&] {
        int wrong = 0;
        for (int64_t index = 12; index < 20; ++index) {
            if (fbVideoNextFrame(video_.value, image.data(), size_, nullptr) != FB_VIDEO_OK ||
                ::Md5Hex(image.data(), image.size()) != expected_[index])
                ++wrong;
        }
        // Closing in the child leaves the parent's objects alone.
        fbVideoClose(video_.value);
        return wrong;
    });
    EXPECT_EQ(ChildMismatches(child), 0);
    ASSERT_EQ(fbVideoNextFrame(video_.value, image.data(), size_, nullptr), FB_VIDEO_OK);
    EXPECT_EQ(::Md5Hex(image.data(), image.size()), expected_[12]);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ForkedVideo,
    ::testing::Values(ForkCase{"Path", false, "threads=1", false},
                      ForkCase{"Memory", true, "threads=1", false},
                      ForkCase{"PathThreaded", false, "threads=2", false},
                      ForkCase{"MemoryThreaded", true, "threads=2", false},
                      ForkCase{"Approximate", false, "seek_mode=approximate", false},
                      ForkCase{"LargeFile", false, "threads=1", true},
                      // Counted, not timed: frames by decoding order.
                      ForkCase{"RawStream", false, "threads=1", false, "h264_bframes.h264"},
                      ForkCase{"AviWithoutTimes", true, "threads=1", false, "mpeg4_bframes.avi"}),
    [](const auto& info) { return std::string(info.param.name); });

// A child whose reopen fails answers that open's code, never a frame.
TEST(ForkedVideoSource, AReopenThatFailsAnswersItsCode) {
    const std::string copy = WorkFolder() + "/vanishing.mp4";
    const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    FILE* out = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(copy.c_str(), nullptr, &video.value), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    ASSERT_EQ(FrameSum(video.value, 1, size).substr(0, 4) == "code", false);
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    const pid_t child = InChild([&] {
        std::vector<uint8_t> image(static_cast<size_t>(size));
        return fbVideoFrameAtIndex(video.value, 2, image.data(), size, nullptr) ==
                       FB_VIDEO_NOT_FOUND
                   ? 0
                   : 1;
    });
    EXPECT_EQ(ChildMismatches(child), 0);
}

// ---- Interrupt and close --------------------------------------------------

// An interrupt from a watchdog thread may come at any moment until the close
// returns.
TEST(Concurrency, VideoInterruptRacingCloseIsSafe) {
    const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    for (int round = 0; round < 200; ++round) {
        void* video = nullptr;
        ASSERT_EQ(fbVideoOpenMemory(bytes.data(), static_cast<int64_t>(bytes.size()),
                                    "seek_mode=approximate", &video),
                  FB_VIDEO_OK);
        std::atomic<bool> go{false}, closed{false};
        std::thread watchdog([&] {
            while (!go) std::this_thread::yield();
            while (!closed) fbVideoInterrupt(video);
        });
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 20));
        EXPECT_EQ(fbVideoClose(video), FB_VIDEO_OK);
        closed = true;
        watchdog.join();
    }
}

TEST(Concurrency, ReaderInterruptRacingCloseIsSafe) {
    const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    for (int round = 0; round < 200; ++round) {
        void* reader = nullptr;
        ASSERT_EQ(avpOpenMemory(bytes.data(), static_cast<int32_t>(bytes.size()), &reader),
                  FB_READER_OK);
        std::atomic<bool> go{false}, closed{false};
        std::thread watchdog([&] {
            while (!go) std::this_thread::yield();
            while (!closed) avpInterrupt(reader);
        });
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 20));
        EXPECT_EQ(avpClose(reader), FB_READER_OK);
        closed = true;
        watchdog.join();
    }
}

// Whatever the moment of the interrupt, a call that fails answers the
// deadline code: the seek's own failure reaches the host.
class InterruptedCalls : public ::testing::TestWithParam<const char*> {};

TEST_P(InterruptedCalls, FailWithTheDeadlineCode) {
    const std::string path = FixturePath(GetParam());
    std::mt19937 random(11);
    std::vector<int32_t> wrong;
    for (int round = 0; round < 40; ++round) {
        const bool batch = round % 2 == 1;
        VideoHandle video;
        ASSERT_EQ(fbVideoOpen(path.c_str(), nullptr, &video.value), FB_VIDEO_OK);
        AvpStreamInfo info{};
        info.structSize = sizeof info;
        ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
        const int64_t size = fbVideoBufferSize(video.value);
        std::vector<uint8_t> images(static_cast<size_t>(size) * 4);
        std::uniform_int_distribution<int64_t> pick(0, info.frameCount - 1);
        const int delayUs = std::uniform_int_distribution<int>(0, 3000)(random);
        std::thread watchdog([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            fbVideoInterrupt(video.value);
        });
        int32_t result = FB_VIDEO_OK;
        for (int call = 0; call < 400 && result == FB_VIDEO_OK; ++call) {
            if (batch) {
                const int64_t indices[] = {pick(random), pick(random), pick(random), pick(random)};
                result =
                    fbVideoFramesAtIndices(video.value, indices, 4, images.data(), size, nullptr);
            } else {
                result =
                    fbVideoFrameAtIndex(video.value, pick(random), images.data(), size, nullptr);
            }
        }
        watchdog.join();
        if (result == FB_VIDEO_OK)
            result = fbVideoFrameAtIndex(video.value, 0, images.data(), size, nullptr);
        if (result != FB_VIDEO_DEADLINE) wrong.push_back(result);
        // Time access after the interrupt answers it too.
        const double inside = std::isnan(info.startTimeMs) ? 0.5 : info.startTimeMs / 1000 + 0.5;
        const int32_t timed = fbVideoFrameAtTime(video.value, inside, images.data(), size, nullptr);
        if (timed != FB_VIDEO_DEADLINE && timed != FB_VIDEO_NO_TIMES) wrong.push_back(timed);
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

INSTANTIATE_TEST_SUITE_P(Clips, InterruptedCalls,
                         ::testing::Values("h264_bframes.mp4", "h264_keyint5.ts",
                                           "hevc_opengop.mkv", "mpeg4_bframes.avi"),
                         [](const auto& info) { return TestNameOf(info.param); });

// ---- Scaler flags ---------------------------------------------------------

TEST(VideoScalerFlags, InvalidFlagsAreRefusedAndTheOutputKept) {
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGBA, 88, 72, SWS_POINT), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    const std::string before = FrameSum(video.value, 4, size);
    const int32_t refused[] = {0x7fff,
                               INT32_MAX,
                               SWS_POINT | SWS_BICUBIC,
                               SWS_ACCURATE_RND,
                               SWS_BICUBIC | 0x100000,
                               SWS_BILINEAR | SWS_SRC_V_CHR_DROP_MASK};
    for (int32_t flags : refused) {
        EXPECT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_BGR24, 0, 0, flags),
                  FB_VIDEO_BAD_ARGUMENT)
            << std::hex << flags;
        EXPECT_EQ(fbVideoBufferSize(video.value), size);
        EXPECT_EQ(FrameSum(video.value, 4, size), before) << std::hex << flags;
    }
    const int32_t accepted[] = {0,
                                -1,
                                INT32_MIN,
                                SWS_BICUBIC,
                                SWS_LANCZOS | SWS_ACCURATE_RND,
                                SWS_FAST_BILINEAR | SWS_FULL_CHR_H_INT | SWS_BITEXACT};
    for (int32_t flags : accepted) {
        EXPECT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGBA, 88, 72, flags), FB_VIDEO_OK)
            << std::hex << flags;
        EXPECT_EQ(FrameSum(video.value, 4, size).substr(0, 4) == "code", false);
    }
}

// A change of flags alone takes effect at the next delivery: the frames
// equal the scale filter's with the flags in force.
TEST(VideoScalerFlags, AFlagsOnlyChangeTakesEffect) {
    const std::string oracle =
        "-i {fixtures}/h264_bframes.mp4 -map 0:v:0 -fps_mode passthrough -vf scale=88:72:flags=";
    const std::vector<std::string> point = OracleSums(oracle + "neighbor,format=rgb24");
    const std::vector<std::string> bicubic = OracleSums(oracle + "bicubic,format=rgb24");
    if (point.empty() || bicubic.empty()) GTEST_SKIP() << "no ffmpeg oracle";
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr, &video.value),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, 88, 72, SWS_POINT), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    EXPECT_EQ(FrameSum(video.value, 6, size), point[6]);
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, 88, 72, SWS_BICUBIC), FB_VIDEO_OK);
    EXPECT_NE(point[7], bicubic[7]);
    EXPECT_EQ(FrameSum(video.value, 7, size), bicubic[7]);
    EXPECT_EQ(FrameSum(video.value, 6, size), bicubic[6]);
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, 88, 72, SWS_POINT), FB_VIDEO_OK);
    EXPECT_EQ(FrameSum(video.value, 6, size), point[6]);
}

// ---- Packets above the limit, files that shrink ---------------------------

// The limit between the largest of the first packets (which the open checks)
// and the largest of all.
int32_t LimitBelowTheLargestPacket(const std::string& path) {
    const MediaFile file = ReadMediaFile(path);
    size_t early = 0, largest = 0;
    for (size_t k = 0; k < file.packets.size(); ++k) {
        if (k < 20) early = std::max(early, file.packets[k].bytes.size());
        largest = std::max(largest, file.packets[k].bytes.size());
    }
    return early * 4 < largest ? static_cast<int32_t>(early * 2) : 0;
}

TEST(PacketLimit, APacketAboveItHasItsOwnCode) {
    CLIP_OR_SKIP(path, GrowingClip());
    const int32_t limit = LimitBelowTheLargestPacket(path);
    ASSERT_GT(limit, 0);
    const std::string option = "max_packet_bytes=" + std::to_string(limit);

    void* reader = nullptr;
    ASSERT_EQ(avpOpenWithOptions(path.c_str(), option.c_str(), 10000, &reader), FB_READER_OK);
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    int32_t result;
    int packets = 0;
    while ((result = avpReadNextVideoPacket(reader, &packet)) == FB_READER_OK) ++packets;
    EXPECT_EQ(result, FB_READER_PACKET_TOO_LARGE) << "after " << packets << " packets";
    avpClose(reader);

    void* video = nullptr;
    EXPECT_EQ(fbVideoOpen(path.c_str(), option.c_str(), &video), FB_VIDEO_PACKET_TOO_LARGE);
    EXPECT_EQ(video, nullptr);

    VideoHandle approximate;
    ASSERT_EQ(
        fbVideoOpen(path.c_str(), ("seek_mode=approximate;" + option).c_str(), &approximate.value),
        FB_VIDEO_OK);
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(approximate.value)));
    while ((result = fbVideoNextFrame(approximate.value, image.data(),
                                      static_cast<int64_t>(image.size()), nullptr)) ==
           FB_VIDEO_OK) {
    }
    EXPECT_EQ(result, FB_VIDEO_PACKET_TOO_LARGE);

    // A limit that one of the first packets (the ones the open looks at)
    // already passes: the open itself answers the code, in both families.
    const std::string tight = "max_packet_bytes=" + std::to_string(limit / 64 + 1);
    EXPECT_EQ(avpOpenWithOptions(path.c_str(), tight.c_str(), 10000, &reader),
              FB_READER_PACKET_TOO_LARGE);
    EXPECT_EQ(reader, nullptr);
    for (const char* mode : {"seek_mode=exact;", "seek_mode=approximate;"}) {
        EXPECT_EQ(fbVideoOpen(path.c_str(), (mode + tight).c_str(), &video),
                  FB_VIDEO_PACKET_TOO_LARGE)
            << mode;
        EXPECT_EQ(video, nullptr);
    }
}

// A file cut short after the exact open ends in the read-error code, not in
// a clean end of the video at the cut.
TEST(ShrunkFile, ReadingPastTheCutIsAReadError) {
    CLIP_OR_SKIP(made, NoisyClip());
    const std::string path = WorkFolder() + "/shrinking.mkv";
    const std::vector<uint8_t> bytes = ReadFileBytes(made);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(path.c_str(), nullptr, &video.value), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(fbVideoNextFrame(video.value, image.data(), size, nullptr), FB_VIDEO_OK);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
    int32_t result;
    int frames = 5;
    while ((result = fbVideoNextFrame(video.value, image.data(), size, nullptr)) == FB_VIDEO_OK)
        ++frames;
    EXPECT_EQ(result, FB_VIDEO_READ_ERROR) << "after " << frames << " frames";
    EXPECT_LT(frames, 100);
    // Access by index past the cut answers so as well.
    EXPECT_EQ(fbVideoFrameAtIndex(video.value, 95, image.data(), size, nullptr),
              FB_VIDEO_READ_ERROR);
}

// A server with byte ranges that stops answering once `failing` is set: the
// seek the next access needs meets an I/O error.
class FailingRangeServer {
public:
    explicit FailingRangeServer(std::vector<uint8_t> bytes)
        : bytes_(std::move(bytes)),
          server_([this](Loopback::Socket connection, const std::atomic<bool>& stop) {
              Serve(connection, stop);
          }) {}
    std::string Url() const { return server_.Url(); }
    std::atomic<bool> failing{false};

private:
    void Serve(Loopback::Socket connection, const std::atomic<bool>& stop) {
        const std::string request = LocalServer::ReadRequest(connection);
        if (failing) return;  // the connection closes without an answer
        // Connections are served one after another: one the reader left
        // (a seek opens the next before closing it) must not hold the next.
        const timeval patience{0, 200 * 1000};
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        size_t from = 0;
        const size_t range = request.find("Range: bytes=");
        if (range != std::string::npos)
            from = std::strtoull(request.c_str() + range + 13, nullptr, 10);
        if (from > bytes_.size()) from = bytes_.size();
        const std::string header =
            std::string(range != std::string::npos ? "HTTP/1.1 206 Partial Content\r\n"
                                                   : "HTTP/1.1 200 OK\r\n") +
            "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(bytes_.size() - from) +
            "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
            std::to_string(bytes_.size() - 1) + "/" + std::to_string(bytes_.size()) +
            "\r\nConnection: close\r\n\r\n";
        Loopback::SendAll(connection, header.data(), header.size());
        // In pieces, so that a connection the reader gave up on ends soon.
        for (size_t at = from; at < bytes_.size() && !stop && !failing; at += 16384)
            if (!Loopback::SendAll(connection, bytes_.data() + at,
                                   std::min<size_t>(16384, bytes_.size() - at)))
                break;
    }

    std::vector<uint8_t> bytes_;
    LocalServer server_;
};

TEST(SeekReadError, AnIoErrorDuringASeekAnswersTheReadErrorCode) {
    CLIP_OR_SKIP(path, NoisyClip());
    FailingRangeServer server(ReadFileBytes(path));
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(server.Url().c_str(), "timeout_ms=5000", &video.value), FB_VIDEO_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
    ASSERT_EQ(info.isSeekable, 1);
    const int64_t size = fbVideoBufferSize(video.value);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    ASSERT_EQ(fbVideoFrameAtIndex(video.value, 90, image.data(), size, nullptr), FB_VIDEO_OK);
    server.failing = true;
    EXPECT_EQ(fbVideoFrameAtIndex(video.value, 3, image.data(), size, nullptr),
              FB_VIDEO_READ_ERROR);
}

// ---- Codes that tell causes apart -----------------------------------------

TEST(VideoCodes, TimeAccessWithoutTimesAndLiveSources) {
    for (const char* clip : {"h264_bframes.h264", "hevc_bframes.hevc", "mpeg4_bframes.avi"}) {
        for (const char* mode : {"seek_mode=exact", "seek_mode=approximate"}) {
            VideoHandle video;
            ASSERT_EQ(fbVideoOpen(FixturePath(clip).c_str(), mode, &video.value), FB_VIDEO_OK);
            std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video.value)));
            const int32_t timed = fbVideoFrameAtTime(video.value, 0.5, image.data(),
                                                     static_cast<int64_t>(image.size()), nullptr);
            // Approximate mode on an AVI has the container's times.
            if (std::string(clip) == "mpeg4_bframes.avi" && std::string(mode) != "seek_mode=exact")
                EXPECT_TRUE(timed == FB_VIDEO_OK || timed == FB_VIDEO_NO_TIMES) << timed;
            else
                EXPECT_EQ(timed, FB_VIDEO_NO_TIMES) << clip << " " << mode;
            // Index access still works, and out-of-range stays out of range.
            if (std::string(mode) == "seek_mode=exact") {
                EXPECT_EQ(fbVideoFrameAtIndex(video.value, 3, image.data(),
                                              static_cast<int64_t>(image.size()), nullptr),
                          FB_VIDEO_OK)
                    << clip;
            }
            EXPECT_EQ(fbVideoFrameAtIndex(video.value, -1, image.data(),
                                          static_cast<int64_t>(image.size()), nullptr),
                      FB_VIDEO_OUT_OF_RANGE);
        }
    }
}

// This binary runs without the CUDA driver stand-in on its library path: no
// driver answers, so no device is usable.
TEST(VideoCodes, ACudaDeviceWithoutADriverIsNoDevice) {
    void* video = nullptr;
    const int32_t result =
        fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), "device=cuda:0", &video);
    if (result == FB_VIDEO_OK) {
        fbVideoClose(video);
        GTEST_SKIP() << "a CUDA driver answers on this machine";
    }
    EXPECT_EQ(result, FB_VIDEO_NO_DEVICE);
    EXPECT_EQ(video, nullptr);
}

// A URL source opens a session of its own in the child.
TEST(ForkedVideoSource, AUrlSourceReopensInTheChild) {
    const std::vector<std::string> expected = OracleSums(
        "-i {fixtures}/h264_bframes.mp4 -map 0:v:0 -fps_mode passthrough -pix_fmt bgr24");
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg oracle";
    FailingRangeServer server(ReadFileBytes(FixturePath("h264_bframes.mp4")));
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(server.Url().c_str(), "timeout_ms=5000", &video.value), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    ASSERT_EQ(FrameSum(video.value, 30, size), expected[30]);
    const pid_t child = InChild([&] {
        int wrong = 0;
        for (int64_t index : {31, 2, 45, 10})
            if (FrameSum(video.value, index, size) != expected[index]) ++wrong;
        return wrong;
    });
    EXPECT_EQ(ChildMismatches(child), 0);
}

// ---- Option text ----------------------------------------------------------

TEST(VideoOptions, BlanksAroundKeysAndValuesAreIgnoredOnBothSides) {
    const std::string path = FixturePath("h264_bframes.mp4");
    for (const char* options : {"threads= 1", "threads=1 ", " threads = 1 ", "\tthreads=1\t",
                                "threads=1; seek_mode = approximate ;", "threads=1; ;"}) {
        VideoHandle video;
        EXPECT_EQ(fbVideoOpen(path.c_str(), options, &video.value), FB_VIDEO_OK)
            << "'" << options << "'";
    }
    for (const char* options : {"threads= 65", "threads=1 x", " = 1", "threads"}) {
        VideoHandle video;
        EXPECT_EQ(fbVideoOpen(path.c_str(), options, &video.value), FB_VIDEO_BAD_ARGUMENT)
            << "'" << options << "'";
    }
    void* reader = nullptr;
    EXPECT_EQ(avpOpenWithOptions(path.c_str(), " max_pixels = 100000 ", 10000, &reader),
              FB_READER_OK);
    avpClose(reader);
}

}  // namespace
