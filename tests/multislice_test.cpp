// Pictures split into slices: a file whose every picture is 8 slices, read
// whole by the video family, and fed slice by slice to a decoder in slice
// input mode, both against the ffmpeg program's framemd5.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"
#include "reader/unit_assembler.h"
#include "video_handle.h"

namespace {

constexpr const char* kFixture = "h264_slices8.h264";

// The NAL units of an Annex B packet, each with its start code.
std::vector<std::vector<uint8_t>> NalUnitsOf(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            starts.push_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        units.emplace_back(bytes.begin() + starts[k], bytes.begin() + end);
    }
    return units;
}

struct SliceRun {
    std::vector<std::string> md5;
    int corrupt = 0;
    int afterLastSlice = 0;  // pictures received right after a packet ending one
};

// Sends every NAL unit of the file as a packet of its own (the times of its
// picture), receiving after each send, then drains.
SliceRun DecodeSliceBySlice(int32_t mode, int32_t threads) {
    const MediaFile file = ReadMediaFile(FixturePath(kFixture));
    SliceRun run;
    void* decoder = nullptr;
    EXPECT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    EXPECT_EQ(SetDecoderInputMode(&decoder, mode), FB_DECODE_OK);
    EXPECT_EQ(SetDecoderThreadCount(&decoder, threads), FB_DECODE_OK);
    EXPECT_EQ(SetExtradataBuffer(&decoder, file.extradata.data(),
                                 static_cast<int32_t>(file.extradata.size())),
              FB_DECODE_OK);
    const auto receiveAll = [&] {
        int received = 0;
        while (ReceiveFrame(&decoder) == FB_DECODE_OK) {
            run.md5.push_back(CurrentFrameMd5(&decoder));
            FbFrameInfo info{};
            info.structSize = sizeof info;
            EXPECT_EQ(GetFrameInfo(&decoder, &info), FB_DECODE_OK);
            if (info.isCorrupt) ++run.corrupt;
            ++received;
        }
        return received;
    };
    for (const MediaPacket& packet : file.packets) {
        const std::vector<std::vector<uint8_t>> units = NalUnitsOf(packet.bytes);
        for (size_t k = 0; k < units.size(); ++k) {
            const int32_t sent =
                SendPacketWithTime(&decoder, units[k].data(), static_cast<int32_t>(units[k].size()),
                                   packet.pts, packet.dts, 0, packet.keyframe ? 1 : 0);
            EXPECT_TRUE(sent == FB_DECODE_OK || sent == FB_DECODE_INVALID_DATA) << sent;
            const int received = receiveAll();
            if (k + 1 == units.size()) run.afterLastSlice += received;
        }
    }
    EXPECT_EQ(SendEndOfStream(&decoder), FB_DECODE_OK);
    receiveAll();
    FreeDecoder(&decoder);
    return run;
}

class SliceInput : public ::testing::TestWithParam<int32_t> {};

// Every picture once, bit-exact, none flagged, whatever the thread count.
TEST_P(SliceInput, GivesEveryPictureWhole) {
    ORACLE_OR_SKIP(expected, std::string("-threads 1 -i {fixtures}/") + kFixture);
    ASSERT_EQ(expected.size(), 12u);
    const SliceRun run = DecodeSliceBySlice(FB_DECODER_INPUT_SLICES, GetParam());
    EXPECT_EQ(run.md5, expected);
    EXPECT_EQ(run.corrupt, 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, SliceInput, ::testing::Values(1, 2, 0));

// A picture without reordering delay comes out with the packet holding its
// last slice: with one thread every picture but the few the B-frames hold
// back for reordering.
TEST(SliceInput, PicturesComeOutWithTheirLastSlice) {
    const SliceRun run = DecodeSliceBySlice(FB_DECODER_INPUT_SLICES, 1);
    EXPECT_GE(run.afterLastSlice, 8);
}

// What the default mode makes of the same packets: a picture per slice.
TEST(SliceInput, WholePictureModeTakesEachSliceForAPicture) {
    const SliceRun run = DecodeSliceBySlice(FB_DECODER_INPUT_PICTURES, 1);
    EXPECT_GT(run.md5.size(), 12u);
}

TEST(SliceInput, OnlyH264TakesSlices) {
    void* decoder = nullptr;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_HEVC), FB_DECODE_OK);
    EXPECT_EQ(SetDecoderInputMode(&decoder, FB_DECODER_INPUT_SLICES), FB_DECODE_INVALID);
    EXPECT_EQ(SetDecoderInputMode(&decoder, FB_DECODER_INPUT_PICTURES), FB_DECODE_OK);
    FreeDecoder(&decoder);
}

// The video family reads the file one picture per access unit.
class SlicedFile : public ::testing::TestWithParam<const char*> {};

