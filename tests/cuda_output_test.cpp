// Frames from the GPU into host buffers: the scale_cuda converters, checked
// against the ffmpeg CLI running the same chains through the same CUDA
// driver stand-in.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/imgutils.h>
}

#include "convert/conversion_state.h"
#include "convert/dual_filter_video_converter.h"
#include "convert/filter_video_converter.h"
#include "cuda_control.h"
#include "decode_loop.h"
#include "decoder/gpu_video_decoder.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"

namespace {

// The tests' decoder and the CLI commands both read this file, so their frame lists can be
// compared one to one. Tests below rely on its size, 1920x1080, and on its four pictures.
const char* kFixture = "h264_1920x1080.h264";

// The cast checks nothing at run time, so the handle must hold a decoder made by CreateGpuCuda.
// The software decoder in ArgumentFailures must never be passed here.
framebridge::GpuVideoDecoder& GpuOf(DecoderHandle& handle) {
    return *static_cast<framebridge::GpuVideoDecoder*>(handle.value);
}
// This state belongs to the FillOutBuffer path. The converter for two outputs is kept apart from
// it and is reached through GpuOf(handle).DualConverter().
framebridge::ConversionState& StateOf(DecoderHandle& handle) { return GpuOf(handle).Conversion(); }
// Gives null when no converter has been built yet as well as when the current one is of another
// type, so callers check the result before they use it.
framebridge::FilterVideoConverter* FilterOf(DecoderHandle& handle) {
    return dynamic_cast<framebridge::FilterVideoConverter*>(StateOf(handle).converter.get());
}

// Scale(1282, 722, "yuv420p") gives
// "format=cuda,scale_cuda=1282:722:interp_algo=bilinear:format=yuv420p". The text goes to the CLI
// and is also compared with the converter's own scaleChain, so it has to match the library's
// wording exactly.
std::string Scale(int width, int height, const char* format) {
    return "format=cuda,scale_cuda=" + std::to_string(width) + ":" + std::to_string(height) +
           ":interp_algo=bilinear:format=" + format;
}

// The CLI running `chain` on the fixture's CUDA frames.
std::optional<std::vector<std::string>> CliFrames(const std::string& chain) {
    // Frames stay in GPU memory because of -hwaccel_output_format cuda, which scale_cuda needs as
    // input. Passthrough stops the CLI from repeating or dropping frames to suit their timestamps,
    // so its list has one digest for each decoded picture.
    return FfmpegFrameMd5(std::string("-hwaccel cuda -hwaccel_output_format cuda -i {fixtures}/") + kFixture +
                          " -map 0:v:0 -fps_mode passthrough -vf " + chain);
}

// The size is passed separately so that a caller can leave trailing bytes of the buffer out of the
// digest.
std::string Md5Of(const std::vector<uint8_t>& bytes, size_t size) { return Md5Hex(bytes.data(), size); }

// A CUDA decoder over the 1920x1080 fixture that calls back after each frame.
class CudaOutput : public CudaTest {
protected:
    // A skip inside CudaTest::SetUp returns only from that function, hence the test of IsSkipped
    // before a decoder is created. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        CudaTest::SetUp();
        if (IsSkipped()) return;
        file = ReadMediaFile(FixturePath(kFixture));
        ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
        ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    }
    // GoogleTest also calls this after a skipped or failed SetUp, when there may be no decoder.
    // Members are destroyed only after TearDown has finished, so freeing the decoder here is what
    // puts its release ahead of the base class's cleanup.
    void TearDown() override {
        FreeDecoder(&decoder.value);
        CudaTest::TearDown();
    }
    // An ASSERT that fails inside the callback returns from that one call of the lambda, not from
    // the test, so the checks placed after Decode still run.
    size_t Decode(const std::function<void(size_t)>& onFrame) { return DecodeEachFrame(&decoder, file, onFrame); }

    MediaFile file;
    DecoderHandle decoder;
};

