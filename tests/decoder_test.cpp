// Software decoding through the C interface, checked against what the ffmpeg
// CLI decodes from the same files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "decoder/base_video_decoder.h"
#include "decoder/codec_table.h"
#include "decoder/padded_buffer.h"
#include "decode_loop.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"

namespace {

// Sends every packet, drains, and returns the md5 of every frame received.
std::vector<std::string> DecodeAll(void** handle, const MediaFile& file) {
    // The hash has to be taken inside the callback, because the handle holds one current frame and
    // the next receive replaces or empties it. The list keeps the order in which frames come out,
    // which is what the comparison with the oracle relies on.
    std::vector<std::string> frames;
    DecodeEachFrame(handle, file, [&](size_t) { frames.push_back(CurrentFrameMd5(handle)); });
    return frames;
}

// One row drives two independent decodes of the same fixture: codecCode and forcedDemuxer go to
// this library's side, oracleInput goes to the ffmpeg command line. When a row forces a demuxer,
// both sides must name the same one, as the MxPEG row does, or the packets and the expected frames
// would not match.
struct DecodeCase {
    const char* name;
    const char* fixture;
    int32_t codecCode;
    const char* forcedDemuxer;  // for ReadMediaFile
    const char* oracleInput;    // ffmpeg input options before -i
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints a
// parameter, so a failing case shows its name instead of the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeMatchesFfmpeg : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMatchesFfmpeg, EveryFrameEqualsTheCliDecode) {
    const DecodeCase& c = GetParam();
    // This declares expected, the list of frame hashes used below. Mapping 0:v:0 limits the CLI to
    // the first video stream, and passthrough stops it from duplicating or dropping frames to even
    // out the timing, so the list has one entry for each decoded picture.
    ORACLE_OR_SKIP(expected, std::string(c.oracleInput) + " -i {fixtures}/" + c.fixture +
                                 " -map 0:v:0 -fps_mode passthrough");
    const MediaFile file = ReadMediaFile(FixturePath(c.fixture), c.forcedDemuxer);

    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, c.codecCode), FB_DECODE_OK);
    // Raw streams may come without set-up bytes, and then null with size 0 is passed. The call
    // cannot be left out for them, since it is what opens the codec: sending before it is answered
    // with FB_DECODE_INVALID.
    ASSERT_EQ(SetExtradataBuffer(&decoder, file.extradata.empty() ? nullptr : file.extradata.data(),
                                 static_cast<int32_t>(file.extradata.size())),
              FB_DECODE_OK);
    const std::vector<std::string> frames = DecodeAll(&decoder, file);
    // Two empty lists would compare equal, so an oracle that produced nothing has to fail here
    // first. The count check then holds each fixture to one picture per packet, which shows a lost
    // or doubled frame more plainly than a long hash mismatch does.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(frames.size(), file.packets.size());
    EXPECT_EQ(frames, expected);
}

