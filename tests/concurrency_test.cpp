// Sixteen threads at once, each with its own reader, decoder and colour
// converter over the fixtures, opening and closing repeatedly so that the
// probe lock and FFmpeg's process-wide state are shared under load. Run
// under ThreadSanitizer by scripts/test-tsan.sh; in the other builds it
// checks that every thread decodes what a lone thread decodes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "framebridge.h"
#include "media_file.h"

namespace {

struct Workload {
    const char* fixture;
    bool cuda;  // CreateGpuCuda instead of CreateEX
};

// Thread i takes row i % rows. The CUDA rows join where a CUDA driver
// answers (the stand-in on Linux); their FillOutBuffer goes through the
// scale_cuda filter graphs.
const Workload kSoftwareWorkloads[] = {
    {"h264_bframes.mp4", false},  {"h264_bframes.mkv", false}, {"hevc_bframes.hevc", false},
    {"mpeg4_bframes.avi", false}, {"mjpeg_full420.avi", false}, {"h264_bframes.ts", false},
    {"two_video_streams.mkv", false}, {"h264_size_change.h264", false},
};
const Workload kCudaWorkloads[] = {
    {"h264_bframes.mp4", true}, {"hevc_bframes.hevc", true}, {"mjpeg_full420.avi", true},
    {"mpeg4_bframes.mp4", true},
};

constexpr int kThreads = 16;
constexpr int kRoundsPerThread = 3;

// One round: open (from memory or by path), decode every packet, deliver
// each frame as BGR24 and turn that into YUV 4:2:0 at half size with a
// colour converter, both on `threads` output threads. Returns the frames
// decoded, or -1 on any failure.
int DecodeRound(const Workload& workload, const std::vector<uint8_t>& block, bool fromMemory,
                int32_t threads = 1) {
    const std::string path = FixturePath(workload.fixture);
    void* reader = nullptr;
    const int32_t opened = fromMemory ? avpOpenMemory(block.data(), static_cast<int32_t>(block.size()), &reader)
                                      : avpOpen(path.c_str(), &reader);
    if (opened != 0) return -1;
    AvpFileInfo info{};
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = 0;
    avpGetFileInfo(reader, &info);
    avpGetExtradata(reader, &extradata, &extradataSize);

    void* decoder = nullptr;
    void* converter = nullptr;
    int frames = 0;
    AvpStreamInfo stream{};
    stream.structSize = sizeof stream;
    avpGetStreamInfo(reader, &stream);
    bool failed = (workload.cuda ? CreateGpuCuda(&decoder, stream.codecCode, 0)
                                 : CreateEX(&decoder, stream.codecCode)) != 0 ||
                  SetExtradataBuffer(&decoder, extradata, extradataSize) != 0 ||
                  SetOutputThreadCount(&decoder, threads) != 0;
    // Threaded handles deliver 256x144: rows of whole multiples of 64 bytes
    // here and in the half-size converter, which the threaded pass needs.
    if (!failed && threads != 1) failed = SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 256, 144) != 0;
    std::vector<uint8_t> picture, converted;
    auto deliver = [&] {
        const int32_t width = GetOriginalWidth(&decoder), height = GetOriginalHeight(&decoder);
        // The output size follows the first frame; a size change keeps it.
        picture.resize(static_cast<size_t>(GetOutBufferSize(&decoder)));
        if (FillOutBuffer(&decoder, picture.data()) != 0) return false;
        const int32_t outWidth = GetWidth(&decoder), outHeight = GetHeight(&decoder);
        if (width <= 0 || height <= 0) return false;
        if (!converter &&
            (CreateColorConvertor(&converter, AV_PIX_FMT_BGR24, outWidth, outHeight, FB_PIXEL_CODE_YUV420P,
                                 outWidth / 2, outHeight / 2, SWS_BILINEAR) != 0 ||
             SetColorConvertorThreadCount(&converter, threads) != 0))
            return false;
        converted.resize(static_cast<size_t>(CalculateBufferSize(FB_PIXEL_CODE_YUV420P, outWidth / 2, outHeight / 2)));
        return Convert(&converter, picture.data(), 0, converted.data()) == 0;
    };
    auto receiveAll = [&] {
        while (!failed && ReceiveFrame(&decoder) == 0) {
            ++frames;
            failed = !deliver();
        }
    };
    const uint8_t* data;
    int32_t size;
    double timeMs;
    while (!failed && avpReadNextVideoFrame(reader, &data, &size, &timeMs) == 0) {
        int32_t sent;
        while ((sent = SendPacket(&decoder, data, size)) == FB_DECODE_AGAIN) receiveAll();
        receiveAll();
    }
    if (!failed && SendEndOfStream(&decoder) == 0) receiveAll();
    // A seek back into the stream (streams that start late answer -2 for 0).
    if (!failed && info.durationMs > 0) {
        const int32_t sought = avpSeekNearestKeyframe(reader, info.durationMs / 2);
        failed = sought != FB_READER_OK && sought != FB_READER_SEEK_FAILED;
    }
    FreeColorConvertor(&converter);
    FreeDecoder(&decoder);
    if (avpClose(reader) != 0) failed = true;
    return failed ? -1 : frames;
}

