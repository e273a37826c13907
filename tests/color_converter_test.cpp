// The stand-alone colour converter, checked against direct libswscale calls.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "convert/conversion_state.h"
#include "convert/host_image_converter.h"
#include "convert/sws_scale_video_converter.h"
#include "framebridge.h"

namespace {

// Owns one converter handle and frees it when the scope ends, which includes the early return of a
// failed ASSERT. The overloaded operator& hands out the address of the inner pointer, so
// &converter goes straight to calls that take a void**, and creation can fill value in. Don't copy
// an instance: both copies would free the same pointer.
struct ConverterHandle {
    void* value = nullptr;
    ~ConverterHandle() { FreeColorConvertor(&value); }
    void** operator&() { return &value; }
};

// Fills a buffer with repeatable bytes. The i / 640 term shifts the sequence by one more every 640
// bytes, so byte 640 is (4480 + 1) & 0xff = 129 and not the 128 that the first term alone would
// give.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 640) & 0xff);
    return bytes;
}

// Produces the reference bytes with the caller's flags, passing the picture as a single slice from
// row 0 to inH. The input must hold a whole picture, because av_image_fill_arrays only computes
// plane pointers into it and checks no length. The result is exactly the packed picture, with
// nothing after it.
std::vector<uint8_t> DirectScale(const std::vector<uint8_t>& input, AVPixelFormat inFormat, int inW,
                                 int inH, AVPixelFormat outFormat, int outW, int outH, int flags) {
    SwsContext* context =
        sws_getContext(inW, inH, inFormat, outW, outH, outFormat, flags, nullptr, nullptr, nullptr);
    uint8_t* inPlanes[4];
    int inLines[4];
    // Alignment 1 means rows without padding. For 640x480 YUV420P the planes start at 0, 307200
    // and 384000, and the picture ends at 460800.
    av_image_fill_arrays(inPlanes, inLines, input.data(), inFormat, inW, inH, 1);
    std::vector<uint8_t> output(static_cast<size_t>(av_image_get_buffer_size(outFormat, outW, outH, 1)));
    uint8_t* outPlanes[4];
    int outLines[4];
    av_image_fill_arrays(outPlanes, outLines, output.data(), outFormat, outW, outH, 1);
    sws_scale(context, inPlanes, inLines, 0, inH, outPlanes, outLines);
    sws_freeContext(context);
    return output;
}

TEST(ColorConverter, ScalesYuvToBgrAsLibswscaleDoes) {
    ConverterHandle converter;
    ASSERT_EQ(CreateColorConvertor(&converter, AV_PIX_FMT_YUV420P, 640, 480, 3, 320, 240, 1),
              FB_CONVERT_OK);
    // 640 * 480 luma bytes plus two quarter-size chroma planes: 307200 + 2 * 76800 = 460800.
    const std::vector<uint8_t> input = Pattern(460800);
    std::vector<uint8_t> output(static_cast<size_t>(CalculateBufferSize(3, 320, 240)), 0);
    ASSERT_EQ(Convert(&converter, input.data(), 0, output.data()), FB_CONVERT_OK);
    const std::vector<uint8_t> expected =
        DirectScale(input, AV_PIX_FMT_YUV420P, 640, 480, AV_PIX_FMT_BGR24, 320, 240, 1);
    ASSERT_EQ(expected.size(), 230400u);
    // The range compared is the reference's 320 * 240 * 3 bytes, so anything the output buffer
    // holds beyond the picture is not looked at.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
    auto* state = static_cast<framebridge::ConversionState*>(converter.value);
    // Both frames must have dropped their plane pointers by the time Convert returns. The buffers
    // belong to the caller, who may free them before the next call.
    EXPECT_EQ(state->inFrame->data[0], nullptr);
    EXPECT_EQ(state->outFrame->data[0], nullptr);
}

