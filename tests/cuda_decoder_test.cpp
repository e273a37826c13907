// CUDA decoding, with Debian's FFmpeg driving the CUDA driver stand-in.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "cuda_control.h"
#include "decode_loop.h"
#include "decoder/decoder_factory.h"
#include "decoder/gpu_video_decoder.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"

namespace {

// Opens up the decoder behind a handle for checks that the C interface does not offer. The cast is
// unchecked, so it is valid only for handles filled by CreateGpuCuda; one from CreateEX would be
// read as the wrong class.
framebridge::GpuVideoDecoder& GpuOf(DecoderHandle& handle) {
    return *static_cast<framebridge::GpuVideoDecoder*>(handle.value);
}

// md5 of the decoder's CUDA frame, downloaded through FFmpeg.
std::string DownloadedMd5(DecoderHandle& handle) {
    // Borrowed from the decoder, which keeps ownership; only the host frame is freed here.
    AVFrame* gpu = GpuOf(handle).Picture().frame;
    AVFrame* host = av_frame_alloc();
    // The host frame has no buffers yet, so FFmpeg chooses the software format and allocates them.
    // That is why the packing below reads format and size from the host frame.
    EXPECT_EQ(av_hwframe_transfer_data(host, gpu, 0), 0);
    const std::vector<uint8_t> packed = PackImage(host->data, host->linesize, host->format,
                                                  host->width, host->height);
    av_frame_free(&host);
    return Md5Hex(packed.data(), packed.size());
}

// One fixture for the parameterised test. The surface name ends up in ffmpeg's hwdownload,format=
// filter and must be a format the surfaces can be downloaded in.
struct CudaCase {
    const char* fixture;
    int32_t codec;
    const char* surface;  // the software format of the NVDEC surfaces
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CudaCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CudaCase& c, std::ostream* out) { *out << c.fixture; }

class CudaDecodes : public CudaTest, public ::testing::WithParamInterface<CudaCase> {};

// Holds the CUDA decoder against two references: ffmpeg's own CUDA decode for the content and
// order of the frames, and the library's software decoder for their number and the picture size.
TEST_P(CudaDecodes, EveryFrameIsACudaFrameEqualToTheCliHardwareDecode) {
    const CudaCase& c = GetParam();
    ORACLE_OR_SKIP(expected, std::string("-hwaccel cuda -hwaccel_output_format cuda -i {fixtures}/") +
                                 c.fixture + " -map 0:v:0 -fps_mode passthrough -vf hwdownload,format=" +
                                 c.surface);
    const MediaFile file = ReadMediaFile(FixturePath(c.fixture));

    DecoderHandle software;
    ASSERT_EQ(CreateEX(&software, c.codec), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&software, file), FB_DECODE_OK);
    // The software decoder runs to its end first but stays alive, because the callback below still
    // asks it for the picture size. By then it answers for its last frame, so the comparison suits
    // only fixtures that keep one size.
    const size_t softwareFrames = DecodeEachFrame(&software, file, [](size_t) {});

    DecoderHandle decoder;
    ASSERT_EQ(CreateGpuCuda(&decoder, c.codec, 0), FB_DECODE_OK);
    ASSERT_TRUE(GpuOf(decoder).IsCuda());
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    std::vector<std::string> frames;
    DecodeEachFrame(&decoder, file, [&](size_t) {
        uint8_t* planes[8];
        int32_t lines[8];
        int32_t format, width, height;
        // A CUDA picture has no planes the CPU can read, so the call must answer with this code
        // instead of handing out pointers.
        EXPECT_EQ(GetDecoderBackBufferUnsafe(&decoder, planes, lines, &format, &width, &height),
                  FB_PLANES_IN_GPU_MEMORY);
        EXPECT_EQ(GpuOf(decoder).Picture().pixelFormat, AV_PIX_FMT_CUDA);
        EXPECT_EQ(GetOriginalWidth(&decoder), GetOriginalWidth(&software));
        EXPECT_EQ(GetOriginalHeight(&decoder), GetOriginalHeight(&software));
        frames.push_back(DownloadedMd5(decoder));
    });
    EXPECT_EQ(frames.size(), softwareFrames);
    // Compares whole lists, so a frame that is missing, repeated or out of order fails as surely
    // as a wrong pixel.
    EXPECT_EQ(frames, expected);
}

