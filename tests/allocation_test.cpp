// Counts allocations while frames are delivered: FFmpeg's av_malloc goes
// through posix_memalign and the library's objects through operator new, so
// this binary interposes both. Linux only (dlsym(RTLD_NEXT)); left out of
// sanitizer builds, whose own allocators own these entry points.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
TEST(Allocations, NotMeasuredInThisBuild) { GTEST_SKIP() << "allocator is interposed by the sanitizer"; }
#else

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "decode_loop.h"
#include "framebridge.h"
#include "media_file.h"

namespace {
std::atomic<long> allocations{0};
std::atomic<size_t> largest{0};  // FFmpeg's largest block since the last reset
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
    using Real = int (*)(void**, size_t, size_t);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "posix_memalign"));
    ++allocations;
    if (size > largest.load()) largest = size;
    return real(out, alignment, size);
}

void* operator new(size_t size) {
    ++allocations;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

// The count seen across a run of deliveries of already-decoded frames, and
// the largest block asked for meanwhile.
long AllocationsPerDeliveryRun(int32_t code, int32_t width, int32_t height, int32_t threads = 1,
                               size_t* largestBlock = nullptr, long* deliveries = nullptr) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    EXPECT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    EXPECT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    EXPECT_EQ(SetOutFrameFormat(&decoder, 0, code, width, height), FB_OUTPUT_OK);
    EXPECT_EQ(SetOutputThreadCount(&decoder, threads), FB_OUTPUT_OK);
    std::vector<uint8_t> buffer(4 << 20);
    long during = 0;
    size_t biggest = 0;
    long delivered = 0;
    DecodeEachFrame(&decoder, file, [&](size_t index) {
        if (index == 0) {  // the first delivery builds the converter
            EXPECT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
            return;
        }
        largest = 0;
        const long before = allocations.load();
        for (int repeat = 0; repeat < 3; ++repeat) EXPECT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        during += allocations.load() - before;
        delivered += 3;
        if (largest.load() > biggest) biggest = largest.load();
    });
    if (largestBlock) *largestBlock = biggest;
    if (deliveries) *deliveries = delivered;
    return during;
}

TEST(Allocations, InterposerSeesFfmpegAllocations) {
    const long before = allocations.load();
    void* handle = nullptr;
    ASSERT_EQ(CreateEX(&handle, FB_CODEC_H264), FB_DECODE_OK);
    FreeDecoder(&handle);
    EXPECT_GT(allocations.load(), before);
}

TEST(Allocations, DeliveringFramesThroughACachedConverterAllocatesNothing) {
    EXPECT_EQ(AllocationsPerDeliveryRun(3, 0, 0), 0);
    EXPECT_EQ(AllocationsPerDeliveryRun(28, 640, 360), 0);
    EXPECT_EQ(AllocationsPerDeliveryRun(0, 0, 0), 0);
    EXPECT_EQ(AllocationsPerDeliveryRun(28, 640, 360, 1), 0);
}

// Four threads: the two references libswscale takes per delivery, small
// blocks only (640x360 rows are whole multiples of 64 bytes, so the
// threaded pass runs).
TEST(Allocations, ThreadedDeliveryMakesOnlyTwoSmallBlocksPerFrame) {
    for (int32_t code : {28, 3, 0}) {
        size_t biggest = 0;
        long deliveries = 0;
        const long count = AllocationsPerDeliveryRun(code, 640, 360, 4, &biggest, &deliveries);
        ASSERT_GT(deliveries, 0);
        EXPECT_EQ(count, 2 * deliveries) << "code " << code;
        EXPECT_LE(biggest, 256u) << "code " << code;
    }
}

}  // namespace
#endif