// One output through FillOutBuffer, every frame, compared with the CLI.
struct OneOutputCase {
    const char* name;
    int32_t code;
    // Zero for both asks for the decoded size: those cases expect the GPU pass to scale to
    // 1920x1080.
    int width, height;
    // True when the GPU pass already yields the requested picture, so the converter has neither a
    // staging frame nor a libswscale context.
    bool direct;
    // Equal to the output size in the direct cases. In staged cases it can be larger: 1281x721
    // goes through 1282x722, and 1284x720 through 1288x720.
    int gpuWidth, gpuHeight;  // what the GPU pass scales to
    // Starts with a comma when not empty, because it is appended straight after the download's
    // format filter.
    const char* cliChain;     // after the GPU pass: hwdownload and any CPU step
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const OneOutputCase& c, std::ostream* out) { *out << c.name; }

// The GPU pass scales into yuv444p for a yuv444p output and into yuv420p for every other.
const char* GpuFormatOf(const OneOutputCase& c) { return c.code == 5 ? "yuv444p" : "yuv420p"; }

// The CLI running the case's chain: the GPU pass, the download and any CPU step.
std::optional<std::vector<std::string>> CliFramesOf(const OneOutputCase& c) {
    // The same format is named twice: as the target of scale_cuda and after hwdownload, which can
    // only hand out the software format the GPU frames hold. The Bgr24StagedThroughAnEvenSize case
    // becomes scale_cuda to 1282:722 in yuv420p, a download as yuv420p, then a CPU scale to
    // 1281:721 and bgr24.
    const char* gpuFormat = GpuFormatOf(c);
    return CliFrames(Scale(c.gpuWidth, c.gpuHeight, gpuFormat) + ",hwdownload,format=" + gpuFormat + c.cliChain);
}

class CudaOneOutput : public CudaOutput, public ::testing::WithParamInterface<OneOutputCase> {};

// Beyond the digests, this looks into the converter to make sure that the expected path, direct or
// staged, produced the picture. Equal pixels alone would not show which one ran.
TEST_P(CudaOneOutput, PicturesEqualTheCliRunningTheSameChain) {
    const OneOutputCase& c = GetParam();
    const char* gpuFormat = GpuFormatOf(c);
    auto expected = CliFramesOf(c);
    if (!expected) GTEST_SKIP() << "no ffmpeg oracle";

    // Requested once, before the first picture, so nothing changes during the run and a single
    // converter can serve every frame.
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, c.code, c.width, c.height), FB_OUTPUT_OK);
    std::vector<std::string> frames;
    uint64_t first = 0;
    Decode([&](size_t index) {
        const int32_t size = GetOutBufferSize(&decoder);
        // The fill value makes bytes the conversion failed to write show up in the digest instead
        // of passing as zeros.
        std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xA5);
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        // GetOutBufferSize counts 64 bytes beyond the image, which the CLI's frames lack. For
        // 1280x720 yuv420p the image is 1382400 bytes and the reported size 1382464, so the digest
        // covers the first 1382400.
        frames.push_back(Md5Of(buffer, static_cast<size_t>(size - 64)));
        auto* converter = FilterOf(decoder);
        ASSERT_NE(converter, nullptr);
        // The serial identifies a converter object: a changed value means that it was rebuilt,
        // even if the new one has the same settings.
        if (index == 0) first = converter->serial;
        EXPECT_EQ(converter->serial, first);  // one converter serves the run
        EXPECT_EQ(converter->directOutput, c.direct);
        EXPECT_EQ(converter->stagingFrame == nullptr, c.direct);
        EXPECT_EQ(converter->swsContext == nullptr, c.direct);
        EXPECT_EQ(converter->scaleChain, Scale(c.gpuWidth, c.gpuHeight, gpuFormat) + ",format=cuda");
        // The buffer source: the decoded size, CUDA frames, 1/120 time base.
        const AVFilterLink* link = converter->graph.source->outputs[0];
        EXPECT_EQ(link->w, 1920);
        EXPECT_EQ(link->h, 1080);
        EXPECT_EQ(link->format, AV_PIX_FMT_CUDA);
        EXPECT_EQ(av_cmp_q(link->time_base, AVRational{1, 120}), 0);
        EXPECT_EQ(StateOf(decoder).outFrame->data[0], nullptr);
    });
    // Comparing whole vectors checks the number and order of the pictures along with their
    // contents.
    EXPECT_EQ(frames, *expected);
}