// The rows vary the codec, the container and the way parameter sets arrive: in the stream for raw
// H.264, in an avcC record for MP4. The lambda turns the name field into the test name, so a new
// row needs a unique name made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeMatchesFfmpeg,
    ::testing::Values(
        DecodeCase{"H264AnnexBWithBFrames", "h264_bframes.h264", FB_CODEC_H264, nullptr, ""},
        DecodeCase{"H264OddWidth", "h264_1918x1080.h264", FB_CODEC_H264, nullptr, ""},
        DecodeCase{"H264InMp4WithAvcC", "h264_bframes.mp4", FB_CODEC_H264, nullptr, ""},
        DecodeCase{"HevcWithBFrames", "hevc_bframes.hevc", FB_CODEC_HEVC, nullptr, ""},
        DecodeCase{"Mpeg4PartTwoWithBFrames", "mpeg4_bframes.avi", FB_CODEC_MPEG4, nullptr, ""},
        DecodeCase{"MjpegFullRange420", "mjpeg_full420.avi", FB_CODEC_MJPEG, nullptr, ""},
        DecodeCase{"MjpegFullRange422", "mjpeg_full422.avi", FB_CODEC_MJPEG, nullptr, ""},
        // Complete JPEG frames are MxPEG key frames: the MxPEG decoder must
        // give what FFmpeg's MJPEG decoder gives for them. (The CLI cannot
        // be asked for MxPEG here: its raw demuxer splits frames with the
        // MJPEG parser only when the codec is MJPEG.)
        DecodeCase{"MxpegKeyFrames", "mxpeg_frames.mjpeg", FB_CODEC_MXPEG, "mjpeg", "-f mjpeg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodecTable, CodesNameTheCodecsFfmpegNames) {
    const std::pair<int32_t, const char*> rows[] = {{FB_CODEC_MJPEG, "mjpeg"},
                                                    {FB_CODEC_MPEG4, "mpeg4"},
                                                    {FB_CODEC_H264, "h264"},
                                                    {FB_CODEC_MXPEG, "mxpeg"},
                                                    {FB_CODEC_HEVC, "hevc"}};
    // The id is turned back into FFmpeg's own name for it, so a code mapped to the wrong codec
    // shows up as a readable string. A code that mapped to no codec would give "none" and fail as
    // well.
    for (auto [code, name] : rows)
        EXPECT_STREQ(avcodec_get_name(framebridge::CodecIdFromCode(code)), name) << "code " << code;
}

TEST(CodecTable, CodesOutsideTheTableNameNoCodec) {
    // FFmpeg's own ids (27 is its H.264) are not codes.
    for (int32_t code : {146, 27, 173, 0, -1})
        EXPECT_EQ(framebridge::CodecIdFromCode(code), AV_CODEC_ID_NONE) << "code " << code;
}

// Four yuvj formats (420, 422, 444 and 440) map to their plain twins, and formats that are already
// plain pass through unchanged. The last row pins the edge of the mapping: yuvj411p comes back as
// itself.
TEST(CodecTable, FullRangeFormatsAreReportedUnderPlainNames) {
    const std::pair<const char*, const char*> rows[] = {
        {"yuvj420p", "yuv420p"}, {"yuvj422p", "yuv422p"}, {"yuvj444p", "yuv444p"},
        {"yuvj440p", "yuv440p"}, {"yuv420p", "yuv420p"},  {"yuv422p", "yuv422p"},
        {"yuv444p", "yuv444p"},  {"yuv440p", "yuv440p"},  {"yuvj411p", "yuvj411p"}};
    for (auto [in, out] : rows)
        EXPECT_EQ(framebridge::NormalizeYuvjFormat(static_cast<int32_t>(av_get_pix_fmt(in))),
                  static_cast<int32_t>(av_get_pix_fmt(out)))
            << in;
}

// FFmpeg's bitstream readers may read past the end of their input, so the bytes handed to them
// must be followed by zeroed padding. The size field counts the payload alone: 3 here, although 67
// bytes are readable.
TEST(PaddedBufferTest, CopiesBytesAndZeroPadding) {
    const uint8_t bytes[] = {1, 2, 3};
    framebridge::PaddedBuffer buffer(bytes, 3);
    ASSERT_TRUE(buffer.IsValid());
    EXPECT_EQ(buffer.size, 3);
    EXPECT_EQ(std::memcmp(buffer.data, bytes, 3), 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer.data[3 + i], 0);

    // Refilling with more bytes than the buffer first held must make room for payload and padding
    // together. With 100 bytes of payload, index 163 (100 + 64 - 1) is the last padding byte. The
    // array's elements after the 9 are zero by aggregate initialization.
    const uint8_t longer[100] = {9};
    ASSERT_TRUE(buffer.Refill(longer, 100));
    EXPECT_EQ(buffer.size, 100);
    EXPECT_EQ(buffer.data[0], 9);
    EXPECT_EQ(buffer.data[163], 0);
}

TEST(PaddedBufferTest, RefusesNegativeSizesAndNullBytesWithASize) {
    const uint8_t bytes[] = {1};
    framebridge::PaddedBuffer negative(bytes, -1);
    EXPECT_FALSE(negative.IsValid());
    EXPECT_EQ(negative.data, nullptr);
    framebridge::PaddedBuffer nullWithSize(nullptr, 5);
    EXPECT_FALSE(nullWithSize.IsValid());
    framebridge::PaddedBuffer empty(nullptr, 0);  // "no bytes": 64 zero bytes
    ASSERT_TRUE(empty.IsValid());
    EXPECT_NE(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0);
    // A refused refill does not keep the earlier contents: data becomes null and size 0, so
    // callers must not go on using the old pointer after a false result.
    EXPECT_FALSE(empty.Refill(bytes, -7));
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0);
}

