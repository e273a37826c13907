// The colour converter on host images laid out at alignment 1 with nothing
// after them: the input ends at an unreadable page, the conversions
// libswscale's SIMD code crashes on at packed rows go through aligned copies,
// and every result matches a direct libswscale call on padded copies.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "convert/host_image_converter.h"
#include "convert/pixel_format_codes.h"
#include "convert/scaler_setup.h"
#include "framebridge.h"

namespace {

// `bytes` of memory that end where an inaccessible page begins.
class GuardedBlock {
public:
    explicit GuardedBlock(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        length_ = (bytes + page - 1) / page * page + page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, length_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        mprotect(base_ + length_ - page, page, PROT_NONE);
        data_ = base_ + length_ - page - bytes;
    }
    ~GuardedBlock() { munmap(base_, length_); }
    uint8_t* data() { return data_; }

private:
    uint8_t* base_;
    uint8_t* data_;
    size_t length_;
};

void FillPattern(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 641) & 0xff);
}

// libswscale called directly for what an untagged host image promises: a
// full-range (YUVJ) source stays full range into a YUV output, its samples
// kept; every other pair converts as libswscale's defaults do.
SwsContext* DirectContext(AVPixelFormat inFormat, int inW, int inH, AVPixelFormat outFormat, int outW,
                          int outH, int flags) {
    if (inFormat == AV_PIX_FMT_YUVJ420P) {
        switch (outFormat) {
            case AV_PIX_FMT_YUV420P: outFormat = AV_PIX_FMT_YUVJ420P; break;
            case AV_PIX_FMT_YUV422P: outFormat = AV_PIX_FMT_YUVJ422P; break;
            case AV_PIX_FMT_YUV444P: outFormat = AV_PIX_FMT_YUVJ444P; break;
            case AV_PIX_FMT_YUV411P: outFormat = AV_PIX_FMT_YUVJ411P; break;
            default: break;
        }
    }
    return sws_getContext(inW, inH, inFormat, outW, outH, outFormat, flags, nullptr, nullptr, nullptr);
}

// The oracle for rows at alignment 1: libswscale on the same layout with
// room after the image.
std::vector<uint8_t> PaddedOracle(const uint8_t* input, AVPixelFormat inFormat, int inW, int inH,
                                  AVPixelFormat outFormat, int outW, int outH, int flags) {
    const int inBytes = av_image_get_buffer_size(inFormat, inW, inH, 1);
    std::vector<uint8_t> padded(input, input + inBytes);
    padded.resize(padded.size() + 4096);
    std::vector<uint8_t> output(static_cast<size_t>(av_image_get_buffer_size(outFormat, outW, outH, 1)) + 4096);
    uint8_t* inPlanes[4];
    uint8_t* outPlanes[4];
    int inLines[4], outLines[4];
    av_image_fill_arrays(inPlanes, inLines, padded.data(), inFormat, inW, inH, 1);
    av_image_fill_arrays(outPlanes, outLines, output.data(), outFormat, outW, outH, 1);
    SwsContext* context = DirectContext(inFormat, inW, inH, outFormat, outW, outH, flags);
    EXPECT_NE(context, nullptr);
    EXPECT_GT(sws_scale(context, inPlanes, inLines, 0, inH, outPlanes, outLines), 0);
    sws_freeContext(context);
    output.resize(output.size() - 4096);
    return output;
}

// The oracle for the conversions that crash at alignment 1: libswscale on
// 64-byte aligned images with room after every row, packed back.
std::vector<uint8_t> AlignedOracle(const uint8_t* input, AVPixelFormat inFormat, int inW, int inH,
                                   AVPixelFormat outFormat, int outW, int outH, int flags) {
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    in->format = inFormat, in->width = inW, in->height = inH;
    out->format = outFormat, out->width = outW, out->height = outH;
    EXPECT_EQ(av_frame_get_buffer(in, 64), 0);
    EXPECT_EQ(av_frame_get_buffer(out, 64), 0);
    uint8_t* planes[4];
    int lines[4];
    av_image_fill_arrays(planes, lines, input, inFormat, inW, inH, 1);
    av_image_copy(in->data, in->linesize, const_cast<const uint8_t**>(planes), lines, inFormat, inW, inH);
    SwsContext* context = DirectContext(inFormat, inW, inH, outFormat, outW, outH, flags);
    EXPECT_NE(context, nullptr);
    EXPECT_GT(sws_scale(context, in->data, in->linesize, 0, inH, out->data, out->linesize), 0);
    sws_freeContext(context);
    std::vector<uint8_t> packed(static_cast<size_t>(av_image_get_buffer_size(outFormat, outW, outH, 1)));
    av_image_copy_to_buffer(packed.data(), static_cast<int>(packed.size()), out->data, out->linesize,
                            outFormat, outW, outH, 1);
    av_frame_free(&out);
    av_frame_free(&in);
    return packed;
}

struct Conversion {
    AVPixelFormat inFormat;
    int32_t inW, inH, outCode, outW, outH, flags;
};

using Oracle = std::vector<uint8_t> (*)(const uint8_t*, AVPixelFormat, int, int, AVPixelFormat,
                                        int, int, int);