// The staged libswscale pass on three threads (where its rows allow it)
// writes the same pictures; the count is part of the converter.
TEST_P(CudaOneOutput, ThreeOutputThreadsWriteTheSamePictures) {
    const OneOutputCase& c = GetParam();
    auto expected = CliFramesOf(c);
    if (!expected) GTEST_SKIP() << "no ffmpeg oracle";

    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, c.code, c.width, c.height), FB_OUTPUT_OK);
    // Set before the first FillOutBuffer, so the converter is built with three threads from the
    // start and no rebuild takes place during the run.
    ASSERT_EQ(SetOutputThreadCount(&decoder, 3), FB_OUTPUT_OK);
    std::vector<std::string> frames;
    Decode([&](size_t) {
        const int32_t size = GetOutBufferSize(&decoder);
        std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xA5);
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        frames.push_back(Md5Of(buffer, static_cast<size_t>(size - 64)));
        ASSERT_NE(FilterOf(decoder), nullptr);
        // Holds for the direct cases too, although they have no libswscale pass to split among
        // threads.
        EXPECT_EQ(FilterOf(decoder)->threadCount, 3);
    });
    EXPECT_EQ(frames, *expected);
}

// The expected GPU sizes are written out by hand and not computed, so a change to the library's
// rounding fails here. The names become part of the test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, CudaOneOutput,
    ::testing::Values(
        OneOutputCase{"Yuv420pDirect", 0, 1280, 720, true, 1280, 720, ""},
        OneOutputCase{"Yuv444pDirect", 5, 1280, 720, true, 1280, 720, ""},
        OneOutputCase{"SameSizeYuv420pStillScalesOnTheGpu", 0, 0, 0, true, 1920, 1080, ""},
        OneOutputCase{"Bgr24StagedThroughAnEvenSize", 3, 1281, 721, false, 1282, 722,
                      ",scale=1281:721:flags=fast_bilinear,format=bgr24"},
        OneOutputCase{"RgbaStagedThrough1288", 28, 1284, 720, false, 1288, 720,
                      ",scale=1284:720:flags=fast_bilinear,format=rgba"},
        OneOutputCase{"Bgr24AtTheDecodedSizeOnlyChangesTheFormatOnTheGpu", 3, 0, 0, false, 1920, 1080,
                      ",scale=1920:1080:flags=fast_bilinear,format=bgr24"}),
    [](const auto& info) { return std::string(info.param.name); });

// FFmpeg's download copies height/2 chroma rows; for an odd height the last
// row of each chroma plane is the one above it.
void ExpectLastChromaRowsFilled(const std::vector<uint8_t>& buffer, int width, int height) {
    uint8_t* planes[4];
    int lines[4];
    // An alignment of 1 packs the rows without padding, so each chroma line is (width + 1) / 2
    // bytes: 640 for a width of 1280 and 321 for 641.
    av_image_fill_arrays(planes, lines, buffer.data(), AV_PIX_FMT_YUV420P, width, height, 1);
    // Height 721 gives 361 chroma rows while the download copies 360, so row 360 must repeat row
    // 359. The comparison reads row rows - 2, so the height must be at least 3.
    const int rows = (height + 1) / 2;
    for (int plane = 1; plane < 3; ++plane)
        EXPECT_EQ(std::memcmp(planes[plane] + (rows - 1) * lines[plane], planes[plane] + (rows - 2) * lines[plane],
                              static_cast<size_t>(lines[plane])), 0)
            << "plane " << plane;
}

// All of a 4:2:0 image but the last row of each chroma plane.
std::string Md5WithoutLastChromaRows(const std::vector<uint8_t>& buffer, int width, int height) {
    // Offsets come from the width and height alone, so a buffer with extra bytes after its image
    // gives the same digest as one of exact size.
    uint8_t* planes[4];
    int lines[4];
    av_image_fill_arrays(planes, lines, buffer.data(), AV_PIX_FMT_YUV420P, width, height, 1);
    const int rows = (height + 1) / 2;
    // With packed rows the luma plane is the first width * height bytes. For 1280x721 that is
    // 922880 bytes, and the loop adds 360 rows of 640 for each chroma plane, 1383680 in all.
    std::vector<uint8_t> kept(buffer.begin(), buffer.begin() + width * height);
    for (int plane = 1; plane < 3; ++plane)
        kept.insert(kept.end(), planes[plane], planes[plane] + (rows - 1) * lines[plane]);
    return Md5Hex(kept.data(), kept.size());
}

