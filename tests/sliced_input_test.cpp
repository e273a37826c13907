// The colour converter reads the host's image in place but for its last
// rows: a sweep over inputs, outputs, sizes and scaler flags finds the same
// bytes as libswscale converting a copy of the whole image with room after
// it, while the host's input ends right at an unreadable page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "convert/conversion_state.h"
#include "convert/host_image_converter.h"
#include "convert/pixel_format_codes.h"
#include "convert/scaler_setup.h"
#include "framebridge.h"
#include "guard_page.h"

namespace {

// Owns one converter handle. The destructor also runs when an ASSERT leaves the test early, so it
// may pass a value that is still null because creation failed.
struct ConverterHandle {
    void* value = nullptr;
    ~ConverterHandle() { FreeColorConvertor(&value); }
};

struct Shape {
    int32_t width, height;
};

// Fills the buffer from a linear congruential generator modulo 2^32, so the same seed gives the
// same bytes on every run. The top byte is taken because the low bits of such a generator repeat
// after short periods. Seed 0 starts at state 1; the next state is 1015568748, whose top byte is
// 0x3C.
void FillPattern(uint8_t* bytes, size_t size, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
}

// What the copying route gives: libswscale, on the converter's own context
// settings, over a copy of the whole image followed by zeros, each row at the
// host's address modulo 64. Bytes libswscale leaves unwritten (the last
// chroma row of some odd-height conversions) keep `unwritten`.
std::vector<uint8_t> ConvertWholeCopy(const uint8_t* input, AVPixelFormat inFormat, Shape in,
                                      AVPixelFormat outFormat, Shape out, int32_t flags,
                                      uint8_t unwritten) {
    const int inBytes = av_image_get_buffer_size(inFormat, in.width, in.height, 1);
    // The extra 64 bytes leave space for the alignment offset below, which is at most 63, so at
    // least 4096 zero bytes still follow the image.
    std::vector<uint8_t> copy(static_cast<size_t>(inBytes) + 4096 + 64, 0);
    // The unsigned subtraction may wrap when the copy lies above the input, yet the remainder
    // stays right because 64 divides the wrap-around modulus. With the input at 16 and the copy at
    // 48 modulo 64, the offset is 32, and 48 + 32 is again 16 modulo 64.
    uint8_t* image =
        copy.data() +
        (reinterpret_cast<uintptr_t>(input) - reinterpret_cast<uintptr_t>(copy.data())) % 64;
    std::memcpy(image, input, static_cast<size_t>(inBytes));
    const int outBytes = av_image_get_buffer_size(outFormat, out.width, out.height, 1);
    std::vector<uint8_t> output(static_cast<size_t>(outBytes) + 4096, unwritten);
    uint8_t* inPlanes[4];
    uint8_t* outPlanes[4];
    int inLines[4], outLines[4];
    av_image_fill_arrays(inPlanes, inLines, image, inFormat, in.width, in.height, 1);
    av_image_fill_arrays(outPlanes, outLines, output.data(), outFormat, out.width, out.height, 1);
    SwsContext* context = framebridge::CreateScalerContext(
        inFormat, in.width, in.height, framebridge::ColorDetailsOfFormat(inFormat), outFormat,
        out.width, out.height, flags);
    EXPECT_NE(context, nullptr);
    // A missing context has already been recorded as a failure; the output then holds only the
    // filler, and the caller's comparison still has a buffer of the right size.
    if (context) {
        EXPECT_GT(sws_scale(context, inPlanes, inLines, 0, in.height, outPlanes, outLines), 0);
    }
    sws_freeContext(context);
    // Drops the spare room after the image, so the caller compares exactly the bytes of a packed
    // image.
    output.resize(static_cast<size_t>(outBytes));
    return output;
}

// Looks behind the opaque handle to ask which route was chosen. The casts are unchecked, so call
// this only after CreateColorConvertor has succeeded, and don't keep the reference beyond the
// handle's life.
const framebridge::HostImageConverter& ConverterOf(ConverterHandle& handle) {
    auto* state = static_cast<framebridge::ConversionState*>(handle.value);
    return *static_cast<const framebridge::HostImageConverter*>(state->converter.get());
}

// Planar, semi-planar, packed, palette, 10-bit and Bayer layouts, so that the last rows of the
// image lie in one plane or are spread over several.
const AVPixelFormat kInputs[] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,     AV_PIX_FMT_YUYV422,     AV_PIX_FMT_UYVY422,
    AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGR24,    AV_PIX_FMT_RGBA,        AV_PIX_FMT_BGRA,
    AV_PIX_FMT_GRAY8,   AV_PIX_FMT_PAL8,     AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_BAYER_RGGB8};

