// Stream facts, packets with their times and flags, and frames that carry
// their presentation time, each against ffprobe's view of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "framebridge.h"
#include "reader_handle.h"
#include "local_server.h"
#include "media_file.h"
#include "oracle.h"

namespace {

// The fixtures whose facts differ in a way that matters: B-frames in MP4,
// MKV, AVI; MPEG-TS starting at 1.48 s; raw Annex B (no times, no duration,
// no count); full-range MJPEG; BT.709 tags; a rotation; 10-bit HEVC; a
// non-square sample aspect ratio; an edit list cutting into a GOP.
const char* const kFixtures[] = {
    "h264_bframes.mp4", "h264_bframes.mkv",   "h264_bframes.ts",   "h264_bframes.avi",
    "h264_bframes.h264", "mjpeg_full420.avi", "h264_bt709.h264",   "h264_rotate90.mp4",
    "hevc_10bit.mp4",    "h264_sar12_11.mkv", "h264_editlist.mp4", "mpeg4_bframes.avi",
};

// A missing key and "N/A" both give `unknown`, so each caller picks a value that suits its field,
// such as 0, FB_NO_TIME or -1. Text that does not begin with a number comes out of strtoll as 0,
// not as `unknown`.
int64_t ProbedInt(const ProbeSection& section, const std::string& key, int64_t unknown) {
    const auto found = section.find(key);
    if (found == section.end() || found->second == "N/A") return unknown;
    return std::strtoll(found->second.c_str(), nullptr, 10);
}

// Unlike ProbedInt, this lets "N/A" through as text and turns only a missing key into an empty
// string; callers that care must test for both.
std::string Probed(const ProbeSection& section, const std::string& key) {
    const auto found = section.find(key);
    return found == section.end() ? std::string() : found->second;
}

// A time ffprobe prints in seconds, in milliseconds; NaN for "N/A".
double ProbedMs(const ProbeSection& section, const std::string& key) {
    const std::string text = Probed(section, key);
    // strtod would turn either text into 0, which is a valid time; NaN keeps "unknown" apart from
    // "at zero".
    if (text.empty() || text == "N/A") return std::nan("");
    return std::strtod(text.c_str(), nullptr) * 1000.0;
}

// "25/1" or "12:11" as two integers; 0/1 for "0/0", "N/A" or nothing.
void ProbedRatio(const ProbeSection& section, const std::string& key, int32_t* num, int32_t* den) {
    const std::string text = Probed(section, key);
    int a = 0, b = 0;
    char separator;
    // %c takes either separator, '/' or ':'. "N/A" and an empty text convert nothing, and "0/0"
    // converts all three but fails the sign checks, so they share the 0/1 branch.
    if (std::sscanf(text.c_str(), "%d%c%d", &a, &separator, &b) == 3 && a > 0 && b > 0) {
        // Lowest terms, because callers compare numerator and denominator one by one: "50/2"
        // becomes 25 and 1. The inputs are passed by value, so the results may overwrite them.
        av_reduce(&a, &b, a, b, INT32_MAX);
        *num = a;
        *den = b;
    } else {
        *num = 0;
        *den = 1;
    }
}

// 0 stands for a codec without an FB code; the frame test stops on it before it creates a decoder.
int32_t ExpectedCodecCode(const std::string& codecName) {
    if (codecName == "h264") return FB_CODEC_H264;
    if (codecName == "hevc") return FB_CODEC_HEVC;
    if (codecName == "mpeg4") return FB_CODEC_MPEG4;
    if (codecName == "mjpeg") return FB_CODEC_MJPEG;
    if (codecName == "mxpeg") return FB_CODEC_MXPEG;
    return 0;
}

// The 0xAB fill makes a field the library fails to write show up as junk instead of a plausible
// zero. structSize has to be set after the fill and before the call, since the call reads it. The
// check is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
AvpStreamInfo StreamInfoOf(void* reader) {
    AvpStreamInfo info;
    std::memset(&info, 0xAB, sizeof info);
    info.structSize = sizeof info;
    EXPECT_EQ(avpGetStreamInfo(reader, &info), FB_READER_OK);
    return info;
}

// Each parameter is a fixture's file name, given in two forms: Path() for the library under test
// and Argument() for the ffprobe command line, so both sides read the same file.
class TimelineTest : public ::testing::TestWithParam<const char*> {
protected:
    std::string Path() const { return FixturePath(GetParam()); }
    std::string Argument() const { return std::string("{fixtures}/") + GetParam(); }
};

TEST_P(TimelineTest, StreamFactsEqualFfprobe) {
    PROBE_OR_SKIP(sections,
                  "-select_streams v:0 -show_streams -show_format " + Argument());
    // Both sections must exist before they are indexed; the stream's comes first, the container's
    // second, and the names are checked just below.
    ASSERT_GE(sections.size(), 2u);
    const ProbeSection& stream = sections[0];
    const ProbeSection& format = sections[1];
    ASSERT_EQ(Probed(stream, "section"), "stream");
    ASSERT_EQ(Probed(format, "section"), "format");

    ReaderHandle reader;
    ASSERT_EQ(avpOpen(Path().c_str(), &reader.value), FB_READER_OK);
    const AvpStreamInfo info = StreamInfoOf(reader.value);

    const std::string codecName = Probed(stream, "codec_name");
    // codecId is held against libavcodec's own number for the name ffprobe prints, codecCode
    // against the FB constants; the two are separate numberings.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codecName.c_str());
    ASSERT_NE(descriptor, nullptr) << codecName;
    EXPECT_EQ(info.codecId, descriptor->id);
    EXPECT_EQ(info.codecCode, ExpectedCodecCode(codecName));
    EXPECT_EQ(info.width, ProbedInt(stream, "width", 0));
    EXPECT_EQ(info.height, ProbedInt(stream, "height", 0));

    // A full-range "yuvj..." format is reported under its plain "yuv..." name.
    const std::string pixelName = Probed(stream, "pix_fmt");
    // rfind with position 0 is a prefix test. The result is used again for the colour range, where
    // such a format counts as full range even if ffprobe names no range.
    const bool yuvj = pixelName.rfind("yuvj", 0) == 0;
    const AVPixelFormat probedFormat = av_get_pix_fmt(pixelName.c_str());
    // FFmpeg knows no format by the probed name, which is also the case when the key is missing;
    // the library must then say -1, and there is no descriptor to take a depth from.
    if (probedFormat == AV_PIX_FMT_NONE) {
        EXPECT_EQ(info.pixelFormat, -1);
    } else {
        // For "yuvj420p", substr(4) is "420p", which gives "yuv420p". Other names are looked up
        // unchanged.
        EXPECT_EQ(info.pixelFormat,
                  av_get_pix_fmt(yuvj ? ("yuv" + pixelName.substr(4)).c_str() : pixelName.c_str()));
        EXPECT_EQ(info.bitsPerSample, av_pix_fmt_desc_get(probedFormat)->comp[0].depth);
    }

    int32_t num, den;
    ProbedRatio(stream, "sample_aspect_ratio", &num, &den);
    EXPECT_EQ(info.sarNum, num);
    EXPECT_EQ(info.sarDen, den);
    ProbedRatio(stream, "avg_frame_rate", &num, &den);
    // A numerator of 0 is ProbedRatio's mark for an unknown ratio; only then does the stream's
    // other rate, r_frame_rate, count.
    if (num == 0) ProbedRatio(stream, "r_frame_rate", &num, &den);
    EXPECT_EQ(info.frameRateNum, num);
    EXPECT_EQ(info.frameRateDen, den);
    // Compared as text and not reduced: the time base must have the very numbers ffprobe prints,
    // since pts, dts and durations are counted in it.
    EXPECT_EQ(std::to_string(info.timeBaseNum) + "/" + std::to_string(info.timeBaseDen),
              Probed(stream, "time_base"));

    // ffprobe prints FFmpeg's counter-clockwise angle; the facts say how far
    // to turn clockwise.
    const int64_t probedRotation = ProbedInt(stream, "rotation", 0);
    // % keeps the sign of its left side in C++, hence the added 360. A probed 90 gives -90, then
    // 270; a probed -90 gives 90; 0 gives 360 and then 0.
    EXPECT_EQ(info.rotation, ((-probedRotation % 360) + 360) % 360);

    const std::string range = Probed(stream, "color_range");
    EXPECT_EQ(info.colorRange, range == "tv" ? AVCOL_RANGE_MPEG
                               : range == "pc" || yuvj ? AVCOL_RANGE_JPEG
                                                       : AVCOL_RANGE_UNSPECIFIED);
    // A missing entry and the text "unknown" both mean unspecified and skip the lookup. The lookup
    // function is a parameter, so colour space, primaries and transfer share the one rule.
    auto named = [](const std::string& name, int (*fromName)(const char*), int unspecified) {
        return name == "unknown" || name.empty() ? unspecified : fromName(name.c_str());
    };
    EXPECT_EQ(info.colorSpace, named(Probed(stream, "color_space"), av_color_space_from_name,
                                     AVCOL_SPC_UNSPECIFIED));
    EXPECT_EQ(info.colorPrimaries, named(Probed(stream, "color_primaries"),
                                         av_color_primaries_from_name, AVCOL_PRI_UNSPECIFIED));
    EXPECT_EQ(info.colorTransfer, named(Probed(stream, "color_transfer"),
                                        av_color_transfer_from_name, AVCOL_TRC_UNSPECIFIED));
    EXPECT_EQ(info.isSeekable, 1);

    EXPECT_EQ(info.frameCount, ProbedInt(stream, "nb_frames", 0));
    EXPECT_EQ(info.startTime, ProbedInt(stream, "start_pts", FB_NO_TIME));
    int64_t duration = ProbedInt(stream, "duration_ts", 0);
    // Without a duration of its own, the stream takes the container's, converted from seconds to
    // its time base: "2.000000" becomes 2000000 microseconds, and at 1/90000 that is 180000. If
    // the container has none either, 0 stays.
    if (duration == 0) {
        const std::string seconds = Probed(format, "duration");
        if (seconds != "N/A" && !seconds.empty()) {
            // Rounded, not cut off: the product of a decimal fraction and 1e6 can land just below
            // the whole number of microseconds.
            const int64_t microseconds = std::llround(std::strtod(seconds.c_str(), nullptr) * 1e6);
            duration = av_rescale_q(microseconds, AV_TIME_BASE_Q,
                                    AVRational{info.timeBaseNum, info.timeBaseDen});
        }
    }
    EXPECT_EQ(info.duration, duration);
    int64_t bitRate = ProbedInt(stream, "bit_rate", 0);
    // The same order as for the duration: the stream's own rate first, then the container's, and 0
    // when neither is known.
    if (bitRate == 0) bitRate = ProbedInt(format, "bit_rate", 0);
    EXPECT_EQ(info.bitRate, bitRate);

    // ffprobe prints seconds to the microsecond.
    if (info.startTime == FB_NO_TIME)
        EXPECT_TRUE(std::isnan(info.startTimeMs));
    else
        EXPECT_NEAR(info.startTimeMs, ProbedMs(stream, "start_time"), 0.0011);
    const double probedDurationMs =
        Probed(stream, "duration") != "N/A" ? ProbedMs(stream, "duration") : ProbedMs(format, "duration");
    // An unknown duration is 0 in milliseconds, while an unknown start time is NaN. The tolerance
    // is a little over the 0.001 ms step of ffprobe's printed seconds.
    EXPECT_NEAR(info.durationMs, std::isnan(probedDurationMs) ? 0.0 : probedDurationMs, 0.0011);

    // The same facts from a memory block, but for what only a path has.
    const std::vector<uint8_t> block = ReadFileBytes(Path());
    // Declared after `block`, so it is destroyed first and the bytes outlive the reader opened on
    // them.
    ReaderHandle memory;
    ASSERT_EQ(avpOpenMemory(block.data(), static_cast<int32_t>(block.size()), &memory.value),
              FB_READER_OK);
    const AvpStreamInfo fromMemory = StreamInfoOf(memory.value);
    EXPECT_EQ(fromMemory.codecCode, info.codecCode);
    EXPECT_EQ(fromMemory.frameCount, info.frameCount);
    EXPECT_EQ(fromMemory.isSeekable, 1);
}

TEST_P(TimelineTest, PacketsEqualFfprobe) {
    PROBE_OR_SKIP(sections, "-select_streams v:0 -show_packets " + Argument());
    ReaderHandle reader;
    ASSERT_EQ(avpOpen(Path().c_str(), &reader.value), FB_READER_OK);

    size_t index = 0;
    AvpPacket packet = BlankPacket();
    int32_t result;
    while ((result = avpReadNextVideoPacket(reader.value, &packet)) == FB_READER_OK) {
        // Has to end the test, since `sections[index]` below would otherwise read past the end.
        // The opposite case, too few packets, is caught by the count after the loop.
        ASSERT_LT(index, sections.size()) << "more packets than ffprobe lists";
        const ProbeSection& expected = sections[index];
        SCOPED_TRACE(testing::Message() << "packet " << index);
        EXPECT_EQ(packet.pts, ProbedInt(expected, "pts", FB_NO_TIME));
        EXPECT_EQ(packet.dts, ProbedInt(expected, "dts", FB_NO_TIME));
        EXPECT_EQ(packet.duration, ProbedInt(expected, "duration", FB_NO_TIME));
        // -2 can be no packet's size, so a size missing from ffprobe's output fails here instead
        // of matching by chance.
        EXPECT_EQ(packet.size, ProbedInt(expected, "size", -2));
        EXPECT_EQ(packet.position, ProbedInt(expected, "pos", -1));
        const std::string flags = Probed(expected, "flags");
        // The text is read by position, 'K' in the first place and 'D' in the second, so it needs
        // at least two characters.
        ASSERT_GE(flags.size(), 2u);
        EXPECT_EQ(packet.isKeyframe, flags[0] == 'K' ? 1 : 0);
        EXPECT_EQ((packet.flags & AV_PKT_FLAG_KEY) != 0, flags[0] == 'K');
        EXPECT_EQ((packet.flags & AV_PKT_FLAG_DISCARD) != 0, flags[1] == 'D');
        EXPECT_EQ(packet.isCorrupt, (packet.flags & AV_PKT_FLAG_CORRUPT) ? 1 : 0);
        // The reader's own answer must follow the packet just read; together with the two checks
        // above, the field, the raw flag and this call all have to agree.
        EXPECT_EQ(avpIsKeyframe(reader.value), packet.isKeyframe);
        // Unknown times are unknown, never the formula's value for FFmpeg's
        // "no time" (a huge negative number).
        for (const auto& [time, ms, key] : {std::tuple{packet.pts, packet.ptsMs, "pts_time"},
                                            std::tuple{packet.dts, packet.dtsMs, "dts_time"}}) {
            if (time == FB_NO_TIME)
                EXPECT_TRUE(std::isnan(ms));
            else
                EXPECT_NEAR(ms, ProbedMs(expected, key), 0.0011);  // ffprobe's microseconds
        }
        ++index;
    }
    EXPECT_EQ(result, FB_READER_READ_FAILED);  // the end of the stream
    EXPECT_EQ(index, sections.size());
}

// The reader's times and flags passed through SendPacketWithTime come out
// of the decoder as ffprobe's best-effort timestamps, in display order.
TEST_P(TimelineTest, FramesCarryFfprobesPresentationTimes) {
    PROBE_OR_SKIP(frames, "-threads 1 -select_streams v:0 -show_frames -show_entries "
                          "frame=best_effort_timestamp,key_frame,pict_type,pkt_duration " +
                              Argument());
    ReaderHandle reader;
    ASSERT_EQ(avpOpen(Path().c_str(), &reader.value), FB_READER_OK);
    const AvpStreamInfo info = StreamInfoOf(reader.value);
    ASSERT_NE(info.codecCode, 0);
    const uint8_t* extradata;
    int32_t extradataSize;
    ASSERT_EQ(avpGetExtradata(reader.value, &extradata, &extradataSize), FB_READER_OK);

    void* decoder = nullptr;
    ASSERT_EQ(CreateEX(&decoder, info.codecCode), FB_DECODE_OK);
    // One thread here as in the ffprobe command above, so both sides decode under the same
    // setting.
    ASSERT_EQ(SetDecoderThreadCount(&decoder, 1), FB_DECODE_OK);
    ASSERT_EQ(SetExtradataBuffer(&decoder, extradata, extradataSize), FB_DECODE_OK);

    std::vector<FbFrameInfo> received;
    // Takes frames until the decoder gives something other than a frame, and returns that code, so
    // the last call can check for the end of the stream. GetFrameInfo must follow each receive
    // directly, because it describes the frame received last.
    auto receiveAll = [&] {
        int32_t got;
        while ((got = ReceiveFrame(&decoder)) == FB_DECODE_OK) {
            FbFrameInfo frame{};
            frame.structSize = sizeof frame;
            EXPECT_EQ(GetFrameInfo(&decoder, &frame), FB_DECODE_OK);
            received.push_back(frame);
        }
        return got;
    };
    AvpPacket packet = BlankPacket();
    while (avpReadNextVideoPacket(reader.value, &packet) == FB_READER_OK) {
        int32_t sent;
        // FB_DECODE_AGAIN means the packet was not taken: frames are drained and the same packet
        // is sent again. Moving on to the next one would lose it.
        while ((sent = SendPacketWithTime(&decoder, packet.data, packet.size, packet.pts,
                                          packet.dts, packet.duration, packet.flags)) ==
               FB_DECODE_AGAIN)
            receiveAll();
        EXPECT_EQ(sent, FB_DECODE_OK);
        receiveAll();
    }
    // The decoder holds frames back to put B-frames into display order. Without this call the last
    // of them would never come out and the count below would be short.
    EXPECT_EQ(SendEndOfStream(&decoder), FB_DECODE_OK);
    EXPECT_EQ(receiveAll(), FB_DECODE_END_OF_STREAM);
    FreeDecoder(&decoder);

    // Ends the test on a mismatch, because the loop indexes both lists by the same `i`.
    ASSERT_EQ(received.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(received[i].pts, ProbedInt(frames[i], "best_effort_timestamp", FB_NO_TIME));
        EXPECT_EQ(received[i].duration, ProbedInt(frames[i], "pkt_duration", FB_NO_TIME));
        EXPECT_EQ(received[i].isKeyframe, ProbedInt(frames[i], "key_frame", -1));
        const std::string type = Probed(frames[i], "pict_type");
        // The picture type is the letter's character code, so "B" is expected as 66; an unknown
        // type is 0.
        EXPECT_EQ(received[i].pictureType, type == "?" || type.empty() ? 0 : type[0]);
        EXPECT_EQ(received[i].width, info.width);
        EXPECT_EQ(received[i].height, info.height);
        EXPECT_EQ(received[i].pixelFormat, info.pixelFormat);
        EXPECT_EQ(received[i].colorRange, info.colorRange);
        EXPECT_EQ(received[i].isCorrupt, 0);
    }
}

// gtest allows only letters, digits and underscores in a parameter's name and the file names
// contain a dot, so they go through TestNameOf.
INSTANTIATE_TEST_SUITE_P(Fixtures, TimelineTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return TestNameOf(info.param); });