TEST(Concurrency, SixteenThreadsEachWithReaderDecoderAndConverter) {
    avpInitialize();
    std::vector<Workload> workloads(std::begin(kSoftwareWorkloads), std::end(kSoftwareWorkloads));
    if (IsGpuCudaSupported(FB_CODEC_H264, 0) == 1)
        workloads.insert(workloads.end(), std::begin(kCudaWorkloads), std::end(kCudaWorkloads));
    const size_t rows = workloads.size();
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<int> expected;
    for (const Workload& workload : workloads) {
        blocks.push_back(ReadFileBytes(FixturePath(workload.fixture)));
        expected.push_back(DecodeRound(workload, blocks.back(), true));
        ASSERT_GT(expected.back(), 0) << workload.fixture;
    }

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            const size_t row = static_cast<size_t>(thread) % rows;
            for (int round = 0; round < kRoundsPerThread; ++round) {
                // Alternately from memory and by path, half the threads
                // starting with each.
                const bool fromMemory = (round + thread) % 2 == 0;
                // A third of the threads deliver on libswscale's workers too.
                const int32_t outputThreads = thread % 3 == 0 ? 3 : 1;
                if (DecodeRound(workloads[row], blocks[row], fromMemory, outputThreads) != expected[row])
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Video handles decoding on FFmpeg's own threads (threads=2, and 0 for
// FFmpeg's choice) while other handles do the same on other threads: frame
// threading hands pictures between FFmpeg's workers and the caller's thread,
// and every picture delivered must still be the one a lone single-threaded
// handle delivers for that index.
const char* const kVideoFixtures[] = {"h264_bframes.mp4", "hevc_bframes.hevc", "mpeg4_bframes.avi",
                                      "h264_bframes.mkv", "hevc_opengop.mkv",  "h264_keyint5.ts"};

uint64_t Checksum(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// Every frame in order, then a few by index (backwards, so the handle seeks
// and its decoder threads are flushed) and a batch. Returns the checksums in
// that order; empty on any failure.
std::vector<uint64_t> VideoRound(const char* fixture, const std::vector<uint8_t>& block,
                                 bool fromMemory, int threads) {
    const std::string options = "threads=" + std::to_string(threads);
    void* video = nullptr;
    const int32_t opened = fromMemory
                               ? fbVideoOpenMemory(block.data(), static_cast<int64_t>(block.size()),
                                                   options.c_str(), &video)
                               : fbVideoOpen(FixturePath(fixture).c_str(), options.c_str(), &video);
    std::vector<uint64_t> sums;
    if (opened != FB_VIDEO_OK) return sums;
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    bool failed = fbVideoGetStreamInfo(video, &info) != FB_VIDEO_OK || info.frameCount < 4 ||
                  fbVideoSetOutput(video, FB_PIXEL_CODE_YUV420P, 88, 72, 0) != FB_VIDEO_OK;
    const int64_t count = info.frameCount;
    const int64_t size = fbVideoBufferSize(video);
    std::vector<uint8_t> frame(static_cast<size_t>(size > 0 ? size : 1));
    for (int64_t i = 0; !failed && i < count; ++i) {
        failed = fbVideoNextFrame(video, frame.data(), size, nullptr) != FB_VIDEO_OK;
        sums.push_back(Checksum(frame));
    }
    for (int64_t index : {count - 1, int64_t{0}, count / 2}) {
        if (failed) break;
        failed = fbVideoFrameAtIndex(video, index, frame.data(), size, nullptr) != FB_VIDEO_OK;
        sums.push_back(Checksum(frame));
    }
    const int64_t batch[] = {count - 2, 1, count / 3};
    std::vector<uint8_t> frames(static_cast<size_t>(size) * 3);
    if (!failed)
        failed = fbVideoFramesAtIndices(video, batch, 3, frames.data(), size, nullptr) !=
                 FB_VIDEO_OK;
    for (size_t k = 0; !failed && k < 3; ++k)
        sums.push_back(Checksum(
            std::vector<uint8_t>(frames.begin() + static_cast<ptrdiff_t>(k * size),
                                 frames.begin() + static_cast<ptrdiff_t>((k + 1) * size))));
    if (fbVideoClose(video) != FB_VIDEO_OK) failed = true;
    if (failed) sums.clear();
    return sums;
}

TEST(Concurrency, VideoHandlesOnDecoderThreads) {
    constexpr int kVideoThreads = 12;
    constexpr int kVideoRounds = 4;
    const size_t rows = std::size(kVideoFixtures);
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<std::vector<uint64_t>> expected;
    for (const char* fixture : kVideoFixtures) {
        blocks.push_back(ReadFileBytes(FixturePath(fixture)));
        expected.push_back(VideoRound(fixture, blocks.back(), false, 1));
        ASSERT_FALSE(expected.back().empty()) << fixture;
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kVideoThreads; ++thread) {
        threads.emplace_back([&, thread] {
            const size_t row = static_cast<size_t>(thread) % rows;
            for (int round = 0; round < kVideoRounds; ++round) {
                const bool fromMemory = (round + thread) % 2 == 0;
                // Half the handles on two decoder threads, half on FFmpeg's
                // automatic count.
                const int decoderThreads = (round + thread / 2) % 2 == 0 ? 2 : 0;
                if (VideoRound(kVideoFixtures[row], blocks[row], fromMemory, decoderThreads) !=
                    expected[row])
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