// An empty handle is a valid address holding a null decoder. It gets FB_DECODE_ERROR, or -1 from
// the size getters, and this differs from the FB_DECODE_INVALID that an existing but unopened
// decoder gives for packets and frames.
TEST(DecoderHandleTest, EmptyHandleIsRefusedEverywhere) {
    void* empty = nullptr;
    uint8_t* planes[8] = {};
    int32_t lines[8] = {};
    // The value 7 is a marker: if it is still there after the failed call, the outputs were not
    // touched. With a decoder that exists but has no frame yet, the same call writes -1 to them
    // instead.
    int32_t format = 7, width = 7, height = 7;
    const uint8_t byte = 0;
    EXPECT_EQ(SetInputBuffer(&empty, &byte, 1), FB_DECODE_ERROR);
    EXPECT_EQ(SetExtradataBuffer(&empty, nullptr, 0), FB_DECODE_ERROR);
    EXPECT_EQ(SendPacket(&empty, &byte, 1), FB_DECODE_ERROR);
    EXPECT_EQ(ReceiveFrame(&empty), FB_DECODE_ERROR);
    EXPECT_EQ(SendEndOfStream(&empty), FB_DECODE_ERROR);
    EXPECT_EQ(FlushDecoder(&empty), FB_DECODE_ERROR);
    EXPECT_EQ(GetOriginalWidth(&empty), -1);
    EXPECT_EQ(GetOriginalHeight(&empty), -1);
    EXPECT_EQ(GetDecoderBackBufferUnsafe(&empty, planes, lines, &format, &width, &height),
              FB_DECODE_ERROR);
    EXPECT_EQ(format, 7);  // nothing written
    // Freeing is the exception to the refusals above: it succeeds on an empty handle and can be
    // repeated, so clean-up code needs no check of its own.
    EXPECT_EQ(FreeDecoder(&empty), FB_DECODE_OK);
    EXPECT_EQ(FreeDecoder(&empty), FB_DECODE_OK);
    EXPECT_EQ(empty, nullptr);
}

TEST(DecoderHandleTest, LegacyEntryPointsDoNothing) {
    EXPECT_EQ(Init(), 0);
    // The query comes after the enabling call on purpose: it still answers 0, so callers cannot
    // switch anything on this way.
    EXPECT_EQ(EnableDxvaAccel(), 0);
    EXPECT_EQ(IsDxvaAccelEnabled(), 0);
}

// Creation succeeds both without a codec and with a code outside the table. The error appears at
// SetExtradataBuffer, so a successful create does not prove that the codec code was good.
TEST(DecoderHandleTest, DecodersWithoutACodecCannotBeOpened) {
    DecoderHandle plain;
    ASSERT_EQ(Create(&plain), FB_DECODE_OK);
    ASSERT_NE(plain.value, nullptr);
    EXPECT_EQ(SetExtradataBuffer(&plain, nullptr, 0), FB_DECODE_ERROR);
    DecoderHandle unknown;
    ASSERT_EQ(CreateEX(&unknown, 5), FB_DECODE_OK);
    EXPECT_EQ(SetExtradataBuffer(&unknown, nullptr, 0), FB_DECODE_ERROR);
    EXPECT_EQ(FreeDecoder(&unknown), FB_DECODE_OK);
    EXPECT_EQ(unknown.value, nullptr);
}

TEST(DecoderHandleTest, SendAndReceiveBeforeOpenAreInvalid) {
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    // The packet arguments are well formed, which leaves the missing open as the one reason for
    // the refusals below.
    const uint8_t bytes[] = {0, 0, 1, 0x65};
    EXPECT_EQ(SendPacket(&decoder, bytes, 4), FB_DECODE_INVALID);
    EXPECT_EQ(ReceiveFrame(&decoder), FB_DECODE_INVALID);
    EXPECT_EQ(SendEndOfStream(&decoder), FB_DECODE_INVALID);
    EXPECT_EQ(FlushDecoder(&decoder), FB_DECODE_INVALID);
}

