// Output threads beside a decoder whose decoding threads FFmpeg picks: the
// decoder leaves the conversion's threads their cores, and the pictures
// delivered stay those of a one-thread conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode_loop.h"
#include "decoder/base_video_decoder.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"

namespace {

int OpenedThreads(DecoderHandle& decoder) {
    return static_cast<framebridge::BaseVideoDecoder*>(decoder.value)->CodecContext()->thread_count;
}

// The decoding threads of an H.264 decoder opened after these two settings
// (-1: the setting left alone).
int ThreadsAfterOpen(int32_t decodingThreads, int32_t outputThreads) {
    DecoderHandle decoder;
    EXPECT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    if (decodingThreads >= 0) {
        EXPECT_EQ(SetDecoderThreadCount(&decoder, decodingThreads), FB_DECODE_OK);
    }
    if (outputThreads >= 0) {
        EXPECT_EQ(SetOutputThreadCount(&decoder, outputThreads), FB_OUTPUT_OK);
    }
    EXPECT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    return OpenedThreads(decoder);
}

TEST(OutputThreads, AutomaticDecodingThreadsGiveWayToTheConversionThreads) {
    const int automatic = ThreadsAfterOpen(0, -1);
    ASSERT_GE(automatic, 1);
    EXPECT_EQ(ThreadsAfterOpen(0, 1), automatic);
    for (int32_t output : {2, 3, 4, 16}) {
        const int expected = automatic - output > 1 ? automatic - output : 1;
        EXPECT_EQ(ThreadsAfterOpen(0, output), expected) << output << " output threads";
    }
    // 0 stands for 3 threads, or one per core on a machine with fewer.
    const int cores = automatic > 1 ? automatic - 1 : 1;
    EXPECT_EQ(ThreadsAfterOpen(0, 0), ThreadsAfterOpen(0, cores < 3 ? cores : 3));
}

TEST(OutputThreads, ACountTheHostChoseIsKept) {
    EXPECT_EQ(ThreadsAfterOpen(3, 4), 3);
    EXPECT_EQ(ThreadsAfterOpen(1, 0), 1);
    EXPECT_EQ(ThreadsAfterOpen(-1, 4), 1);  // FFmpeg's default, one thread
}

// The md5 of every BGR24 picture of the 1080p fixture, decoded on FFmpeg's
// automatic threads and converted on `outputThreads`.
std::vector<std::string> DeliverWithAutomaticDecoding(int32_t outputThreads) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_1920x1080.h264"));
    DecoderHandle decoder;
    EXPECT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    EXPECT_EQ(SetDecoderThreadCount(&decoder, 0), FB_DECODE_OK);
    EXPECT_EQ(SetOutputThreadCount(&decoder, outputThreads), FB_OUTPUT_OK);
    EXPECT_EQ(OpenFor(&decoder, file), FB_DECODE_OK);
    EXPECT_EQ(SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 0, 0), FB_OUTPUT_OK);
    std::vector<std::string> md5s;
    std::vector<uint8_t> buffer;
    DecodeEachFrame(&decoder, file, [&](size_t) {
        const int32_t size = GetOutBufferSize(&decoder);
        ASSERT_GT(size, 64);
        buffer.assign(static_cast<size_t>(size), 0);
        ASSERT_EQ(FillOutBuffer(&decoder, buffer.data()), FB_OUTPUT_OK);
        md5s.push_back(Md5Hex(buffer.data(), static_cast<size_t>(size - 64)));
    });
    return md5s;
}

TEST(OutputThreads, DeliveriesEqualTheOneThreadConversion) {
    const std::vector<std::string> one = DeliverWithAutomaticDecoding(1);
    ASSERT_FALSE(one.empty());
    for (int32_t threads : {0, 4, 7})
        EXPECT_EQ(DeliverWithAutomaticDecoding(threads), one) << threads;
}

}  // namespace