// The 4:2:2 MJPEG file is also expected as nv12, since the surfaces do not keep its chroma layout.
// TestNameOf is needed because test names may not contain the dots of the file names.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CudaDecodes,
    ::testing::Values(CudaCase{"h264_bframes.h264", FB_CODEC_H264, "nv12"},
                      CudaCase{"h264_bframes.mp4", FB_CODEC_H264, "nv12"},
                      CudaCase{"hevc_bframes.hevc", FB_CODEC_HEVC, "nv12"},
                      // The VOL header in the AVI's set-up bytes gives the
                      // picture size before the open.
                      CudaCase{"mpeg4_bframes.avi", FB_CODEC_MPEG4, "nv12"},
                      CudaCase{"mpeg4_bframes.mp4", FB_CODEC_MPEG4, "nv12"},
                      CudaCase{"mjpeg_full420.avi", FB_CODEC_MJPEG, "nv12"},
                      CudaCase{"mjpeg_full422.avi", FB_CODEC_MJPEG, "nv12"}),
    [](const auto& info) { return TestNameOf(info.param.fixture); });

using CudaDecoder = CudaTest;

// The frames' facts when the reader's packets go through SendPacketWithTime.
std::vector<FbFrameInfo> TimedFrames(void** decoder, const char* fixture) {
    void* reader = nullptr;
    EXPECT_EQ(avpOpen(FixturePath(fixture).c_str(), &reader), FB_READER_OK);
    // EXPECT does not stop the function, so this keeps a failed open from being read from; the
    // empty result then fails the caller's size checks.
    if (!reader) return {};
    const uint8_t* extradata;
    int32_t extradataSize;
    EXPECT_EQ(avpGetExtradata(reader, &extradata, &extradataSize), FB_READER_OK);
    EXPECT_EQ(SetExtradataBuffer(decoder, extradata, extradataSize), FB_DECODE_OK);
    std::vector<FbFrameInfo> frames;
    auto receiveAll = [&] {
        while (ReceiveFrame(decoder) == 0) {
            FbFrameInfo info{};
            // The size is filled in before the call, and the braces above zero the remaining
            // fields.
            info.structSize = sizeof info;
            EXPECT_EQ(GetFrameInfo(decoder, &info), FB_DECODE_OK);
            frames.push_back(info);
        }
    };
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    while (avpReadNextVideoPacket(reader, &packet) == 0) {
        // FB_DECODE_AGAIN means the packet was not taken: the waiting frames are collected and the
        // same packet is sent again, so none is lost. Its data has to remain readable until then,
        // hence the next read comes only after the loop.
        while (SendPacketWithTime(decoder, packet.data, packet.size, packet.pts, packet.dts,
                                  packet.duration, packet.flags) == FB_DECODE_AGAIN)
            receiveAll();
        receiveAll();
    }
    // The decoder holds frames back to put B-frames in display order; ending the stream releases
    // the last of them for the final receiveAll.
    EXPECT_EQ(SendEndOfStream(decoder), FB_DECODE_OK);
    receiveAll();
    avpClose(reader);
    return frames;
}

TEST_F(CudaDecoder, FrameInformationDescribesTheCudaFrameWithTheSoftwareTimes) {
    DecoderHandle software;
    ASSERT_EQ(CreateEX(&software, FB_CODEC_H264), FB_DECODE_OK);
    const std::vector<FbFrameInfo> expected = TimedFrames(&software, "h264_bframes.mp4");
    DecoderHandle cuda;
    ASSERT_EQ(CreateGpuCuda(&cuda, FB_CODEC_H264, 0), FB_DECODE_OK);
    const std::vector<FbFrameInfo> frames = TimedFrames(&cuda, "h264_bframes.mp4");
    ASSERT_EQ(frames.size(), expected.size());
    // Two empty lists would have equal sizes and pass the loop without a single comparison.
    ASSERT_GT(frames.size(), 0u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pts, expected[i].pts) << i;
        EXPECT_EQ(frames[i].isKeyframe, expected[i].isKeyframe) << i;
        // The one field that is meant to differ from the software decoder; times, key frame marks
        // and width must be the same.
        EXPECT_EQ(frames[i].pixelFormat, AV_PIX_FMT_CUDA) << i;
        EXPECT_EQ(frames[i].width, expected[i].width) << i;
    }
}

TEST_F(CudaDecoder, SupportAnswers) {
    EXPECT_EQ(IsGpuCudaSupported(FB_CODEC_H264, 0), 1);
    EXPECT_EQ(IsGpuCudaSupported(FB_CODEC_HEVC, 0), 1);
    EXPECT_EQ(IsGpuCudaSupported(FB_CODEC_MJPEG, 0), 1);
    EXPECT_EQ(IsGpuCudaSupported(FB_CODEC_MPEG4, 0), 1);
    EXPECT_EQ(IsGpuCudaSupported(FB_CODEC_MXPEG, 0), 0);  // no CUDA configuration
    // Calls are counted as a difference, because the questions above have already used the driver.
    const long long initsBefore = standIn().Calls("cuInit");
    EXPECT_EQ(IsGpuCudaSupported(5, 0), 0);  // outside the table: no device touched
    EXPECT_EQ(standIn().Calls("cuInit"), initsBefore);
    EXPECT_EQ(IsGpuCudaSupported(FB_CODEC_H264, 3), 0);
    // Comes last because it takes the device away for everything after it in this test.
    standIn().SetDeviceCount(0);
    EXPECT_EQ(IsGpuCudaSupported(FB_CODEC_H264, 0), 0);
}