TEST(DecoderHandleTest, BadPacketArgumentsNeverReachFfmpeg) {
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    // The decoder is opened first so that the answers below come from the bad arguments and not
    // from a missing open.
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    const uint8_t bytes[] = {0, 0, 1};
    EXPECT_EQ(SendPacket(&decoder, nullptr, 10), FB_DECODE_ERROR);
    EXPECT_EQ(SendPacket(&decoder, bytes, -1), FB_DECODE_ERROR);
    EXPECT_EQ(SetInputBuffer(&decoder, nullptr, 10), FB_DECODE_ERROR);
    EXPECT_EQ(SetInputBuffer(&decoder, bytes, -3), FB_DECODE_ERROR);
    EXPECT_EQ(SetExtradataBuffer(&decoder, nullptr, 4), FB_DECODE_ERROR);
    EXPECT_EQ(SetExtradataBuffer(&decoder, bytes, -4), FB_DECODE_ERROR);
    // Size 0 is an empty packet that has data: FFmpeg's EINVAL.
    EXPECT_EQ(SendPacket(&decoder, bytes, 0), FB_DECODE_INVALID);
    // In FFmpeg's own interface a packet without data or size starts draining. Here it is refused
    // like any other empty packet, and the end of a stream is announced through SendEndOfStream.
    EXPECT_EQ(SendPacket(&decoder, nullptr, 0), FB_DECODE_INVALID);
}

TEST(DecoderHandleTest, FrameInformationBeforeAndAfterTheFirstFrame) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_1918x1080.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    EXPECT_EQ(GetOriginalWidth(&decoder), -1);
    EXPECT_EQ(GetOriginalHeight(&decoder), -1);

    uint8_t* planes[8];
    int32_t lines[8];
    // Both arrays are filled with values no real frame would give, so the checks after the failed
    // call can tell untouched entries from written ones. Before the first frame the call sets
    // format, width and height to -1 but leaves planes and lines alone.
    for (int i = 0; i < 8; ++i) {
        planes[i] = reinterpret_cast<uint8_t*>(0x1);
        lines[i] = 77;
    }
    int32_t format = 9, width = 9, height = 9;
    EXPECT_EQ(GetDecoderBackBufferUnsafe(&decoder, planes, lines, &format, &width, &height),
              FB_DECODE_ERROR);
    EXPECT_EQ(format, -1);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(planes[0], reinterpret_cast<uint8_t*>(0x1));
    EXPECT_EQ(lines[7], 77);

    // Any non-zero start value lets the loop run. It ends at the first delivered frame, so the
    // checks below see the state right after that frame.
    int32_t received = -4;
    for (size_t i = 0; i < file.packets.size() && received != 0; ++i) {
        ASSERT_EQ(SendPacket(&decoder, file.packets[i].bytes.data(),
                             static_cast<int32_t>(file.packets[i].bytes.size())),
                  FB_DECODE_OK);
        received = ReceiveFrame(&decoder);
    }
    // If the codec held back its pictures through all the packets, draining forces the first one
    // out.
    if (received != 0) {
        ASSERT_EQ(SendEndOfStream(&decoder), FB_DECODE_OK);
        ASSERT_EQ(ReceiveFrame(&decoder), FB_DECODE_OK);
    }
    // The size reported is the displayed one. H.264 codes whole 16-pixel macroblocks, so this
    // picture is stored as 1920x1088 and cropped to 1918x1080.
    EXPECT_EQ(GetOriginalWidth(&decoder), 1918);
    EXPECT_EQ(GetOriginalHeight(&decoder), 1080);
    EXPECT_EQ(GetDecoderBackBufferUnsafe(&decoder, planes, lines, &format, &width, &height),
              FB_DECODE_OK);
    // Format 0 is FFmpeg's AV_PIX_FMT_YUV420P, which has three planes. Entry 3 must therefore have
    // been overwritten with null and 0, replacing the markers 0x1 and 77 set earlier.
    EXPECT_EQ(format, 0);
    EXPECT_NE(planes[0], nullptr);
    EXPECT_EQ(planes[3], nullptr);
    EXPECT_EQ(lines[3], 0);

    // A receive that answers non-zero leaves the frame empty; the frame
    // information stays.
    int32_t again;
    while ((again = ReceiveFrame(&decoder)) == 0) {
    }
    EXPECT_EQ(GetOriginalWidth(&decoder), 1918);
    EXPECT_EQ(GetDecoderBackBufferUnsafe(&decoder, planes, lines, &format, &width, &height),
              FB_DECODE_OK);
    // The call still answers FB_DECODE_OK here, because the format and size are known, yet there
    // is no picture behind it. Callers must look at the plane pointers and not rely on the result
    // code alone.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(planes[i], nullptr) << "plane " << i;
}

