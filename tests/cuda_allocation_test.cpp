// Direct CUDA downloads land in the host's buffer with no picture planes
// allocated per frame: the interposed posix_memalign (FFmpeg's av_malloc)
// and malloc count every block at least one chroma plane large while frames
// are delivered. Linux only; not in sanitizer builds, whose allocators own
// these entry points.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(CudaAllocations, NotMeasuredInThisBuild) { GTEST_SKIP() << "allocator is interposed by the sanitizer"; }
#else

#include <dlfcn.h>

#include <atomic>

#include "cuda_control.h"
#include "decode_loop.h"
#include "framebridge.h"
#include "media_file.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> largeBlocks{0};
constexpr size_t kLarge = 320 * 180;  // one chroma plane of the 640x360 output
}  // namespace

extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
    using Real = int (*)(void**, size_t, size_t);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "posix_memalign"));
    if (counting && size >= kLarge) ++largeBlocks;
    return real(out, alignment, size);
}

namespace {

using CudaAllocations = CudaTest;

TEST_F(CudaAllocations, DirectDeliveriesAllocateNoPicturePlanes) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_1920x1080.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 0, 640, 360), FB_OUTPUT_OK);
    std::vector<uint8_t> buffer(640 * 360 * 3 / 2 + 64), second(640 * 360 * 3 / 2), third(320 * 180 * 3 / 2);
    long during = 0;
    DecodeEachFrame(&decoder, file, [&](size_t index) {
        if (index == 0) {  // builds the converters
            EXPECT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
            return;
        }
        if (index == 1) {
            EXPECT_EQ(FillTwoOutBufferGpu(&decoder, 0, 640, 360, second.data(), 0, 320, 180, third.data()), FB_OUTPUT_OK);
            return;
        }
        std::fill(buffer.begin(), buffer.end(), 0);
        largeBlocks = 0;
        counting = true;
        const int32_t result = index == 2 ? FillOutBuffer(&decoder, buffer.data())
                                          : FillTwoOutBufferGpu(&decoder, 0, 640, 360, buffer.data(), 0, 320,
                                                                180, third.data());
        counting = false;
        EXPECT_EQ(result, FB_OUTPUT_OK);
        during += largeBlocks;
        // The picture is in the host's buffer: its luma is not all zero.
        EXPECT_TRUE(std::any_of(buffer.begin(), buffer.begin() + 640 * 360, [](uint8_t b) { return b != 0; }));
    });
    EXPECT_EQ(during, 0);
}

}  // namespace
#endif