// ---------------------------------------------------------------------------
// Versioned structs

TEST(VersionedStructs, TooSmallIsRefusedAndLargerKeepsWhatTheLibraryDoesNotKnow) {
    ReaderHandle reader;
    ASSERT_EQ(avpOpen(FixturePath("h264_bframes.mp4").c_str(), &reader.value), FB_READER_OK);

    struct {
        AvpStreamInfo info;
        unsigned char tail[16];
    } grown;
    // A known pattern in every byte, so that the checks below can tell what the call wrote from
    // what it left alone.
    std::memset(&grown, 0x5A, sizeof grown);
    // Plays a host built against a later, longer struct: the size includes the 16 tail bytes,
    // which the library must leave as they are. The size itself must also come back unchanged.
    grown.info.structSize = sizeof grown;
    ASSERT_EQ(avpGetStreamInfo(reader.value, &grown.info), FB_READER_OK);
    EXPECT_EQ(grown.info.structSize, static_cast<int32_t>(sizeof grown));
    EXPECT_EQ(grown.info.width, 176);
    for (unsigned char byte : grown.tail) EXPECT_EQ(byte, 0x5A);

    AvpStreamInfo small;
    std::memset(&small, 0x5A, sizeof small);
    for (int32_t size : {0, -1, FB_AVP_STREAM_INFO_SIZE_V1 - 1}) {
        small.structSize = size;
        EXPECT_EQ(avpGetStreamInfo(reader.value, &small), FB_READER_BAD_ARGUMENT) << size;
        // The fill pattern read as a 32-bit integer: a refused call must not have written the
        // field.
        EXPECT_EQ(small.width, 0x5A5A5A5A);
    }
    AvpPacket packet;
    std::memset(&packet, 0x5A, sizeof packet);
    packet.structSize = FB_AVP_PACKET_SIZE_V1 - 1;
    EXPECT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_BAD_ARGUMENT);
    EXPECT_EQ(packet.size, 0x5A5A5A5A);
    // Nothing was read: the first packet is still the first. A host of the
    // first version, without wallClockUs, gets everything but that, whole.
    for (int32_t size : {FB_AVP_PACKET_SIZE_V1, static_cast<int32_t>(sizeof packet) - 1}) {
        std::memset(&packet, 0x5A, sizeof packet);
        // The second size is only one byte short of the full struct, so wallClockUs does not fit
        // whole. It must then stay untouched instead of being written in part.
        packet.structSize = size;
        ASSERT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_OK);
        EXPECT_EQ(packet.structSize, size);
        EXPECT_EQ(packet.position, 1385) << "the first packet's offset, as ffprobe gives it";
        EXPECT_EQ(packet.wallClockUs, static_cast<int64_t>(0x5A5A5A5A5A5A5A5Aull));
        // Back to the start, so that the next round, and the read after the loop, get the first
        // packet again.
        ASSERT_EQ(avpSeekNearestKeyframe(reader.value, 0), FB_READER_OK);
    }
    packet = BlankPacket();
    ASSERT_EQ(avpReadNextVideoPacket(reader.value, &packet), FB_READER_OK);
    EXPECT_EQ(packet.isKeyframe, 1);
    EXPECT_EQ(packet.pts, 0);
    EXPECT_EQ(packet.wallClockUs, FB_NO_TIME);  // a file's creation time is no capture clock
}