TEST(DecoderHandleTest, SendPacketDecodesItsOwnBytesNotThoseOfSetInputBuffer) {
    ORACLE_OR_SKIP(expected, "-i {fixtures}/h264_bframes.h264 -map 0:v:0 -fps_mode passthrough");
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    // The junk differs from any packet in the file. If SendPacket used the buffer stored by
    // SetInputBuffer in place of its own arguments, the hashes could not match the oracle.
    const std::vector<uint8_t> junk(5000, 0xAB);
    ASSERT_EQ(SetInputBuffer(&decoder, junk.data(), static_cast<int32_t>(junk.size())),
              FB_DECODE_OK);
    EXPECT_EQ(DecodeAll(&decoder, file), expected);
}

TEST(Draining, EndOfStreamDeliversHeldFramesThenRefusesInput) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    size_t beforeDrain = 0;
    for (const MediaPacket& packet : file.packets) {
        ASSERT_EQ(
            SendPacket(&decoder, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size())),
            FB_DECODE_OK);
        while (ReceiveFrame(&decoder) == 0) ++beforeDrain;
    }
    // B-frames: the codec still holds frames at the end of the stream.
    ASSERT_LT(beforeDrain, file.packets.size());
    // This tells the codec that no more input follows, so it gives up the frames it was holding
    // for reordering. Receiving then returns them one by one and ends with
    // FB_DECODE_END_OF_STREAM, not FB_DECODE_AGAIN.
    ASSERT_EQ(SendEndOfStream(&decoder), FB_DECODE_OK);
    size_t drained = 0;
    int32_t result;
    while ((result = ReceiveFrame(&decoder)) == 0) ++drained;
    EXPECT_EQ(result, FB_DECODE_END_OF_STREAM);
    EXPECT_EQ(beforeDrain + drained, file.packets.size());
    // Once drained, the decoder refuses both packets and a second end of stream with the same
    // code. FlushDecoder is what makes it take input again, as the next test shows.
    EXPECT_EQ(SendPacket(&decoder, file.packets[0].bytes.data(),
                         static_cast<int32_t>(file.packets[0].bytes.size())),
              FB_DECODE_END_OF_STREAM);
    EXPECT_EQ(SendEndOfStream(&decoder), FB_DECODE_END_OF_STREAM);
    EXPECT_EQ(GetOriginalWidth(&decoder), 176);  // frame information kept
}

TEST(Draining, FlushRestartsDecodingAfterDrainingAndMidStream) {
    ORACLE_OR_SKIP(expected, "-i {fixtures}/h264_bframes.h264 -map 0:v:0 -fps_mode passthrough");
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    // DecodeAll drains at its end, so a second pass without the flush would have its packets
    // refused.
    EXPECT_EQ(DecodeAll(&decoder, file), expected);
    ASSERT_EQ(FlushDecoder(&decoder), FB_DECODE_OK);
    EXPECT_EQ(GetOriginalWidth(&decoder), 176);
    EXPECT_EQ(DecodeAll(&decoder, file), expected);

    // Mid-stream: half the packets, flush, then the whole stream again.
    for (size_t i = 0; i < file.packets.size() / 2; ++i) {
        // The results are not checked, because this loop only has to leave the codec in the middle
        // of the stream with pictures still pending. The flush must discard those pictures: any
        // left over would come out ahead of the expected list.
        SendPacket(&decoder, file.packets[i].bytes.data(),
                   static_cast<int32_t>(file.packets[i].bytes.size()));
        while (ReceiveFrame(&decoder) == 0) {
        }
    }
    ASSERT_EQ(FlushDecoder(&decoder), FB_DECODE_OK);
    EXPECT_EQ(DecodeAll(&decoder, file), expected);
}