TEST_F(CudaDecoder, MissingDeviceGivesTheMessageAndFfmpegsCode) {
    DecoderHandle decoder;
    // Creation succeeds for a device that does not exist; the device is only looked for when
    // SetExtradataBuffer opens the decoder.
    ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 3), FB_DECODE_OK);
    testing::internal::CaptureStderr();
    const int32_t opened = SetExtradataBuffer(&decoder, nullptr, 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, AVERROR_EXTERNAL);
    EXPECT_NE(messages.find("Failed to create specified HW device. Device name: 3\n"), std::string::npos)
        << messages;
    // The failed open must leave no device reference behind.
    EXPECT_EQ(GpuOf(decoder).Device(), nullptr);

    standIn().SetDeviceCount(0);
    DecoderHandle none;
    ASSERT_EQ(CreateGpuCuda(&none, FB_CODEC_H264, 0), FB_DECODE_OK);
    testing::internal::CaptureStderr();
    // A code below FB_DECODE_ERROR is one passed on from FFmpeg, not the library's own general
    // error.
    EXPECT_LT(SetExtradataBuffer(&none, nullptr, 0), FB_DECODE_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Device name: 0\n"), std::string::npos);
}

TEST_F(CudaDecoder, CodecWithoutCudaConfigurationIsRefusedAndDoesNotBreakOthers) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle h264;
    ASSERT_EQ(CreateGpuCuda(&h264, FB_CODEC_H264, 0), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&h264, file), FB_DECODE_OK);
    // The function takes no handle, so its answer is shared by the decoders of the process. The
    // refused codec below must not disturb it for the decoder that is already open.
    ASSERT_EQ(framebridge::HardwareSurfaceFormat(), AV_PIX_FMT_CUDA);

    DecoderHandle mxpeg;
    ASSERT_EQ(CreateGpuCuda(&mxpeg, FB_CODEC_MXPEG, 0), FB_DECODE_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetExtradataBuffer(&mxpeg, nullptr, 0), FB_DECODE_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decoder mxpeg does not support device type cuda.\n");

    // The H.264 decoder negotiates its format only now, with its first
    // pictures: it must still get CUDA frames.
    size_t frames = DecodeEachFrame(&h264, file, [&](size_t) {
        EXPECT_EQ(GpuOf(h264).Picture().pixelFormat, AV_PIX_FMT_CUDA);
    });
    // Every packet of this fixture gives one picture, so the refusal of the other decoder has cost
    // the first one nothing.
    EXPECT_EQ(frames, file.packets.size());

    DecoderHandle unknown;
    // Codec 5 is outside the table, yet creation accepts it; the refusal comes at the open.
    ASSERT_EQ(CreateGpuCuda(&unknown, 5, 0), FB_DECODE_OK);
    EXPECT_EQ(SetExtradataBuffer(&unknown, nullptr, 0), FB_DECODE_ERROR);
}

// The latch: a send that fails before acceleration was ever set up stops the
// decoder for good; one that fails while it is active does not.
TEST_F(CudaDecoder, FailureBeforeAccelerationStopsTheDecoderForGood) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    // Makes every attempt to create the hardware decoder fail. The open below still succeeds,
    // since that decoder is first created when pictures arrive.
    standIn().SetFailures("cuvidCreateDecoder:*");
    DecoderHandle decoder;
    ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    testing::internal::CaptureStderr();
    int32_t result = 0;
    size_t sent = 0;
    // The failure need not show on the first send, so packets go in until the stopped code appears
    // or the file runs out.
    for (; sent < file.packets.size() && result != FB_DECODE_INVALID_DATA; ++sent) {
        result = SendPacket(&decoder, file.packets[sent].bytes.data(),
                            static_cast<int32_t>(file.packets[sent].bytes.size()));
        // Emptied after each send, so that FB_DECODE_AGAIN cannot stand in for the result being
        // waited for.
        while (ReceiveFrame(&decoder) == 0) {
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, FB_DECODE_INVALID_DATA);
    EXPECT_TRUE(GpuOf(decoder).SendFailed());
    // Taken after the latch has closed. The same count after all the packets and the end of stream
    // proves that they were turned away before reaching the driver.
    const long long submitted = standIn().Calls("cuvidDecodePicture");
    for (const MediaPacket& packet : file.packets)
        EXPECT_EQ(SendPacket(&decoder, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size())), FB_DECODE_INVALID_DATA);
    EXPECT_EQ(SendEndOfStream(&decoder), FB_DECODE_INVALID_DATA);
    EXPECT_EQ(standIn().Calls("cuvidDecodePicture"), submitted);
    EXPECT_EQ(FlushDecoder(&decoder), FB_DECODE_OK);  // flushes, stays stopped
    EXPECT_EQ(SendPacket(&decoder, file.packets[0].bytes.data(),
                         static_cast<int32_t>(file.packets[0].bytes.size())),
              FB_DECODE_INVALID_DATA);
}