TEST(FrameInfo, PacketsSentWithoutTimesGiveFramesWithoutTimes) {
    const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    void* decoder = nullptr;
    ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
    FbFrameInfo info{};
    info.structSize = sizeof info;
    // A decoder that exists but has given no frame has nothing to describe, and answers an error
    // even for a well-formed struct.
    EXPECT_EQ(GetFrameInfo(&decoder, &info), FB_DECODE_ERROR);  // opened, nothing received
    // Null with size 0 is accepted as "no extradata": an Annex B stream carries its parameter sets
    // among its packets.
    ASSERT_EQ(SetExtradataBuffer(&decoder, nullptr, 0), FB_DECODE_OK);
    size_t frames = 0;
    for (const MediaPacket& packet : file.packets) {
        // Must succeed at the first try: the loop below empties the decoder after every packet, so
        // there is no resend here as there is in the timeline test.
        ASSERT_EQ(SendPacket(&decoder, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size())),
                  FB_DECODE_OK);
        while (ReceiveFrame(&decoder) == 0) {
            ASSERT_EQ(GetFrameInfo(&decoder, &info), FB_DECODE_OK);
            EXPECT_EQ(info.pts, FB_NO_TIME);
            EXPECT_EQ(info.duration, FB_NO_TIME);
            ++frames;
        }
    }
    // Without this, a decoder that gives no frames at all would pass, since the checks on times
    // sit inside the loop.
    EXPECT_GT(frames, 0u);
    // The description outlives the frame: a receive that gives nothing and a
    // flush leave it.
    EXPECT_EQ(ReceiveFrame(&decoder), FB_DECODE_AGAIN);
    EXPECT_EQ(FlushDecoder(&decoder), FB_DECODE_OK);
    EXPECT_EQ(GetFrameInfo(&decoder, &info), FB_DECODE_OK);
    EXPECT_EQ(info.width, 176);
    // Four bytes short of the first version of the struct, the smallest size that is accepted.
    info.structSize = FB_FRAME_INFO_SIZE_V1 - 4;
    EXPECT_EQ(GetFrameInfo(&decoder, &info), FB_DECODE_INVALID);
    EXPECT_EQ(GetFrameInfo(&decoder, nullptr), FB_DECODE_INVALID);
    FreeDecoder(&decoder);
    // structSize is still the refused one from above, yet the answer is FB_DECODE_ERROR and not
    // FB_DECODE_INVALID: the missing decoder is noticed before the size.
    EXPECT_EQ(GetFrameInfo(&decoder, &info), FB_DECODE_ERROR);
}