TEST(Reopening, ASecondOpenReplacesTheFirstAndAFailedOneChangesNothing) {
    ORACLE_OR_SKIP(expected, "-i {fixtures}/hevc_bframes.hevc -map 0:v:0 -fps_mode passthrough");
    const MediaFile file = ReadMediaFile(FixturePath("hevc_bframes.hevc"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_HEVC), FB_DECODE_OK);
    const uint8_t annexBStart[] = {0, 0, 0, 1};
    // A bare start code carries no parameter sets but is accepted as set-up bytes. This first open
    // exists to be replaced by the second, which has none.
    ASSERT_EQ(SetExtradataBuffer(&decoder, annexBStart, sizeof annexBStart), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);

    // An hvcC record whose one parameter set claims more bytes than it
    // holds: the codec refuses the open; the decoder must go on with its
    // earlier context and set-up bytes.
    uint8_t brokenHvcC[32] = {1};
    // The leading 1 makes FFmpeg read the bytes as an hvcC record and not as Annex B. After the
    // array count at index 22 come a type byte, a two-byte unit count and a two-byte unit length
    // at 26 and 27. That length is 0xff00, or 65280, while only 4 of the 32 bytes remain.
    brokenHvcC[22] = 1;     // one array
    brokenHvcC[23] = 32;    // of VPS units
    brokenHvcC[25] = 1;     // one unit
    brokenHvcC[26] = 0xff;  // of 0xff00 bytes
    EXPECT_EQ(SetExtradataBuffer(&decoder, brokenHvcC, sizeof brokenHvcC), FB_DECODE_ERROR);
    // A full matching decode is the proof that the failed open left the earlier context in place.
    // An implementation that closed the old context before the new one had opened would fail here.
    EXPECT_EQ(DecodeAll(&decoder, file), expected);
}

TEST(MemoryExhaustion, CreateFunctionsReportItAndLeaveTheHandleEmpty) {
    // The handle starts with a made-up non-null address, so the final check proves that the create
    // functions wrote null themselves. They must not treat the old value as a decoder, since
    // nothing lives at that address.
    void* handle = reinterpret_cast<void*>(0x1234);
    av_max_alloc(1);  // every FFmpeg allocation now fails
    const int32_t created = CreateEX(&handle, FB_CODEC_H264);
    const int32_t plain = Create(&handle);
    // The allocation limit holds for the whole process. It is lifted before any check runs, so
    // that neither a failing check nor a later test has to work without memory.
    av_max_alloc(INT_MAX);
    EXPECT_EQ(created, FB_DECODE_ERROR);
    EXPECT_EQ(plain, FB_DECODE_ERROR);
    EXPECT_EQ(handle, nullptr);
}

TEST(MemoryExhaustion, FailedOpenAndSendReportMinusOne) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    av_max_alloc(1);
    const int32_t opened = SetExtradataBuffer(&decoder, nullptr, 0);
    av_max_alloc(INT_MAX);
    EXPECT_EQ(opened, FB_DECODE_ERROR);
    // The same handle is opened again after the failure, which shows that a failed open does not
    // spoil the decoder. It also gives the send below an open codec, so its error comes from
    // memory and not from a missing open.
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    av_max_alloc(1);
    const int32_t sent = SendPacket(&decoder, file.packets[0].bytes.data(),
                                    static_cast<int32_t>(file.packets[0].bytes.size()));
    av_max_alloc(INT_MAX);
    EXPECT_EQ(sent, FB_DECODE_ERROR);
}

TEST(LogLevel, EveryDecoderCreationPutsFfmpegAtErrorsOnly) {
    // FFmpeg's log level is global to the process. The starting values lie on both sides of
    // AV_LOG_ERROR, quieter and more talkative, so creation has to set the level outright and not
    // merely raise or lower it.
    for (int level : {AV_LOG_QUIET, AV_LOG_DEBUG, AV_LOG_WARNING}) {
        av_log_set_level(level);
        DecoderHandle decoder;
        ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
        EXPECT_EQ(av_log_get_level(), AV_LOG_ERROR);
    }
}

}  // namespace

