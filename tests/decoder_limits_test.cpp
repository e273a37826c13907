// SetDecoderLimits and the reader's limits: decompression bombs (tiny
// streams declaring huge pictures) refused with the documented codes before
// FFmpeg allocates for them, real streams at the limit still decoded, and
// packets and set-up bytes above the byte limit never reaching FFmpeg.
// The memory each bomb costs is measured in bomb_memory_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bomb_cases.h"
#include "decode_loop.h"
#include "framebridge.h"
#include "media_file.h"
#include "reader/avp_reader.h"

namespace {

using BombCases::BombStream;
using BombCases::kLimit;

class Bombs : public testing::TestWithParam<BombCases::Case> {};

TEST_P(Bombs, AreRefusedBeforeTheDecoderSeesThem) {
    const BombStream bomb = GetParam().make(true);
    ASSERT_FALSE(bomb.packets.empty());
    EXPECT_EQ(BombCases::Run(bomb, kLimit), FB_DECODE_INVALID_DATA);
}

// The same bytes without the rewrite decode: the refusal is the size's.
TEST_P(Bombs, TheirOriginalsDecodeUnderTheSameLimit) {
    const BombStream original = GetParam().make(false);
    EXPECT_EQ(BombCases::Run(original, kLimit), FB_DECODE_OK);
}

INSTANTIATE_TEST_SUITE_P(Streams, Bombs, testing::ValuesIn(BombCases::All()),
                         [](const testing::TestParamInfo<BombCases::Case>& info) { return std::string(info.param.name); });

// Displayed size against the limit: 1080p (coded 1920x1088) is within
// 1920x1080 and refused one pixel below it.
TEST(DecoderLimits, CountTheDisplayedPictureOfRealStreams) {
    for (const char* fixture : {"h264_1920x1080.h264", "h264_1918x1080.h264"}) {
        const MediaFile file = ReadMediaFile(FixturePath(fixture));
        BombStream stream{FB_CODEC_H264, file.extradata, {}};
        for (const MediaPacket& packet : file.packets) stream.packets.push_back(packet.bytes);
        EXPECT_EQ(BombCases::Run(stream, kLimit), FB_DECODE_OK) << fixture;
        EXPECT_EQ(BombCases::Run(stream, 1900 * 1080), FB_DECODE_INVALID_DATA) << fixture;
    }
    const MediaFile file = ReadMediaFile(FixturePath("h264_1920x1080.h264"));
    BombStream stream{FB_CODEC_H264, file.extradata, {}};
    for (const MediaPacket& packet : file.packets) stream.packets.push_back(packet.bytes);
    EXPECT_EQ(BombCases::Run(stream, 1920 * 1080 - 1), FB_DECODE_INVALID_DATA);
}

TEST(DecoderLimits, PacketBytesBoundSendPacketAndTheSetUpBytes) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.mp4"));
    ASSERT_FALSE(file.extradata.empty());
    const int32_t extradataSize = static_cast<int32_t>(file.extradata.size());
    const std::vector<uint8_t>& first = file.packets.front().bytes;
    const int32_t firstSize = static_cast<int32_t>(first.size());

    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(SetDecoderLimits(&decoder, 0, extradataSize - 1), FB_DECODE_OK);
    EXPECT_EQ(SetExtradataBuffer(&decoder, file.extradata.data(), extradataSize), FB_DECODE_ERROR);
    ASSERT_EQ(SetDecoderLimits(&decoder, 0, extradataSize), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, file.extradata.data(), extradataSize), FB_DECODE_OK);

    ASSERT_EQ(SetDecoderLimits(&decoder, 0, firstSize - 1), FB_DECODE_OK);
    EXPECT_EQ(SendPacket(&decoder, first.data(), firstSize), FB_DECODE_INVALID);
    // Nothing of the refused packet reached the codec: it still waits for
    // its first packet.
    EXPECT_EQ(ReceiveFrame(&decoder), FB_DECODE_AGAIN);
    ASSERT_EQ(SetDecoderLimits(&decoder, 0, 0), FB_DECODE_OK);
    const size_t frames = DecodeEachFrame(&decoder, file, [](size_t) {});
    EXPECT_EQ(frames, file.packets.size());
}

