// Inputs the fuzz targets failed on, replayed in the layout of their target
// (fuzz/decoder_fuzzer.cpp: 11 control bytes, set-up bytes, packets each
// behind a 16-bit length).
#include <gtest/gtest.h>

#include <vector>

#include "decoder/base_video_decoder.h"
#include "decode_loop.h"
#include "framebridge.h"
#include "media_file.h"

namespace {

struct DecoderInput {
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> packets;
};

DecoderInput ParseDecoderInput(const std::vector<uint8_t>& bytes) {
    DecoderInput input;
    size_t at = 11;
    const size_t extradataSize = (bytes[1] | (bytes[2] << 8)) % 4096;
    input.extradata.assign(bytes.begin() + at, bytes.begin() + at + extradataSize);
    at += extradataSize;
    while (at + 2 <= bytes.size()) {
        size_t length = bytes[at] | (bytes[at + 1] << 8);
        at += 2;
        if (length > bytes.size() - at) length = bytes.size() - at;
        input.packets.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
        at += length;
    }
    return input;
}

// H.264 whose second picture size arrives while pictures of the first size
// are still to be output: the frame information used to take the codec
// context's new size for those pictures, and delivery read past their planes.
TEST(FuzzRegression, ReportedSizeIsTheSizeOfTheFrameReceived) {
    const DecoderInput input = ParseDecoderInput(
        ReadFileBytes(FixturePath("fuzz_decoder_h264_frame_smaller_than_context.bin")));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, input.extradata.data(),
                                 static_cast<int32_t>(input.extradata.size())), FB_DECODE_OK);
    const AVFrame* frame = static_cast<framebridge::BaseVideoDecoder*>(decoder.value)->Picture().frame;
    int frames = 0;
    bool sawBothSizes[2] = {false, false};
    for (const std::vector<uint8_t>& packet : input.packets) {
        if (packet.empty()) continue;
        SendPacket(&decoder, packet.data(), static_cast<int32_t>(packet.size()));
        while (ReceiveFrame(&decoder) == 0) {
            ++frames;
            ASSERT_EQ(GetOriginalWidth(&decoder), frame->width);
            ASSERT_EQ(GetOriginalHeight(&decoder), frame->height);
            sawBothSizes[frame->width == 320] = true;
            const int32_t size = GetOutBufferSize(&decoder);
            ASSERT_EQ(size, CalculateBufferSize(FB_PIXEL_CODE_BGR24, GetWidth(&decoder),
                                                GetHeight(&decoder)));
            std::vector<uint8_t> buffer(static_cast<size_t>(size));
            EXPECT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        }
    }
    EXPECT_GT(frames, 0);
    EXPECT_TRUE(sawBothSizes[0] && sawBothSizes[1]);
}

}  // namespace