// ---------------------------------------------------------------------------
// Failures told apart: end of stream, read error, deadline

// Serves the first half of a file over HTTP, then fails the way `after`
// says.
enum class After { Break, Stall };

void ServeHalfThen(After after, const std::vector<uint8_t>& stream, Loopback::Socket connection,
                   const std::atomic<bool>& stop) {
    LocalServer::ReadRequest(connection);
    // A declared length the server does not keep: the connection's end is
    // then an error, not the end of the stream.
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " +
                               std::to_string(stream.size()) + "\r\nConnection: close\r\n\r\n";
    Loopback::SendAll(connection, header.data(), header.size());
    // Half the file, rounded down to whole 188-byte transport stream packets, so that the cut does
    // not split one: of 100000 bytes, 50000 / 188 is 265 packets, and 49820 bytes are sent.
    Loopback::SendAll(connection, stream.data(), stream.size() / 2 / 188 * 188);
    // Stall keeps the connection open and silent until the server is stopped, so only the reader's
    // deadline can end the wait. Break returns at once, with the promised length unmet.
    if (after == After::Stall) LocalServer::WaitForStop(stop);
}

// Any code but FB_READER_OK ends the loop, the plain end of the stream included; telling the codes
// apart is left to the caller.
int32_t ReadUntilFailure(void* reader, size_t* packets) {
    AvpPacket packet = BlankPacket();
    int32_t result;
    *packets = 0;
    while ((result = avpReadNextVideoPacket(reader, &packet)) == FB_READER_OK) ++*packets;
    return result;
}