// Outputs at the input's size or scaled from it.
struct Output {
    int32_t code;
    // Scale applied to both sides with integer division: 33x17 at 2/3 becomes 22x11.
    int numerator, denominator;
};
const Output kOutputs[] = {{FB_PIXEL_CODE_BGR24, 1, 1},   {FB_PIXEL_CODE_YUV420P, 1, 1},
                           {FB_PIXEL_CODE_YUV422P, 1, 1}, {FB_PIXEL_CODE_RGBA, 1, 1},
                           {FB_PIXEL_CODE_RGBA, 2, 3},    {FB_PIXEL_CODE_GRAY8, 3, 2},
                           {FB_PIXEL_CODE_YUV444P, 1, 2}, {FB_PIXEL_CODE_RGB24, 5, 4}};

// The odd sizes make subsampled chroma round up: 33x17 in 4:2:0 has chroma planes of 17x9.
const Shape kSizes[] = {{8, 8}, {33, 17}, {64, 48}, {161, 97}, {320, 240}, {641, 361}};

// The filters differ in how many source rows one output row draws on, which matters when the
// source arrives in slices; the added flags change rounding and chroma handling.
const int32_t kFlagSets[] = {SWS_FAST_BILINEAR,
                             SWS_FAST_BILINEAR | SWS_ACCURATE_RND,
                             SWS_BILINEAR,
                             SWS_BICUBIC,
                             SWS_POINT,
                             SWS_AREA,
                             SWS_LANCZOS | SWS_ACCURATE_RND,
                             SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND | SWS_BITEXACT};

// Each pass converts one patterned image through the public calls and through ConvertWholeCopy,
// then compares the bytes. A read past the input does not show as a difference: it hits the guard
// page and ends the process.
TEST(SlicedInput, EveryConversionEqualsTheWholeCopyWithNothingReadPastTheImage) {
    // Two MiB must hold the largest input of the sweep, 641x361 at four bytes a pixel, which is
    // 925604 bytes. Larger sizes in kSizes may need a larger region.
    GuardedRegion region(1 << 21);
    ASSERT_TRUE(region.IsReady());
    int conversions = 0, inPlace = 0;
    for (AVPixelFormat in : kInputs)
        for (const Output& target : kOutputs)
            for (const Shape& size : kSizes)
                for (int32_t flags : kFlagSets) {
                    // Rounds down: 161x97 at 3/2 gives 241x145. The lower bound of 2 would only
                    // matter for sizes smaller than those listed.
                    const Shape out{
                        std::max(2, size.width * target.numerator / target.denominator),
                        std::max(2, size.height * target.numerator / target.denominator)};
                    const AVPixelFormat outFormat = framebridge::PixelFormatFromCode(target.code);
                    // libswscale crashes on those at alignment 1: they convert through
                    // aligned copies (tests/host_image_test.cpp).
                    if (framebridge::NeedsAlignedRows(in, size.width, size.height, outFormat,
                                                      out.width, out.height))
                        continue;
                    SCOPED_TRACE(std::string(av_get_pix_fmt_name(in)) + " " +
                                 std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 " -> " + av_get_pix_fmt_name(outFormat) + " " +
                                 std::to_string(out.width) + "x" + std::to_string(out.height) +
                                 " flags " + std::to_string(flags));
                    const int inBytes = av_image_get_buffer_size(in, size.width, size.height, 1);
                    ASSERT_GT(inBytes, 0);
                    // The end is fixed at the guard, so the start and its alignment follow from
                    // the size. A 33x17 grey image has 561 bytes and starts at 15 modulo 64.
                    uint8_t* input = region.EndingAtGuard(static_cast<size_t>(inBytes));
                    FillPattern(input, static_cast<size_t>(inBytes),
                                static_cast<uint32_t>(conversions));
                    ConverterHandle converter;
                    ASSERT_EQ(CreateColorConvertor(&converter.value, in, size.width, size.height,
                                                   target.code, out.width, out.height, flags),
                              FB_CONVERT_OK);
                    inPlace += ConverterOf(converter).ReadsInPlace();
                    // Both routes start from the same filler, 0x3C; otherwise bytes that neither
                    // of them writes would count as differences.
                    std::vector<uint8_t> output(static_cast<size_t>(CalculateBufferSize(
                                                    target.code, out.width, out.height)),
                                                0x3C);
                    ASSERT_EQ(Convert(&converter.value, input, 0, output.data()), FB_CONVERT_OK);
                    const std::vector<uint8_t> expected =
                        ConvertWholeCopy(input, in, size, outFormat, out, flags, 0x3C);
                    // Only the packed image's bytes are compared, so a larger size from
                    // CalculateBufferSize does no harm.
                    if (!std::equal(expected.begin(), expected.end(), output.begin())) {
                        // This search needs no bound, because std::equal has just found a
                        // difference within the expected bytes.
                        size_t at = 0;
                        while (expected[at] == output[at]) ++at;
                        // Does not end the test, so one run reports every differing combination,
                        // whereas a failed ASSERT above stops the sweep.
                        ADD_FAILURE()
                            << "first difference at byte " << at << " of " << expected.size()
                            << (ConverterOf(converter).ReadsInPlace() ? " in place" : " copied");
                    }
                    // Combinations skipped for alignment never get here, so they don't weigh on
                    // the share of in-place conversions checked at the end.
                    ++conversions;
                }
    // The sweep must have gone through the in-place route for most cases.
    EXPECT_GT(inPlace, conversions / 2);
}