namespace {

// The cast from the untyped handle is unchecked, and so is the context pointer. Call this only
// with a software decoder that has been opened.
int ContextThreads(DecoderHandle& decoder) {
    return static_cast<framebridge::BaseVideoDecoder*>(decoder.value)->CodecContext()->thread_count;
}

TEST(Threads, CountIsCheckedAndTakesEffectAtTheNextOpen) {
    void* empty = nullptr;
    EXPECT_EQ(SetDecoderThreadCount(&empty, 2), FB_DECODE_ERROR);
    DecoderHandle decoder;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    // The accepted range is 0 to 64: -1 and 65 are the first values outside it, and 64 is accepted
    // further down. A refused count does not stick, as the open below still gets one thread.
    EXPECT_EQ(SetDecoderThreadCount(&decoder, -1), FB_DECODE_INVALID);
    EXPECT_EQ(SetDecoderThreadCount(&decoder, 65), FB_DECODE_INVALID);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    EXPECT_EQ(ContextThreads(decoder), 1);  // FFmpeg's default: one thread
    ASSERT_EQ(SetDecoderThreadCount(&decoder, 3), FB_DECODE_OK);
    // The new count is only stored for now. The open context keeps its single thread until
    // SetExtradataBuffer builds another one.
    EXPECT_EQ(ContextThreads(decoder), 1);
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    EXPECT_EQ(ContextThreads(decoder), 3);
    ASSERT_EQ(SetDecoderThreadCount(&decoder, 64), FB_DECODE_OK);

    // Creating a CUDA decoder does not need a driver or device, so this part runs on any machine.
    // The thread count applies to software decoding and is refused here even though 2 is within
    // range.
    DecoderHandle gpu;
    ASSERT_EQ(CreateGpuCuda(&gpu, FB_CODEC_H264, 0), FB_DECODE_OK);
    EXPECT_EQ(SetDecoderThreadCount(&gpu, 2), FB_DECODE_INVALID);
}

// Frame threads hold frames longer; draining still returns every one, and
// the pictures stay exactly those of the single-threaded decode.
TEST(Threads, AutomaticThreadsDecodeTheSamePictures) {
    ORACLE_OR_SKIP(expected, "-i {fixtures}/h264_bframes.mp4 -map 0:v:0 -fps_mode passthrough");
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.mp4"));
    // A count of 0 lets FFmpeg choose the number of threads, while 4 makes sure that several are
    // asked for even where the automatic choice would be one.
    for (int32_t threads : {0, 4}) {
        DecoderHandle decoder;
        ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
        ASSERT_EQ(SetDecoderThreadCount(&decoder, threads), FB_DECODE_OK);
        ASSERT_EQ(SetExtradataBuffer(&decoder, file.extradata.data(),
                                     static_cast<int32_t>(file.extradata.size())),
                  FB_DECODE_OK);
        EXPECT_EQ(DecodeAll(&decoder, file), expected) << threads << " threads";
    }
}

}  // namespace

namespace {

// Without any CUDA driver (no GPU machine, or Windows without one) a CUDA
// decoder behaves as for a missing device.
TEST(CudaWithoutDriver, SupportIsDeniedAndOpenFailsWithTheDeviceMessage) {
    // The test describes a machine without a driver, so it is skipped where the support query
    // answers 1 for the first device.
    if (IsGpuCudaSupported(FB_CODEC_H264, 0) == 1) GTEST_SKIP() << "a CUDA driver is present";
    DecoderHandle decoder;
    ASSERT_EQ(CreateGpuCuda(&decoder, FB_CODEC_H264, 0), FB_DECODE_OK);
    // Only the open is captured, because that is where the device is created; CreateGpuCuda itself
    // succeeds without one. The capture ends before the checks so that their own output is not
    // swallowed.
    testing::internal::CaptureStderr();
    const int32_t opened = SetExtradataBuffer(&decoder, nullptr, 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    // FFmpeg's own code: the CUDA loader answers -1 when it cannot load the
    // driver library at all.
    EXPECT_LT(opened, 0);
    // The 0 in the message is the device index given to CreateGpuCuda, and the match includes the
    // line break that ends the message.
    EXPECT_NE(messages.find("Failed to create specified HW device. Device name: 0\n"),
              std::string::npos)
        << messages;
    const uint8_t byte = 0;
    // After the failed open the decoder counts as never opened, so a well-formed packet gets the
    // same answer as one sent before any open.
    EXPECT_EQ(SendPacket(&decoder, &byte, 1), FB_DECODE_INVALID);
}

}  // namespace