TEST_P(SlicedFile, DeliversEveryPictureOnce) {
    ORACLE_OR_SKIP(expected, std::string("-threads 1 -i {fixtures}/") + kFixture);
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(FixturePath(kFixture).c_str(), GetParam(), &video.value), FB_VIDEO_OK);
    // The decoded format at the decoded size: the picture as decoded.
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
    std::vector<uint8_t> picture(static_cast<size_t>(fbVideoBufferSize(video.value)));
    std::vector<std::string> md5;
    FbFrameInfo info{};
    info.structSize = sizeof info;
    while (fbVideoNextFrame(video.value, picture.data(), static_cast<int64_t>(picture.size()),
                            &info) == FB_VIDEO_OK) {
        md5.push_back(Md5Hex(picture.data(), 320 * 240 * 3 / 2));
        EXPECT_EQ(info.isCorrupt, 0);
    }
    EXPECT_EQ(md5, expected);
}

INSTANTIATE_TEST_SUITE_P(Threads, SlicedFile,
                         ::testing::Values("threads=1", "threads=0",
                                           "threads=1;seek_mode=approximate"));

// ---- Joining an RTP depacketiser's pieces ----

namespace assembly {

using framebridge::UnitAssembler;

// A piece: led by a start code (and a NAL header byte) or bare, `size`
// bytes in all, at `pts`.
std::vector<uint8_t> Piece(bool led, int size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0x55);
    if (led) {
        bytes[0] = bytes[1] = bytes[2] = 0;
        bytes[3] = 1;
        bytes[4] = 0x41;
    }
    return bytes;
}

struct Feed {
    UnitAssembler assembler;
    std::vector<int> sizes;  // of the units handed on, in order

    explicit Feed(UnitAssembler::Unit unit) : assembler(unit, 1) {}
    void Add(bool led, int size, int64_t pts = 0) {
        std::vector<uint8_t> bytes = Piece(led, size);
        AVPacket piece{};
        piece.data = bytes.data();
        piece.size = size;
        piece.pts = piece.dts = pts;
        ASSERT_TRUE(assembler.Add(piece));
        Drain();
    }
    void Drain() {
        AVPacket* unit = av_packet_alloc();
        while (assembler.HasUnit()) {
            ASSERT_EQ(assembler.TakeUnit(unit), 0);
            sizes.push_back(unit->size);
        }
        av_packet_free(&unit);
    }
};

TEST(UnitAssembly, NalUnitsGoOnOnceTheFragmentSizeIsKnown) {
    Feed feed(UnitAssembler::Unit::NalUnits);
    // Nothing is known yet: a whole unit waits for the next piece.
    feed.Add(true, 300);
    EXPECT_TRUE(feed.sizes.empty());
    // A fragmented unit: 1000 bytes led, then bare fragments of 995 (the
    // full size less start code and header) until a shorter last one.
    feed.Add(true, 1000);
    EXPECT_EQ(feed.sizes, std::vector<int>({300}));
    feed.Add(false, 995);
    feed.Add(false, 995);
    EXPECT_EQ(feed.sizes.size(), 1u);
    feed.Add(false, 40);
    EXPECT_EQ(feed.sizes, std::vector<int>({300, 3030}));
    // From now on a short unit goes on at once; a full-size one waits.
    feed.Add(true, 200);
    EXPECT_EQ(feed.sizes.back(), 200);
    feed.Add(true, 1000);
    EXPECT_EQ(feed.sizes.size(), 3u);
    feed.assembler.Finish();
    feed.Drain();
    EXPECT_EQ(feed.sizes.back(), 1000);
}

TEST(UnitAssembly, AFragmentAfterItsUnitWentOnStopsTheSizeGuess) {
    Feed feed(UnitAssembler::Unit::NalUnits);
    feed.Add(true, 1000);
    feed.Add(false, 20);  // learns 1000; the unit goes on
    feed.Add(true, 500);  // judged complete by its size
    feed.Add(false, 30);  // ... but it was not: dropped, guesses end
    feed.Add(true, 200);
    EXPECT_EQ(feed.sizes, std::vector<int>({1020, 500}));
    feed.Add(true, 100);  // the 200-byte unit went on only now
    EXPECT_EQ(feed.sizes, std::vector<int>({1020, 500, 200}));
}

TEST(UnitAssembly, AccessUnitsJoinEveryPieceOfATimestamp) {
    Feed feed(UnitAssembler::Unit::AccessUnits);
    feed.Add(true, 10, 0);
    feed.Add(true, 500, 0);
    feed.Add(false, 70, 0);
    EXPECT_TRUE(feed.sizes.empty());
    feed.Add(true, 10, 3600);
    EXPECT_EQ(feed.sizes, std::vector<int>({580}));
    feed.assembler.Finish();
    feed.Drain();
    EXPECT_EQ(feed.sizes, std::vector<int>({580, 10}));
}

TEST(UnitAssembly, OneTimestampCannotGrowAUnitWithoutBound) {
    Feed feed(UnitAssembler::Unit::AccessUnits);
    const int piece = 1 << 20;
    for (size_t added = 0; added <= UnitAssembler::kMaxUnitBytes; added += piece)
        feed.Add(true, piece, 0);
    ASSERT_EQ(feed.sizes.size(), 1u);
    EXPECT_GT(static_cast<size_t>(feed.sizes[0]), UnitAssembler::kMaxUnitBytes);
    EXPECT_LE(static_cast<size_t>(feed.sizes[0]), UnitAssembler::kMaxUnitBytes + piece);
}

}  // namespace assembly

}  // namespace