// The CLI's frames of an odd-height 4:2:0 output: its rawvideo output packs
// the same layout, whose last chroma rows FFmpeg's download never wrote.
std::vector<std::string> CliWithoutLastChromaRows(int width, int height) {
    std::vector<std::string> frames;
    // Raw frames are read here instead of ready digests, because the unwritten chroma rows have to
    // be cut out before hashing. The CLI's messages are discarded, so they don't mix with the test
    // output.
    const std::string command = std::string("ffmpeg -nostdin -v error -hwaccel cuda -hwaccel_output_format cuda -i ") +
                                FIXTURE_DIR + "/" + kFixture + " -vf " + Scale(width, height, "yuv420p") +
                                ",hwdownload,format=yuv420p -f rawvideo - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    // popen starts a shell, so it succeeds even when ffmpeg is not installed. The first read then
    // comes up short and the list stays empty, which callers take as a reason to skip.
    if (!pipe) return frames;
    // Must equal the CLI's packed frame exactly, or every frame after the first would start at the
    // wrong byte. For 1280x721 it is 922880 + 2 * 361 * 640 = 1384960.
    const size_t frameSize = PackedImageSize(AV_PIX_FMT_YUV420P, width, height);
    std::vector<uint8_t> frame(frameSize);
    // Only whole frames count: a short read at the end of the stream ends the loop and drops the
    // partial data.
    while (fread(frame.data(), 1, frameSize, pipe) == frameSize)
        frames.push_back(Md5WithoutLastChromaRows(frame, width, height));
    pclose(pipe);
    return frames;
}

using CudaOddHeight = CudaOutput;

// The two checks complete each other: the CLI digest covers all but the last chroma rows, and
// those are compared with the rows above them in our own buffer.
TEST_F(CudaOddHeight, DirectOutputWritesTheLastChromaRow) {
    const std::vector<std::string> expected = CliWithoutLastChromaRows(1280, 721);
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg CLI";
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 0, 1280, 721), FB_OUTPUT_OK);
    std::vector<std::string> frames;
    Decode([&](size_t) {
        std::vector<uint8_t> buffer(static_cast<size_t>(GetOutBufferSize(&decoder)), 0xA5);
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        ExpectLastChromaRowsFilled(buffer, 1280, 721);
        frames.push_back(Md5WithoutLastChromaRows(buffer, 1280, 721));
    });
    EXPECT_EQ(frames, expected);
}

// ------------------------------------------------------------------------
// Two outputs in one call.

using CudaTwoOutputs = CudaOutput;

TEST_F(CudaTwoOutputs, StagedFirstAndDirectSecondEqualTheCli) {
    auto first = CliFrames(Scale(1280, 720, "yuv420p") + ",hwdownload,format=yuv420p,scale=1280:720:flags=fast_bilinear,format=bgr24");
    auto second = CliFrames(Scale(640, 360, "yuv420p") + ",hwdownload,format=yuv420p");
    if (!first || !second) GTEST_SKIP() << "no ffmpeg oracle";
    // Sized to the images alone, 2764800 and 345600 bytes. Unlike FillOutBuffer, this call needs
    // no 64 extra bytes.
    std::vector<uint8_t> buffer1(1280 * 720 * 3), buffer2(640 * 360 * 3 / 2);
    std::vector<std::string> frames1, frames2;
    uint64_t kept = 0;
    Decode([&](size_t index) {
        // Formats are passed here as AVPixelFormat values, not as the output codes that
        // SetOutFrameFormat takes.
        ASSERT_EQ(FillTwoOutBufferGpu(&decoder, AV_PIX_FMT_BGR24, 1280, 720, buffer1.data(), AV_PIX_FMT_YUV420P,
                                      640, 360, buffer2.data()), FB_OUTPUT_OK);
        frames1.push_back(Md5Of(buffer1, buffer1.size()));
        frames2.push_back(Md5Of(buffer2, buffer2.size()));
        auto* converter = GpuOf(decoder).DualConverter();
        if (index == 0) {
            kept = converter->serial;
            // One graph splits the picture and scales each branch by itself, so a single decoded
            // picture feeds both outputs. The first branch stops at yuv420p, and libswscale makes
            // bgr24 from it after the download.
            EXPECT_STREQ(converter->description,
                         "[in] split=2 [pad_split_1] [pad_split_2];[pad_split_1] "
                         "format=cuda,scale_cuda=1280:720:interp_algo=bilinear:format=yuv420p,format=cuda [out1];"
                         "[pad_split_2] format=cuda,scale_cuda=640:360:interp_algo=bilinear:format=yuv420p,format=cuda "
                         "[out2]");
            EXPECT_FALSE(converter->directOutput1);
            EXPECT_NE(converter->swsContext, nullptr);
            // The value 1 is libswscale's SWS_FAST_BILINEAR, the flag the CLI chain above names as
            // fast_bilinear. This test never requested any flags.
            EXPECT_EQ(StateOf(decoder).Settled().scalerFlags, 1);  // fixed for later builds
            EXPECT_EQ(StateOf(decoder).converter, nullptr);  // FillOutBuffer's is separate
        }
        EXPECT_EQ(converter->serial, kept);
    });
    EXPECT_EQ(frames1, *first);
    EXPECT_EQ(frames2, *second);
}