TEST_F(CudaDecoder, FailureWhileAcceleratedReturnsTheOrdinaryCodeAndDecodingGoesOn) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    // Fails a picture where the test before failed the decoder's creation, so acceleration is
    // already active when the error comes.
    standIn().SetFailures("cuvidDecodePicture:3");
    DecoderHandle decoder;
    ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    std::vector<int32_t> results;
    size_t frames = 0;
    testing::internal::CaptureStderr();
    for (const MediaPacket& packet : file.packets) {
        // All results are kept, because the send that will report the error is not known in
        // advance.
        results.push_back(SendPacket(&decoder, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size())));
        while (ReceiveFrame(&decoder) == 0) ++frames;
    }
    EXPECT_EQ(SendEndOfStream(&decoder), FB_DECODE_OK);
    while (ReceiveFrame(&decoder) == 0) ++frames;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(GpuOf(decoder).SendFailed());
    // FFmpeg reports the failed picture on a later send (frame threads).
    const auto failures = std::count_if(results.begin(), results.end(), [](int32_t r) { return r != 0; });
    EXPECT_GE(failures, 1) << ::testing::PrintToString(results);
    // FB_DECODE_INVALID_DATA is what a stopped decoder answers, so not one send may return it
    // here.
    EXPECT_EQ(std::count(results.begin(), results.end(), FB_DECODE_INVALID_DATA), 0)
        << ::testing::PrintToString(results);
    // Leaves room for up to three lost frames around the failed picture; the rest must still
    // arrive.
    EXPECT_GE(frames, file.packets.size() - 3);
    // Already draining: never stops a decoder.
    EXPECT_EQ(SendEndOfStream(&decoder), FB_DECODE_END_OF_STREAM);
    EXPECT_FALSE(GpuOf(decoder).SendFailed());
}

TEST_F(CudaDecoder, ReopeningKeepsEveryReferenceAndDecodes) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.mp4"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    // Kept only as an address to compare. The second open may release the device, so the pointer
    // must not be followed after it.
    const AVBufferRef* firstDevice = GpuOf(decoder).Device();
    ASSERT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    EXPECT_NE(GpuOf(decoder).Device(), firstDevice);
    struct cuda_standin_ledger ledger{};
    standIn().Live(&ledger);
    EXPECT_EQ(ledger.contexts, 1);  // the earlier device was released

    // A failed re-open (no device) leaves the decoder as it was.
    standIn().SetDeviceCount(0);
    testing::internal::CaptureStderr();
    // The new device has to be obtained before the old state is given up; otherwise the decode
    // below would have nothing to run on.
    EXPECT_LT(OpenFor(&decoder, file), FB_DECODE_ERROR);
    testing::internal::GetCapturedStderr();
    standIn().SetDeviceCount(1);
    const size_t frames = DecodeEachFrame(&decoder, file, [](size_t) {});
    EXPECT_EQ(frames, file.packets.size());
}

TEST_F(CudaDecoder, NeverOpenedDecoderFreesCleanly) {
    void* handle = nullptr;
    // A bare pointer instead of DecoderHandle, because the test frees the decoder itself and then
    // looks at the handle. Device 7 is never touched, as nothing opens the decoder.
    ASSERT_EQ(CreateGpuCuda(&handle, FB_CODEC_HEVC, 7), FB_DECODE_OK);
    uint8_t* planes[8];
    int32_t lines[8];
    // Starting at 1 makes a write visible: the refused call must leave format as it is.
    int32_t format = 1, width = 1, height = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetDecoderBackBufferUnsafe(&handle, planes, lines, &format, &width, &height),
              FB_PLANES_IN_GPU_MEMORY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: GetDecoderBackBufferUnsafe called for GPU decoder\n");
    EXPECT_EQ(format, 1);  // nothing written
    const uint8_t byte = 0;
    // The code differs from FB_DECODE_INVALID_DATA on purpose of the check: a send before the open
    // is a wrong call, not a failed decode, and must not stop the decoder for good.
    EXPECT_EQ(SendPacket(&handle, &byte, 1), FB_DECODE_INVALID);  // never opened: latch untouched
    EXPECT_FALSE(static_cast<framebridge::GpuVideoDecoder*>(handle)->SendFailed());
    // Must cope with a decoder that has neither a device nor an open codec, and empties the handle
    // as it does for the others.
    EXPECT_EQ(FreeDecoder(&handle), FB_DECODE_OK);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