// Where two slices would change the result, or there is no room for a first
// slice, or libswscale's own threads convert, the whole copy stays.
TEST(SlicedInput, ConversionsThatNeedTheWholeImageKeepTheCopy) {
    // The first and last rows differ only in thread count, and the third and fourth only in output
    // size, so each pair isolates one reason for keeping the copy.
    const struct {
        AVPixelFormat in;
        Shape inSize;
        int32_t outCode;
        Shape outSize;
        int32_t threads;
        bool inPlace;
    } kRows[] = {
        {AV_PIX_FMT_YUV420P, {1920, 1080}, FB_PIXEL_CODE_BGR24, {1920, 1080}, 1, true},
        {AV_PIX_FMT_BGR24, {1920, 1080}, FB_PIXEL_CODE_RGBA, {1920, 1080}, 1, true},
        {AV_PIX_FMT_BGR24, {1920, 1080}, FB_PIXEL_CODE_YUV420P, {640, 360}, 1, true},
        {AV_PIX_FMT_BGR24, {1920, 1080}, FB_PIXEL_CODE_YUV420P, {1920, 1080}, 1, false},
        {AV_PIX_FMT_PAL8, {640, 480}, FB_PIXEL_CODE_BGR24, {640, 480}, 1, false},
        {AV_PIX_FMT_BAYER_BGGR8, {640, 480}, FB_PIXEL_CODE_BGR24, {640, 480}, 1, false},
        {AV_PIX_FMT_YUV420P, {8, 8}, FB_PIXEL_CODE_BGR24, {8, 8}, 1, false},
        {AV_PIX_FMT_RGBA, {16, 7}, FB_PIXEL_CODE_BGR24, {16, 7}, 1, false},
        {AV_PIX_FMT_YUV420P, {1920, 1080}, FB_PIXEL_CODE_BGR24, {1920, 1080}, 4, false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(row.in)) + " " +
                     std::to_string(row.inSize.width) + "x" + std::to_string(row.inSize.height) +
                     " -> code " + std::to_string(row.outCode) + ", threads " +
                     std::to_string(row.threads));
        ConverterHandle converter;
        ASSERT_EQ(
            CreateColorConvertor(&converter.value, row.in, row.inSize.width, row.inSize.height,
                                 row.outCode, row.outSize.width, row.outSize.height, SWS_BILINEAR),
            FB_CONVERT_OK);
        // With several threads, one conversion runs before the route is asked for; with one
        // thread, the route is read straight after creation. The converted bytes themselves are
        // not checked here.
        if (row.threads != 1) {
            ASSERT_EQ(SetColorConvertorThreadCount(&converter.value, row.threads), FB_CONVERT_OK);
            const int inBytes =
                av_image_get_buffer_size(row.in, row.inSize.width, row.inSize.height, 1);
            std::vector<uint8_t> input(static_cast<size_t>(inBytes), 0x80);
            std::vector<uint8_t> output(static_cast<size_t>(
                CalculateBufferSize(row.outCode, row.outSize.width, row.outSize.height)));
            ASSERT_EQ(Convert(&converter.value, input.data(), 0, output.data()), FB_CONVERT_OK);
        }
        EXPECT_EQ(ConverterOf(converter).ReadsInPlace(), row.inPlace);
    }
}

}  // namespace