// From the second picture on the staged first output runs on three threads:
// a rebuild, then the same pictures.
TEST_F(CudaTwoOutputs, AThreadCountRebuildsAndTheStagedPassWritesTheSamePictures) {
    auto first = CliFrames(Scale(1280, 720, "yuv420p") + ",hwdownload,format=yuv420p,scale=1280:720:flags=fast_bilinear,format=bgr24");
    if (!first) GTEST_SKIP() << "no ffmpeg oracle";
    std::vector<uint8_t> buffer1(1280 * 720 * 3), buffer2(640 * 360 * 3 / 2);
    std::vector<std::string> frames1;
    std::vector<uint64_t> serials;
    Decode([&](size_t index) {
        // The first picture is converted with the default single thread, so serials[0] belongs to
        // the old converter and serials[1] to its replacement.
        if (index == 1) {
            ASSERT_EQ(SetOutputThreadCount(&decoder, 3), FB_OUTPUT_OK);
        }
        ASSERT_EQ(FillTwoOutBufferGpu(&decoder, AV_PIX_FMT_BGR24, 1280, 720, buffer1.data(), AV_PIX_FMT_YUV420P,
                                      640, 360, buffer2.data()), FB_OUTPUT_OK);
        frames1.push_back(Md5Of(buffer1, buffer1.size()));
        serials.push_back(GpuOf(decoder).DualConverter()->serial);
        EXPECT_TRUE(GpuOf(decoder).DualConverter()->IsSameThreadCount(index == 0 ? 1 : 3));
    });
    // At least three pictures are needed, otherwise serials.back() would be serials[1] itself and
    // the check for no further rebuild would prove nothing.
    ASSERT_GT(serials.size(), 2u);
    EXPECT_NE(serials[1], serials[0]);
    EXPECT_EQ(serials.back(), serials[1]);
    EXPECT_EQ(frames1, *first);
}

TEST_F(CudaTwoOutputs, OddSecondOutputIsScaledToItsOwnSizeAndItsLastChromaRowWritten) {
    const std::vector<std::string> expected = CliWithoutLastChromaRows(641, 361);
    if (expected.empty()) GTEST_SKIP() << "no ffmpeg CLI";
    std::vector<uint8_t> buffer1(1281 * 721 * 3), buffer2(PackedImageSize(AV_PIX_FMT_YUV420P, 641, 361), 0xA5);
    std::vector<std::string> frames;
    Decode([&](size_t) {
        // Both sizes are odd but are treated differently: the staged BGR output is scaled on the
        // GPU to 1282x722, while the direct yuv420p output keeps 641x361.
        ASSERT_EQ(FillTwoOutBufferGpu(&decoder, AV_PIX_FMT_BGR24, 1281, 721, buffer1.data(), AV_PIX_FMT_YUV420P,
                                      641, 361, buffer2.data()), FB_OUTPUT_OK);
        ExpectLastChromaRowsFilled(buffer2, 641, 361);
        frames.push_back(Md5WithoutLastChromaRows(buffer2, 641, 361));
    });
    EXPECT_NE(std::string(GpuOf(decoder).DualConverter()->description).find("scale_cuda=1282:722"), std::string::npos);
    EXPECT_NE(std::string(GpuOf(decoder).DualConverter()->description).find("scale_cuda=641:361"), std::string::npos);
    EXPECT_EQ(frames, expected);
}

