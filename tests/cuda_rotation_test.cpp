// Upright pictures from a CUDA decoder: the GPU pass scales to the unturned
// size, the host turns its result (and finishes a staged format), equal to
// the ffmpeg program running the same chain through the driver stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_control.h"
#include "decode_loop.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"

namespace {

// Each case runs one H.264 file twice, through an ffmpeg filter chain and through the library's
// CUDA decoder with a rotation set, and compares the MD5 sums picture by picture. The cases cover
// a turn with no further conversion and turns combined with a host-side rescale or format change.
const char* kFixture = "h264_1920x1080.h264";

// The GPU half of a chain. The format is named twice because hwdownload must hand over the same
// software format that scale_cuda produced.
std::string Scale(int width, int height, const char* format) {
    return "format=cuda,scale_cuda=" + std::to_string(width) + ":" + std::to_string(height) +
           ":interp_algo=bilinear:format=" + format + ",hwdownload,format=" + format;
}

struct TurnedCase {
    const char* name;
    int32_t code;
    // For a quarter turn the chain scales to the swapped size: 360x640 here goes with Scale(640,
    // 360).
    int32_t width, height;  // the upright output
    int32_t degrees;
    std::string cliChain;
};

// gtest finds this by argument-dependent lookup and shows the case name instead of raw bytes.
void PrintTo(const TurnedCase& c, std::ostream* out) { *out << c.name; }

class CudaRotation : public CudaTest, public ::testing::WithParamInterface<TurnedCase> {};

TEST_P(CudaRotation, TurnedPicturesEqualTheCliRunningTheSameChain) {
    const TurnedCase& c = GetParam();
    auto expected =
        FfmpegFrameMd5(std::string("-hwaccel cuda -hwaccel_output_format cuda -i "
                                   "{fixtures}/") +
                       kFixture + " -map 0:v:0 -fps_mode passthrough -vf " + c.cliChain);
    if (!expected) GTEST_SKIP() << "no ffmpeg oracle";
    const MediaFile file = ReadMediaFile(FixturePath(kFixture));
    DecoderHandle decoder;
    ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, c.code, c.width, c.height), FB_OUTPUT_OK);
    ASSERT_EQ(SetOutRotation(&decoder, c.degrees), FB_OUTPUT_OK);
    std::vector<std::string> frames;
    // A failed ASSERT leaves only this lambda, so that picture adds no sum and the final
    // comparison fails too.
    DecodeEachFrame(&decoder, file, [&](size_t) {
        const int32_t size = GetOutBufferSize(&decoder);
        ASSERT_EQ(size, CalculateBufferSize(c.code, c.width, c.height));
        // The non-zero fill makes unwritten picture bytes change the sum.
        std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xA5);
        ASSERT_EQ(FillOutBufferChecked(&decoder, buffer.data(), size), FB_OUTPUT_OK);
        // The last 64 bytes of the reported size stay out of the sum, which covers the picture
        // alone.
        frames.push_back(Md5Hex(buffer.data(), static_cast<size_t>(size - 64)));
    });
    EXPECT_EQ(frames, *expected);
}

// A quarter turn would swap the axis on which 4:2:2 halves its chroma, so that case turns in 4:4:4
// and converts afterwards.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, CudaRotation,
    ::testing::Values(TurnedCase{"Yuv420pDirectQuarterTurn", FB_PIXEL_CODE_YUV420P, 360, 640, 90,
                                 Scale(640, 360, "yuv420p") + ",transpose=clock"},
                      TurnedCase{"Bgr24StagedHalfTurn", FB_PIXEL_CODE_BGR24, 320, 180, 180,
                                 Scale(320, 184, "yuv420p") +
                                     ",scale=320:180:flags=fast_bilinear,format=bgr24,hflip,vflip"},
                      TurnedCase{
                          "Rgb48StagedQuarterTurn", FB_PIXEL_CODE_RGB48LE, 360, 640, 90,
                          Scale(640, 360, "yuv420p") +
                              ",scale=640:360:flags=fast_bilinear,format=rgb48le,transpose=clock"},
                      TurnedCase{"Yuv422pThroughFourFourFour", FB_PIXEL_CODE_YUV422P, 360, 640, 270,
                                 Scale(640, 360, "yuv444p") +
                                     ",transpose=cclock,scale=flags=fast_bilinear,format=yuv422p"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