// Converts through the handle with the input ending at a guard page; the
// output must equal the oracle's.
void ExpectConvertsLikeTheOracle(const Conversion& c, Oracle oracle) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.inFormat)) + " " + std::to_string(c.inW) + "x" +
                 std::to_string(c.inH) + " -> code " + std::to_string(c.outCode) + " " +
                 std::to_string(c.outW) + "x" + std::to_string(c.outH) + " flags " +
                 std::to_string(c.flags));
    const int inBytes = av_image_get_buffer_size(c.inFormat, c.inW, c.inH, 1);
    ASSERT_GT(inBytes, 0);
    GuardedBlock input(static_cast<size_t>(inBytes));
    FillPattern(input.data(), static_cast<size_t>(inBytes));
    void* converter = nullptr;
    ASSERT_EQ(CreateColorConvertor(&converter, c.inFormat, c.inW, c.inH, c.outCode, c.outW, c.outH,
                                   c.flags), FB_CONVERT_OK);
    std::vector<uint8_t> output(static_cast<size_t>(CalculateBufferSize(c.outCode, c.outW, c.outH)));
    EXPECT_EQ(Convert(&converter, input.data(), 0, output.data()), FB_CONVERT_OK);
    FreeColorConvertor(&converter);
    const std::vector<uint8_t> expected = oracle(input.data(), c.inFormat, c.inW, c.inH,
                                                 framebridge::PixelFormatFromCode(c.outCode), c.outW, c.outH, c.flags);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
}

const int32_t kFlagSets[] = {SWS_FAST_BILINEAR, SWS_FAST_BILINEAR | SWS_ACCURATE_RND, SWS_BILINEAR,
                             SWS_BICUBIC, SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND | SWS_BITEXACT};

// The pairs tests/sweep/converter_sweep.cpp found crashing inside FFmpeg
// 5.1 with rows at alignment 1: semi-planar to planar at the same size, at
// every width that is not a multiple of 32 from 5 up, with every flag set.
TEST(HostImages, SemiPlanarPairsThatCrashedLibswscaleConvertCorrectly) {
    const struct { AVPixelFormat in; int32_t outCode; } kPairs[] = {
        {AV_PIX_FMT_NV12, FB_PIXEL_CODE_YUV420P}, {AV_PIX_FMT_NV21, FB_PIXEL_CODE_YUV420P},
        {AV_PIX_FMT_NV24, FB_PIXEL_CODE_YUV444P}, {AV_PIX_FMT_NV42, FB_PIXEL_CODE_YUV444P}};
    const struct { int32_t w, h; } kSizes[] = {{176, 144}, {720, 576}, {720, 480}, {1366, 768},
                                                {5, 16}, {37, 5}, {62, 1}};
    for (const auto& pair : kPairs)
        for (const auto& size : kSizes)
            for (int32_t flags : kFlagSets)
                ExpectConvertsLikeTheOracle({pair.in, size.w, size.h, pair.outCode, size.w, size.h, flags},
                                            AlignedOracle);
}

// Every output code from common camera and file formats, the same size and
// scaled, with the input's last byte right before an unreadable page.
TEST(HostImages, NothingAfterTheInputImageIsRead) {
    const AVPixelFormat kInputs[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
                                     AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12,     AV_PIX_FMT_YUYV422,
                                     AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGR24,    AV_PIX_FMT_RGB24,
                                     AV_PIX_FMT_BGRA,    AV_PIX_FMT_RGBA,     AV_PIX_FMT_GRAY8,
                                     AV_PIX_FMT_PAL8,    AV_PIX_FMT_YUV420P10LE};
    const int32_t kCodes[] = {0, 2, 3, 4, 5, 7, 8, 27, 28, 29, 30};
    const struct { int32_t inW, inH, outW, outH; } kShapes[] = {
        {1920, 1080, 640, 360}, {37, 5, 37, 5}, {21, 16, 15, 11}, {3, 1, 3, 1}};
    for (AVPixelFormat in : kInputs)
        for (int32_t code : kCodes)
            for (const auto& shape : kShapes) {
                // libswscale itself crashes on those at alignment 1
                const bool aligned = framebridge::NeedsAlignedRows(in, shape.inW, shape.inH,
                                                               framebridge::PixelFormatFromCode(code), shape.outW, shape.outH);
                ExpectConvertsLikeTheOracle({in, shape.inW, shape.inH, code, shape.outW, shape.outH, SWS_BILINEAR},
                                            aligned ? AlignedOracle : PaddedOracle);
            }
}

// A stream can tag its frames with numbers outside FFmpeg's enums (MPEG-4
// Part 2 copies 8 bits): they count as unspecified.
TEST(HostImages, UnknownColourTagsCountAsUnspecified) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    const int unknown = 73;
    std::memcpy(&frame->colorspace, &unknown, sizeof unknown);
    std::memcpy(&frame->color_range, &unknown, sizeof unknown);
    const framebridge::ColorDetails details = framebridge::ColorDetailsOf(frame);
    EXPECT_EQ(details.swsMatrix, SWS_CS_DEFAULT);
    EXPECT_FALSE(details.fullRange);
    av_frame_free(&frame);
}

}  // namespace