TEST_F(CudaTwoOutputs, AnyOfTheNineValuesRebuildsAndFlagsAloneDoNot) {
    // The buffers are reused for all calls, so they must hold the largest images in the table,
    // 642x362 at four bytes per pixel for the first and 322x182 yuv444p for the second.
    std::vector<uint8_t> buffer1(1280 * 720 * 4), buffer2(1280 * 720 * 3);
    struct Call { int f1, w1, h1, f2, w2, h2; bool rebuilds; };
    // Each row differs from the one before in a single value, except the second, which repeats the
    // first so that only the changed flags could cause a rebuild.
    const Call calls[] = {
        {AV_PIX_FMT_BGR24, 640, 360, 0, 320, 180, true},
        {AV_PIX_FMT_BGR24, 640, 360, 0, 320, 180, false},
        {AV_PIX_FMT_RGBA, 640, 360, 0, 320, 180, true},
        {AV_PIX_FMT_RGBA, 642, 360, 0, 320, 180, true},
        {AV_PIX_FMT_RGBA, 642, 362, 0, 320, 180, true},
        {AV_PIX_FMT_RGBA, 642, 362, 5, 320, 180, true},
        {AV_PIX_FMT_RGBA, 642, 362, 5, 322, 180, true},
        {AV_PIX_FMT_RGBA, 642, 362, 5, 322, 182, true},
    };
    // Picture 0 goes to FillOutBuffer, so picture 1 takes row 0, picture 2 row 1 and picture 3 row
    // 2, which leaves the counter at 3.
    size_t call = 0;
    uint64_t previous = 0;
    uint64_t single = 0;
    Decode([&](size_t index) {
        if (index == 0) {
            std::vector<uint8_t> out(static_cast<size_t>(GetOutBufferSize(&decoder)));
            ASSERT_EQ(FillOutBuffer(&decoder, out.data()), FB_OUTPUT_OK);
            single = StateOf(decoder).converter->serial;
            return;
        }
        if (call >= std::size(calls)) return;
        // The new flags arrive just before the repeated row. That call must keep its converter and
        // flags 1; the next row changes the format, and its new converter picks up flags 4.
        if (call == 1) {
            ASSERT_EQ(SetOutFrameFormat(&decoder, 4, 3, 0, 0), FB_OUTPUT_OK);  // flags only
        }
        // The counter moves on before the checks, so call <= 2 below means rows 0 and 1.
        const Call& c = calls[call++];
        ASSERT_EQ(FillTwoOutBufferGpu(&decoder, c.f1, c.w1, c.h1, buffer1.data(), c.f2, c.w2, c.h2, buffer2.data()), FB_OUTPUT_OK);
        auto* current = GpuOf(decoder).DualConverter();
        EXPECT_EQ(current->serial != previous, c.rebuilds) << "call " << call;
        // New flags serve only converters built after them.
        EXPECT_EQ(current->scalerFlags, call <= 2 ? 1 : 4) << "call " << call;
        previous = current->serial;
        EXPECT_EQ(StateOf(decoder).converter->serial, single);  // never disturbed
    });
    EXPECT_EQ(call, 3u);  // the fixture holds four pictures
}

