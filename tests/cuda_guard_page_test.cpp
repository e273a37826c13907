// Deliveries from a CUDA decoder (through the driver stand-in) into host
// buffers of exactly the size the header names, each ending at an
// inaccessible page: the staged libswscale pass writes the image and not a
// byte after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "convert/pixel_format_codes.h"
#include "cuda_control.h"
#include "decode_loop.h"
#include "framebridge.h"
#include "guard_page.h"
#include "media_file.h"

namespace {

struct OutputShape {
    int32_t code, width, height;
};

// Every output code at a few small sizes, and the ones seen to write past
// their image in a plain libswscale pass.
std::vector<OutputShape> Shapes() {
    std::vector<OutputShape> shapes = {{FB_PIXEL_CODE_YUV422P, 10, 3},
                                       {FB_PIXEL_CODE_YUV411P, 20, 5},
                                       {FB_PIXEL_CODE_BGR24, 200, 4}};
    for (int32_t code :
         {FB_PIXEL_CODE_YUV420P, FB_PIXEL_CODE_RGB24, FB_PIXEL_CODE_BGR24, FB_PIXEL_CODE_YUV422P,
          FB_PIXEL_CODE_YUV444P, FB_PIXEL_CODE_YUV411P, FB_PIXEL_CODE_GRAY8, FB_PIXEL_CODE_ARGB,
          FB_PIXEL_CODE_RGBA, FB_PIXEL_CODE_ABGR, FB_PIXEL_CODE_BGRA})
        for (const auto& size : {std::pair<int32_t, int32_t>{1, 1}, {3, 3}, {2, 1}, {31, 7}})
            shapes.push_back({code, size.first, size.second});
    return shapes;
}

std::string Shape(int32_t code, int32_t width, int32_t height) {
    return "code " + std::to_string(code) + " " + std::to_string(width) + "x" +
           std::to_string(height);
}

class CudaGuardPage : public CudaTest {
protected:
    void SetUp() override {
        CudaTest::SetUp();
        if (IsSkipped()) return;
        file = ReadMediaFile(FixturePath("h264_bframes.h264"));
        // A few pictures are enough for each shape; every shape makes a
        // decoder of its own.
        file.packets.resize(4);
    }
    MediaFile file;
};

// FillOutBuffer into GetOutBufferSize bytes: the 64 bytes after the image
// stay as they were.
TEST_F(CudaGuardPage, FillOutBufferWritesOnlyTheImage) {
    GuardedRegion region(4096);
    ASSERT_TRUE(region.IsReady());
    for (const OutputShape& shape : Shapes()) {
        DecoderHandle decoder;
        ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
        ASSERT_EQ(SetOutFrameFormat(&decoder, 0, shape.code, shape.width, shape.height),
                  FB_OUTPUT_OK);
        const std::vector<uint8_t> untouched(64, 0xA5);
        size_t frames = 0;
        DecodeEachFrame(&decoder, file, [&](size_t) {
            const int32_t bytes = GetOutBufferSize(&decoder);
            uint8_t* buffer = region.EndingAtGuard(static_cast<size_t>(bytes));
            std::memset(buffer, 0xA5, static_cast<size_t>(bytes));
            ASSERT_EQ(FillOutBuffer(&decoder, buffer), FB_OUTPUT_OK)
                << Shape(shape.code, shape.width, shape.height);
            EXPECT_EQ(std::memcmp(buffer + bytes - 64, untouched.data(), 64), 0)
                << Shape(shape.code, shape.width, shape.height);
            ++frames;
        });
        EXPECT_GT(frames, 0u);
    }
}

// FillTwoOutBufferGpu's buffers hold exactly their images: a staged first
// output and the second, each ending at a guard page.
TEST_F(CudaGuardPage, TwoOutputsStayInsideTheirImages) {
    GuardedRegion first(4096), second(4096);
    ASSERT_TRUE(first.IsReady() && second.IsReady());
    for (const OutputShape& shape : Shapes()) {
        DecoderHandle decoder;
        ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
        const int32_t format = framebridge::PixelFormatFromCode(shape.code);
        const int size1 = av_image_get_buffer_size(static_cast<AVPixelFormat>(format), shape.width,
                                                   shape.height, 1);
        const int size2 = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 5, 3, 1);
        size_t frames = 0;
        DecodeEachFrame(&decoder, file, [&](size_t) {
            ASSERT_EQ(FillTwoOutBufferGpu(&decoder, format, shape.width, shape.height,
                                          first.EndingAtGuard(static_cast<size_t>(size1)),
                                          AV_PIX_FMT_YUV420P, 5, 3,
                                          second.EndingAtGuard(static_cast<size_t>(size2))),
                      FB_OUTPUT_OK)
                << Shape(shape.code, shape.width, shape.height);
            ++frames;
        });
        EXPECT_GT(frames, 0u);
    }
}

}  // namespace