TEST(ColorConverter, RgbaToRgbaCodeIsAnIdentity) {
    ConverterHandle converter;
    // The input side takes an AVPixelFormat number, while the output side takes the library's own
    // code, so 26 and 28 can both mean RGBA here.
    ASSERT_EQ(CreateColorConvertor(&converter, 26, 640, 480, 28, 640, 480, 1), FB_CONVERT_OK);
    const std::vector<uint8_t> input = Pattern(1228800);
    std::vector<uint8_t> output(1228800 + 64);
    // The third argument is 12345 here and 0 in other tests. Neither is the input's 1228800 bytes,
    // and the conversion has to succeed with both.
    ASSERT_EQ(Convert(&converter, input.data(), 12345, output.data()), FB_CONVERT_OK);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
}

// The size stays at 64x48, so only the format and range handling can alter the picture. Reading
// the YUVJ input as limited range would stretch its levels and break equality with the reference.
TEST(ColorConverter, FullRangeInputIsHonoured) {
    ConverterHandle converter;
    ASSERT_EQ(CreateColorConvertor(&converter, AV_PIX_FMT_YUVJ420P, 64, 48, 3, 64, 48, 1),
              FB_CONVERT_OK);
    const std::vector<uint8_t> input = Pattern(64 * 48 * 3 / 2);
    std::vector<uint8_t> output(static_cast<size_t>(CalculateBufferSize(3, 64, 48)));
    ASSERT_EQ(Convert(&converter, input.data(), 0, output.data()), FB_CONVERT_OK);
    const std::vector<uint8_t> expected =
        DirectScale(input, AV_PIX_FMT_YUVJ420P, 64, 48, AV_PIX_FMT_BGR24, 64, 48, 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
}

// Settings libswscale cannot serve still give a handle; every conversion
// answers -1 and the output buffer stays as it was.
TEST(ColorConverter, UnusableSettingsFailEveryConversionWithoutWriting) {
    struct Row { const char* name; int32_t inFormat, inW, inH, outCode, outW, outH, flags; } rows[] = {
        {"output code outside the table", 0, 64, 48, 1, 64, 48, 1},
        {"input format none", -1, 64, 48, 3, 64, 48, 1},
        {"input format beyond FFmpeg's", 100000, 64, 48, 3, 64, 48, 1},
        {"zero width", 0, 0, 48, 3, 64, 48, 1},
        {"negative output height", 0, 64, 48, 3, 64, -48, 1},
        {"huge output", 0, 64, 48, 3, INT32_MAX, INT32_MAX, 1},
        {"tiny YUV 4:1:1 output that crashes libswscale", 0, 16, 16, 7, 8, 8, 1},
    };
    const std::vector<uint8_t> input = Pattern(64 * 48 * 4);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConverterHandle converter;
        // Creation has to succeed even for these rows. A caller learns of unusable settings from
        // Convert, not from this result.
        ASSERT_EQ(CreateColorConvertor(&converter, row.inFormat, row.inW, row.inH, row.outCode,
                                       row.outW, row.outH, row.flags), FB_CONVERT_OK);
        ASSERT_NE(converter.value, nullptr);
        // The 0xEE fill makes a stray write visible, which a zeroed buffer could hide.
        std::vector<uint8_t> output(64 * 48 * 4, 0xEE);
        EXPECT_EQ(Convert(&converter, input.data(), 0, output.data()), FB_CONVERT_FAILED);
        // The second call checks that the first failure left nothing behind that a later call
        // would take for a working converter.
        EXPECT_EQ(Convert(&converter, input.data(), 0, output.data()), FB_CONVERT_FAILED);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

TEST(ColorConverter, NullImagesAndEmptyHandles) {
    ConverterHandle converter;
    ASSERT_EQ(CreateColorConvertor(&converter, AV_PIX_FMT_YUV420P, 64, 48, 3, 64, 48, 1),
              FB_CONVERT_OK);
    const std::vector<uint8_t> input = Pattern(64 * 48 * 3 / 2);
    std::vector<uint8_t> output(64 * 48 * 3 + 64, 0xEE);
    EXPECT_EQ(Convert(&converter, nullptr, 0, output.data()), FB_CONVERT_FAILED);
    EXPECT_EQ(Convert(&converter, input.data(), 0, nullptr), FB_CONVERT_FAILED);
    EXPECT_EQ(output[0], 0xEE);

    // A handle that was never created gets its own result code, distinct from the failure reported
    // for a null image.
    void* empty = nullptr;
    EXPECT_EQ(Convert(&empty, input.data(), 0, output.data()), FB_CONVERT_EMPTY_HANDLE);
    FreeColorConvertor(&empty);
    // Freeing also clears the caller's pointer. The repeated free below and the one in the
    // destructor rely on that, since each then sees null.
    FreeColorConvertor(&converter.value);
    EXPECT_EQ(converter.value, nullptr);
    FreeColorConvertor(&converter.value);  // harmless
}

// Two different pictures through one handle with the thread count given.
std::vector<uint8_t> ConvertTwice(int32_t inFormat, int inW, int inH, int32_t outCode, int outW,
                                  int outH, int32_t flags, int32_t threads, bool* threaded) {
    ConverterHandle converter;
    EXPECT_EQ(CreateColorConvertor(&converter, inFormat, inW, inH, outCode, outW, outH, flags),
              FB_CONVERT_OK);
    // One thread is tested by not calling the setter at all, so the baseline is a handle with its
    // default count.
    if (threads != 1) {
        EXPECT_EQ(SetColorConvertorThreadCount(&converter, threads), FB_CONVERT_OK);
    }
    const int inSize = av_image_get_buffer_size(static_cast<AVPixelFormat>(inFormat), inW, inH, 1);
    std::vector<uint8_t> input = Pattern(static_cast<size_t>(inSize));
    const size_t outSize = static_cast<size_t>(CalculateBufferSize(outCode, outW, outH));
    std::vector<uint8_t> both(2 * outSize, 0);
    for (int picture = 0; picture < 2; ++picture) {
        // Reversing the bytes makes the second picture differ from the first, so state carried
        // over from picture one, or a repeat of its output, shows up in the second half of the
        // result.
        if (picture == 1) std::reverse(input.begin(), input.end());
        EXPECT_EQ(Convert(&converter, input.data(), 0, both.data() + picture * outSize),
                  FB_CONVERT_OK);
    }
    // This has to follow Convert, because a new thread count takes effect only when the next
    // conversion rebuilds the converter.
    auto* state = static_cast<framebridge::ConversionState*>(converter.value);
    *threaded = static_cast<framebridge::HostImageConverter*>(state->converter.get())->RunsThreaded();
    return both;
}

// The rows above and more, scaled and not, with error-diffusion dithering
// among them: 2, 3 and one-per-core threads write the one-thread bytes.
TEST(ColorConverter, ThreadedConversionEqualsTheOneThreadConversion) {
    // The last column is what RunsThreaded must report when more than one thread is allowed. Rows
    // marked false must still give the same bytes, just without threads.
    struct Row { int32_t inFormat, inW, inH, outCode, outW, outH, flags; bool threaded; } rows[] = {
        {AV_PIX_FMT_YUV420P, 640, 480, 3, 320, 240, SWS_FAST_BILINEAR, true},
        {AV_PIX_FMT_RGBA, 640, 480, 28, 640, 480, SWS_FAST_BILINEAR, true},
        {AV_PIX_FMT_YUVJ420P, 64, 48, 3, 64, 48, SWS_FAST_BILINEAR, true},
        {AV_PIX_FMT_BGR24, 640, 480, 0, 640, 360, SWS_BILINEAR, true},
        {AV_PIX_FMT_BGR24, 640, 480, 0, 320, 240, SWS_BILINEAR, false},  // 160-byte chroma rows
        {AV_PIX_FMT_NV12, 640, 480, 3, 640, 480, SWS_BILINEAR, true},
        {AV_PIX_FMT_YUV422P, 640, 480, 8, 1280, 720, SWS_BICUBIC, true},
        {AV_PIX_FMT_YUV420P, 640, 480, 3, 640, 480, SWS_BICUBIC | SWS_ERROR_DIFFUSION, true},
        {AV_PIX_FMT_RGB48LE, 320, 240, 30, 640, 360, SWS_BICUBIC | SWS_ERROR_DIFFUSION, true},
        {AV_PIX_FMT_YUV420P, 640, 480, 7, 640, 480, SWS_BILINEAR, false},  // 160-byte chroma rows
        {AV_PIX_FMT_YUV420P, 640, 480, 3, 321, 241, SWS_BILINEAR, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.inFormat) + " to code " + std::to_string(row.outCode) + " " +
                     std::to_string(row.outW) + "x" + std::to_string(row.outH) + " flags " +
                     std::to_string(row.flags));
        // Starts as true so that the check after the baseline run proves the value was written by
        // the call.
        bool threaded = true;
        const auto one = ConvertTwice(row.inFormat, row.inW, row.inH, row.outCode, row.outW,
                                      row.outH, row.flags, 1, &threaded);
        EXPECT_FALSE(threaded);
        for (int32_t threads : {2, 3, 0}) {
            EXPECT_TRUE(ConvertTwice(row.inFormat, row.inW, row.inH, row.outCode, row.outW,
                                     row.outH, row.flags, threads, &threaded) == one)
                << "threads " << threads;
            EXPECT_EQ(threaded, row.threaded);
        }
    }
}

TEST(ColorConverter, AChangedThreadCountRebuildsAtTheNextConvert) {
    ConverterHandle converter;
    ASSERT_EQ(CreateColorConvertor(&converter, AV_PIX_FMT_YUV420P, 640, 480, 3, 640, 480, 1),
              FB_CONVERT_OK);
    auto* state = static_cast<framebridge::ConversionState*>(converter.value);
    const std::vector<uint8_t> input = Pattern(460800);
    std::vector<uint8_t> output(static_cast<size_t>(CalculateBufferSize(3, 640, 480)));
    std::vector<uint64_t> serials;
    // Covers a first build, a change, a repeat, a switch to one thread per core and a return to
    // one.
    for (int32_t count : {1, 4, 4, 0, 1}) {
        ASSERT_EQ(SetColorConvertorThreadCount(&converter, count), FB_CONVERT_OK);
        // The first pass has no earlier serial to compare with. On later passes the setter alone
        // must leave the current converter in place.
        if (!serials.empty()) {
            EXPECT_EQ(state->converter->serial, serials.back());  // not yet
        }
        ASSERT_EQ(Convert(&converter, input.data(), 0, output.data()), FB_CONVERT_OK);
        EXPECT_TRUE(state->converter->IsSameThreadCount(count));
        serials.push_back(state->converter->serial);
    }
    // Serials identify converter builds: 1 to 4 builds anew, 4 to 4 reuses, and 4 to 0 and 0 to 1
    // build anew again.
    EXPECT_NE(serials[1], serials[0]);
    EXPECT_EQ(serials[2], serials[1]);
    EXPECT_NE(serials[3], serials[2]);
    EXPECT_NE(serials[4], serials[3]);
    // A refused count must not disturb the stored one, so the conversion that follows still uses
    // the converter from the last pass.
    EXPECT_EQ(SetColorConvertorThreadCount(&converter, 65), FB_CONVERT_BAD_ARGUMENT);
    ASSERT_EQ(Convert(&converter, input.data(), 0, output.data()), FB_CONVERT_OK);
    EXPECT_EQ(state->converter->serial, serials[4]);
}

TEST(ColorConverter, ExhaustedMemoryLeavesTheHandleEmpty) {
    // A junk value shows that a failed creation overwrites the pointer with null. It is a plain
    // pointer because ConverterHandle would try to free 0x99 if that did not happen.
    void* handle = reinterpret_cast<void*>(0x99);
    av_max_alloc(1);
    const int32_t result = CreateColorConvertor(&handle, 0, 64, 48, 3, 64, 48, 1);
    // The allocation limit holds for the whole process, so it is lifted before any check runs.
    // Left at 1, it would make libav allocations in later tests fail.
    av_max_alloc(INT_MAX);
    EXPECT_EQ(result, FB_CONVERT_FAILED);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