TEST_F(CudaTwoOutputs, ArgumentFailures) {
    // One buffer serves both outputs. In the last call the first image takes 64 * 64 * 3 / 2 =
    // 6144 bytes, so starting the second at offset 8192 keeps them from overlapping.
    std::vector<uint8_t> buffer(1280 * 720 * 4);
    void* empty = nullptr;
    EXPECT_EQ(FillTwoOutBufferGpu(&empty, 0, 64, 64, buffer.data(), 0, 64, 64, buffer.data()),
              FB_OUTPUT_EMPTY_HANDLE);
    EXPECT_EQ(FillTwoOutBufferGpu(&decoder, 0, 64, 64, buffer.data(), 0, 64, 64, buffer.data()), FB_OUTPUT_NO_FRAME);  // no frame
    EXPECT_EQ(GpuOf(decoder).DualConverter(), nullptr);

    // A decoder that is not a CUDA one gets its own error even before any picture, where the CUDA
    // decoder above reports that there is no frame.
    DecoderHandle software;
    ASSERT_EQ(CreateEX(&software, FB_CODEC_H264), FB_DECODE_OK);
    EXPECT_EQ(FillTwoOutBufferGpu(&software, 0, 64, 64, buffer.data(), 0, 64, 64, buffer.data()), FB_OUTPUT_NOT_CUDA_FRAME);

    // Shows that the callback ran; without it a run that decoded nothing would pass.
    bool checked = false;
    Decode([&](size_t index) {
        if (index != 0) return;
        checked = true;
        // Puts the request back to its defaults, so the check for flags 0 below shows that the
        // refused call settled nothing.
        StateOf(decoder).SetRequest(framebridge::OutputSettings{});
        testing::internal::CaptureStderr();
        EXPECT_EQ(FillTwoOutBufferGpu(&decoder, 0, 64, 64, buffer.data(), AV_PIX_FMT_BGR24, 64, 64, buffer.data()), FB_OUTPUT_NO_FRAME);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Failed to prepare converter. Second output should always be in YUV format, but got 3\n");
        EXPECT_EQ(GpuOf(decoder).DualConverter(), nullptr);
        EXPECT_EQ(StateOf(decoder).Settled().scalerFlags, 0);

        // A zero width is refused only after the converter has been built, unlike the second
        // format above, which is refused before.
        EXPECT_EQ(FillTwoOutBufferGpu(&decoder, 0, 0, 64, buffer.data(), 0, 64, 64, buffer.data()), FB_OUTPUT_BAD_BUFFER);
        EXPECT_NE(GpuOf(decoder).DualConverter(), nullptr);  // built before the binding
        EXPECT_EQ(FillTwoOutBufferGpu(&decoder, 0, 64, 64, nullptr, 0, 64, 64, buffer.data()),
                  FB_OUTPUT_BAD_BUFFER);
        EXPECT_EQ(FillTwoOutBufferGpu(&decoder, 0, 64, 64, buffer.data(), 0, 64, 64, nullptr),
                  FB_OUTPUT_BAD_SECOND_BUFFER);
        EXPECT_EQ(FillOutBuffer(&decoder, nullptr), FB_OUTPUT_BAD_BUFFER);
        // The picture is still there: both refusals came before the push.
        EXPECT_EQ(FillTwoOutBufferGpu(&decoder, 0, 64, 64, buffer.data(), 5, 64, 64, buffer.data() + 8192), FB_OUTPUT_OK);
    });
    EXPECT_TRUE(checked);
}

TEST_F(CudaOutput, APictureIsDeliveredOnce) {
    // Room for three bytes per pixel at the decoded size plus the 64 extra bytes, since no output
    // format or size was requested.
    std::vector<uint8_t> buffer(1920 * 1080 * 3 + 64), second(640 * 360 * 3);
    bool checked = false;
    Decode([&](size_t index) {
        if (index != 0) return;
        checked = true;
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        testing::internal::CaptureStderr();
        // The first delivery used up the picture, so both entry points now refuse. The message's
        // -1 is AV_PIX_FMT_NONE, which with size 0x0 is what an emptied AVFrame reports.
        EXPECT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_NOT_CUDA_FRAME);
        EXPECT_EQ(FillTwoOutBufferGpu(&decoder, 0, 640, 360, second.data(), 0, 320, 180, second.data()), FB_OUTPUT_NOT_CUDA_FRAME);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find("Expected format 117 but got -1 size=0x0. in_format=117\n"), std::string::npos)
            << messages;
    });
    EXPECT_TRUE(checked);
}

// ------------------------------------------------------------------------
// Failures reported by FFmpeg through the stand-in's fault injection.