TEST(DecoderLimits, ZeroRemovesThePictureLimit) {
    const BombStream bomb = BombCases::All().front().make(true);
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, bomb.codecCode), FB_DECODE_OK);
    ASSERT_EQ(SetDecoderLimits(&decoder, kLimit, 0), FB_DECODE_OK);
    ASSERT_EQ(SetDecoderLimits(&decoder, 0, 0), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    // Not refused up front any more (what FFmpeg then makes of it is its own).
    EXPECT_NE(SendPacket(&decoder, bomb.packets[0].data(), static_cast<int32_t>(bomb.packets[0].size())),
              FB_DECODE_INVALID_DATA);
}

// The reader: a raw H.264 bomb on disk is not opened under a picture limit,
// and opens without one.
TEST(ReaderLimits, RefuseAStreamDeclaringMorePixels) {
    const std::string path = BombCases::WriteH264BombFile("framebridge_reader_bomb.h264");
    framebridge::ReaderSettings settings;
    settings.maxPixels = kLimit;
    framebridge::AvpReader* reader = nullptr;
    EXPECT_EQ(framebridge::AvpReader::Open(path.c_str(), nullptr, 0, false, settings, &reader),
              FB_READER_CANNOT_OPEN);
    EXPECT_EQ(reader, nullptr);
    const std::vector<uint8_t> block = ReadFileBytes(path);
    EXPECT_EQ(framebridge::AvpReader::Open(nullptr, block.data(), static_cast<int32_t>(block.size()), true,
                                       settings, &reader),
              FB_READER_CANNOT_OPEN);
    settings.maxPixels = 0;
    ASSERT_EQ(framebridge::AvpReader::Open(path.c_str(), nullptr, 0, false, settings, &reader), FB_READER_OK);
    avpClose(reader);

    settings.maxPixels = 0;
    settings.maxPacketBytes = 16;
    EXPECT_EQ(framebridge::AvpReader::Open(FixturePath("h264_bframes.mp4").c_str(), nullptr, 0, false,
                                       settings, &reader),
              FB_READER_PACKET_TOO_LARGE);  // its avcC is longer than 16 bytes
    std::remove(path.c_str());
}

TEST(ReaderLimits, KeepRealStreamsAndBoundTheirPackets) {
    const std::string path = FixturePath("h264_bframes.mp4");
    const MediaFile file = ReadMediaFile(path);
    size_t largest = 0, largestIndex = 0;
    for (size_t i = 0; i < file.packets.size(); ++i)
        if (file.packets[i].bytes.size() > largest) largest = file.packets[largestIndex = i].bytes.size();
    ASSERT_LT(largestIndex, 16u);  // among the packets the open looks at

    framebridge::ReaderSettings settings;
    settings.maxPixels = 176 * 144;
    settings.maxPacketBytes = static_cast<int32_t>(largest);
    framebridge::AvpReader* reader = nullptr;
    ASSERT_EQ(framebridge::AvpReader::Open(path.c_str(), nullptr, 0, false, settings, &reader), FB_READER_OK);
    const uint8_t* data;
    int32_t size;
    double timeMs;
    size_t read = 0;
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == FB_READER_OK) {
        ASSERT_LT(read, file.packets.size());
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), file.packets[read].bytes) << read;
        ++read;
    }
    EXPECT_EQ(read, file.packets.size());
    avpClose(reader);

    // One byte less: the open meets the largest packet and refuses.
    settings.maxPacketBytes = static_cast<int32_t>(largest - 1);
    EXPECT_EQ(framebridge::AvpReader::Open(path.c_str(), nullptr, 0, false, settings, &reader),
              FB_READER_PACKET_TOO_LARGE);

    // Past the packets the open looked at, the limit ends the reading at
    // the first packet above it.
    settings.maxPacketBytes = 0;
    ASSERT_EQ(framebridge::AvpReader::Open(path.c_str(), nullptr, 0, false, settings, &reader), FB_READER_OK);
    reader->SetMaxPacketBytes(static_cast<int32_t>(largest - 1));
    read = 0;
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == FB_READER_OK) ++read;
    EXPECT_EQ(read, largestIndex);
    avpClose(reader);
}

}  // namespace