// Serves half of `stream` as ServeHalfThen does and reads it through the
// timed open until a read fails: that failure must be `expected`, after
// some packets.
void ExpectServedReadEndsWith(const std::vector<uint8_t>& stream, After after, int32_t timeoutMs,
                              int32_t expected) {
    // The lambda runs while the server lives and holds `stream` and `after` by reference; both are
    // parameters and outlast it. The reader is declared later, so it is destroyed before the
    // server.
    LocalServer server([&](Loopback::Socket connection, const std::atomic<bool>& stop) {
        ServeHalfThen(after, stream, connection, stop);
    });
    ReaderHandle reader;
    size_t packets = 0;
    ASSERT_EQ(avpOpenWithTimeout(server.Url().c_str(), timeoutMs, &reader.value), FB_READER_OK);
    EXPECT_EQ(ReadUntilFailure(reader.value, &packets), expected);
    EXPECT_GT(packets, 0u);
}

TEST(ReaderFailures, EndOfStreamReadErrorAndDeadlineEachHaveTheirCode) {
    const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_bframes.ts"));
    size_t packets = 0;
    {
        ReaderHandle reader;
        ASSERT_EQ(avpOpen(FixturePath("h264_bframes.ts").c_str(), &reader.value), FB_READER_OK);
        EXPECT_EQ(ReadUntilFailure(reader.value, &packets), FB_READER_READ_FAILED);
        EXPECT_GT(packets, 0u);
    }
    // The same stream as the local read above, which ended in FB_READER_READ_FAILED; cut short of
    // its declared length, it must give a different code. The timeout is ten times that of the
    // stall case, to keep the deadline out of it.
    ExpectServedReadEndsWith(stream, After::Break, 5000, FB_READER_READ_ERROR);
    // A failed ASSERT in the helper returns from the helper only, so the test has to stop itself.
    if (HasFatalFailure()) return;
    // An MP4 with its index first is probed from its first bytes, so the
    // stall comes while packets are read, not while the open probes.
    ExpectServedReadEndsWith(ReadFileBytes(FixturePath("h264_bframes.mp4")), After::Stall, 500,
                             FB_READER_DEADLINE);
}

}  // namespace