struct FaultCase {
    const char* name;
    const char* plan;
    // Decides what the next picture can expect: a graph that failed to build stays cached and
    // keeps failing, while a failed pull makes way for a new converter.
    bool atConfiguration;  // the graph cannot be built, else the pull fails
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class CudaFaults : public CudaOutput, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CudaFaults, FailingConverterIsReplacedByTheNextPicture) {
    const FaultCase& c = GetParam();
    ASSERT_EQ(SetOutFrameFormat(&decoder, 0, 0, 640, 360), FB_OUTPUT_OK);
    std::vector<uint8_t> buffer(640 * 360 * 3 / 2 + 64);
    std::vector<int32_t> results;
    std::string messages;
    Decode([&](size_t index) {
        // Set inside the callback, when the first picture is already decoded, and cleared after
        // its conversion, so the later pictures show how the decoder recovers.
        if (index == 0) standIn().SetFailures(c.plan);
        // Captures cannot be nested, so each one is ended before the next picture and its text is
        // added to the messages.
        testing::internal::CaptureStderr();
        results.push_back(FillOutBuffer(&decoder, buffer.data()));
        messages += testing::internal::GetCapturedStderr();
        if (index == 0) standIn().SetFailures("");
    });
    // The checks below read results[3], so all four pictures must have come through.
    ASSERT_EQ(results.size(), 4u);
    if (c.atConfiguration) {
        EXPECT_NE(messages.find("Failed to create filter graph. Filter string = format=cuda,scale_cuda=640:360"),
                  std::string::npos) << messages;
        EXPECT_NE(messages.find("Filter graph is not configured\n"), std::string::npos);
        EXPECT_EQ(results[0], FB_OUTPUT_NO_FRAME);
        // The converter stays cached with its broken graph: the settings
        // must change for a new one.
        EXPECT_EQ(results[1], FB_OUTPUT_NO_FRAME);
    } else {
        EXPECT_NE(messages.find("Failed to pull frame from graph\n"), std::string::npos) << messages;
        // A failed pull gives a negative result here, whereas FillTwoOutBufferGpu reports
        // FB_OUTPUT_NO_FRAME for the same kind of failure.
        EXPECT_LT(results[0], 0);
        EXPECT_EQ(results[1], FB_OUTPUT_OK);  // a new converter
        EXPECT_EQ(results[3], FB_OUTPUT_OK);
    }
}

// The first two faults strike while a frame is being pulled, the last two while the graph is being
// configured, so both branches of the test are run.
INSTANTIATE_TEST_SUITE_P(
    Injected, CudaFaults,
    ::testing::Values(FaultCase{"KernelLaunch", "cuLaunchKernel:1", false},
                      FaultCase{"TextureCreation", "cuTexObjectCreate:1", false},
                      FaultCase{"ModuleLoad", "cuModuleLoadData:1", true},
                      FaultCase{"DeviceAllocation", "cuMemAlloc:1-", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CudaTwoOutputs, FailedPullDiscardsTheConverter) {
    std::vector<uint8_t> buffer1(640 * 360 * 3 / 2), buffer2(320 * 180 * 3 / 2);
    std::vector<int32_t> results;
    // Kept only to be compared with null. The converter behind an earlier entry may be gone by the
    // end of the run, so these pointers must not be followed.
    std::vector<const framebridge::DualFilterVideoConverter*> converters;  // null after a discard
    testing::internal::CaptureStderr();
    Decode([&](size_t index) {
        // Failing on the second picture means that a working converter already exists and has to
        // be thrown away, not merely left unbuilt.
        if (index == 1) standIn().SetFailures("cuLaunchKernel:1");
        results.push_back(FillTwoOutBufferGpu(&decoder, 0, 640, 360, buffer1.data(), 0, 320, 180, buffer2.data()));
        converters.push_back(GpuOf(decoder).DualConverter());
        standIn().SetFailures("");
    });
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("Failed to pull frame 1 from graph\n"), std::string::npos) << messages;
    EXPECT_EQ(results,
              (std::vector<int32_t>{FB_OUTPUT_OK, FB_OUTPUT_NO_FRAME, FB_OUTPUT_OK, FB_OUTPUT_OK}));
    EXPECT_EQ(converters[1], nullptr);  // discarded: the next picture built a new one
}

}  // namespace
