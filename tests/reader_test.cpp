// The media reader: packets against the ffmpeg CLI, keyframe seeks against
// the packets libavformat itself flags, the memory source's bounds, failure
// paths, deadlines on stalled network sources, and reader -> decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

#include "framebridge.h"
#include "local_server.h"
#include "reader_handle.h"
#include "image.h"
#include "loopback.h"
#include "media_file.h"
#include "oracle.h"
#include "reader/memory_source.h"
#include "reader/reader_time.h"

namespace {

// Closes the reader it holds.
struct Packet {
    // The bytes are the test's own copy, so a packet can still be compared after later reads,
    // seeks or the close of its reader.
    std::vector<uint8_t> bytes;
    double timeMs;
    bool keyframe;
};

// Any non-zero result ends the loop, so the end of the stream and a failed read look alike here. A
// test that cares which it was reads once more and checks the code.
std::vector<Packet> ReadAll(void* reader) {
    std::vector<Packet> packets;
    const uint8_t* data;
    int32_t size;
    double timeMs;
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == 0) {
        // The keyframe flag belongs to the packet handed out last, so it is asked for before the
        // next read. Comparing with 1 keeps any other result from counting as a keyframe.
        packets.push_back(
            Packet{std::vector<uint8_t>(data, data + size), timeMs, avpIsKeyframe(reader) == 1});
    }
    return packets;
}

// One digest per packet in reading order, so comparing the list with the oracle's checks content,
// count and order at once.
std::vector<std::string> Md5s(const std::vector<Packet>& packets) {
    std::vector<std::string> md5s;
    for (const Packet& packet : packets)
        md5s.push_back(Md5Hex(packet.bytes.data(), packet.bytes.size()));
    return md5s;
}

// Copying the stream leaves the packets undecoded, -copyinkf keeps those ahead of the first
// keyframe, and -copyts keeps the input's timestamps. Without these the CLI's packet list could
// differ from what the demuxer gives.
std::string PacketOracle(const std::string& fixture) {
    return "-i {fixtures}/" + fixture + " -map 0:v:0 -c copy -copyinkf -copyts";
}

// The dts column of the CLI's framemd5 in ms, where the CLI runs; the CLI
// writes its own guesses where the demuxer gives no dts, so those stay
// unchecked (callers compare only packets libavformat dates).
std::vector<double> CliDtsMs(const std::string& fixture) {
    std::vector<double> times;
#if defined(_WIN32)
    (void)fixture;
    // An empty list switches the time comparison off, because the caller checks an index against
    // the list's size before it uses it.
    return times;
#else
    // Errors go to /dev/null so that only the framemd5 text is read from the pipe. The mapping and
    // copy options match PacketOracle, which keeps index i the same packet in both lists.
    const std::string command = "ffmpeg -nostdin -hide_banner -v error " + std::string("-i ") +
                                FixturePath(fixture) +
                                " -map 0:v:0 -c copy -copyinkf -copyts -f framemd5 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return times;
    char line[1024];
    int num = 0, den = 1;
    while (std::fgets(line, sizeof line, pipe)) {
        // The "#tb 0: num/den" header comes before the packet lines and gives the unit of their
        // times. The remaining lines that start with # are skipped.
        if (std::sscanf(line, "#tb 0: %d/%d", &num, &den) == 2) continue;
        if (line[0] == '#') continue;
        long long dts;
        // The stream index is read but not stored, so a match counts as 1. A line starting "0,
        // 512," under a time base of 1/12800 becomes 512 / 12800 * 1000 = 40 ms.
        if (std::sscanf(line, "%*d, %lld,", &dts) == 1)
            times.push_back(static_cast<double>(num) / den * static_cast<double>(dts) * 1000.0);
    }
    // A CLI that failed part way may have printed only some of the packets, so its times are all
    // dropped and the caller then compares none.
    if (pclose(pipe) != 0) times.clear();
    return times;
#endif
}

struct ContainerCase {
    const char* fixture;
};

class ReaderPacketsTest : public ::testing::TestWithParam<ContainerCase> {};

// The file reader is checked first against the CLI's digests. The memory reader is then compared
// with the file reader, and the times and key flags with libavformat's own, so one trusted list
// carries over to both ways of opening.
TEST_P(ReaderPacketsTest, FileAndMemoryGiveTheCliPacketsWithTheirTimes) {
    const std::string fixture = GetParam().fixture;
    ORACLE_OR_SKIP(expected, PacketOracle(fixture));

    ReaderHandle file;
    ASSERT_EQ(avpOpen(FixturePath(fixture).c_str(), &file.value), FB_READER_OK);
    const std::vector<Packet> fromFile = ReadAll(file.value);
    EXPECT_EQ(Md5s(fromFile), expected);

    // Declared before the handle, so the block is destroyed after it and its bytes outlive the
    // reader that was opened on them.
    const std::vector<uint8_t> block = ReadFileBytes(FixturePath(fixture));
    ReaderHandle memory;
    ASSERT_EQ(avpOpenMemory(block.data(), static_cast<int32_t>(block.size()), &memory.value),
              FB_READER_OK);
    const std::vector<Packet> fromMemory = ReadAll(memory.value);
    // The sizes are asserted, not just expected, because the loop below indexes both lists by the
    // same i.
    ASSERT_EQ(fromMemory.size(), fromFile.size());
    for (size_t i = 0; i < fromFile.size(); ++i) {
        EXPECT_EQ(fromMemory[i].bytes, fromFile[i].bytes) << "packet " << i;
        // Both readers should do the same arithmetic on the same dts, so the times are compared
        // exactly, with no tolerance.
        EXPECT_EQ(fromMemory[i].timeMs, fromFile[i].timeMs) << "packet " << i;
        EXPECT_EQ(fromMemory[i].keyframe, fromFile[i].keyframe) << "packet " << i;
    }

    // Times and key flags: libavformat's own packets, read without the reader.
    const MediaFile reference = ReadMediaFile(FixturePath(fixture));
    ASSERT_EQ(reference.packets.size(), fromFile.size());
    const std::vector<double> cli = CliDtsMs(fixture);
    for (size_t i = 0; i < fromFile.size(); ++i) {
        EXPECT_EQ(fromFile[i].keyframe, reference.packets[i].keyframe) << "packet " << i;
        // AV_NOPTS_VALUE is the lowest 64-bit integer. In a time base of 1/90000 the formula makes
        // it about -1.02e17 ms, far below the -1e15 limit, which no real packet time comes near.
        if (reference.packets[i].dts == AV_NOPTS_VALUE) {
            // No dts from the demuxer: the formula's value for AV_NOPTS_VALUE.
            EXPECT_LT(fromFile[i].timeMs, -1e15) << "packet " << i;
        } else if (i < cli.size()) {
            // The CLI's time is worked out here from its printed integers, and a tiny tolerance
            // absorbs a difference in floating-point rounding between the two calculations.
            EXPECT_NEAR(fromFile[i].timeMs, cli[i], 1e-6) << "packet " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ReaderPacketsTest,
    ::testing::Values(ContainerCase{"h264_bframes.mp4"}, ContainerCase{"h264_bframes.mkv"},
                      ContainerCase{"h264_bframes.avi"}, ContainerCase{"h264_bframes.ts"},
                      ContainerCase{"h264_keyint5.ts"}, ContainerCase{"h264_bframes.h264"},
                      ContainerCase{"mpeg4_bframes.mp4"}, ContainerCase{"audio_first.mkv"},
                      ContainerCase{"two_video_streams.mkv"}),
    [](const auto& info) { return TestNameOf(info.param.fixture); });

// ---------------------------------------------------------------------------
// Keyframe seeks

// What a seek to `positionMs` must deliver: the last keyframe whose decoding
// time (as the reader reports it) is at or before the position; before the
// first keyframe, the first keyframe; -1 if there is none.
int ExpectedKeyframe(const MediaFile& file, AVRational timeBase, double positionMs) {
    // The scan runs in file order and a later match replaces an earlier one. With keyframes at 0,
    // 400 and 800 ms, position 500 gives the one at 400. A keyframe without a dts has a hugely
    // negative time, so it matches every position in range.
    int found = -1;
    int first = -1;
    for (size_t i = 0; i < file.packets.size(); ++i) {
        const MediaPacket& packet = file.packets[i];
        if (packet.keyframe && first < 0) first = static_cast<int>(i);
        if (packet.keyframe && framebridge::PacketTimeMs(packet.dts, timeBase) <= positionMs)
            found = static_cast<int>(i);
    }
    // A stream that starts late has positions ahead of its first keyframe. They fall back to that
    // keyframe, and -1 is left for a file with no keyframe at all.
    return found >= 0 ? found : first;
}

// Opens the file with libavformat, apart from the reader, and takes the time base of the first
// video stream. The result stays 0/1 if there is no such stream.
AVRational VideoTimeBase(const std::string& path) {
    // The stream's time base, from the packet times the reader reports for a
    // packet libavformat dates (ms = dts * num / den * 1000).
    AVFormatContext* format = nullptr;
    // EXPECT is used because the fatal ASSERT macros return without a value and so cannot stand in
    // a function that returns one.
    EXPECT_GE(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
    EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
    AVRational timeBase{0, 1};
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            timeBase = format->streams[i]->time_base;
            break;
        }
    // Closing frees the context with its streams, which is why the time base was copied out by
    // value first.
    avformat_close_input(&format);
    return timeBase;
}

class ReaderSeekTest : public ::testing::TestWithParam<ContainerCase> {};

// Each position is checked against the keyframe worked out from the reference packets, by
// comparing bytes. This shows where the demuxer really stands after the seek, not only that the
// call succeeded.
TEST_P(ReaderSeekTest, GridLandsOnTheNearestKeyframeAtOrBefore) {
    const std::string path = FixturePath(GetParam().fixture);
    const MediaFile reference = ReadMediaFile(path);
    const AVRational timeBase = VideoTimeBase(path);

    // Kept outside the loop, so the block outlives the reader that is opened on it in the memory
    // round.
    const std::vector<uint8_t> block = ReadFileBytes(path);
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        ReaderHandle reader;
        ASSERT_EQ(fromMemory ? avpOpenMemory(block.data(), static_cast<int32_t>(block.size()),
                                             &reader.value)
                             : avpOpen(path.c_str(), &reader.value),
                  0);
        AvpFileInfo info;
        ASSERT_EQ(avpGetFileInfo(reader.value, &info), FB_READER_OK);
        ASSERT_GT(info.durationMs, 0.0);
        // Positions are on the stream's clock: a stream that starts late
        // (MPEG-TS, 1.48 s here) is reachable up to its start plus the duration.
        AvpStreamInfo stream{};
        // The caller fills in the struct's size before the call.
        stream.structSize = sizeof stream;
        ASSERT_EQ(avpGetStreamInfo(reader.value, &stream), FB_READER_OK);
        // An unknown start time is negative as AV_NOPTS_VALUE, so it adds nothing. As an example,
        // a start of 1480 ms and a duration of 2000 ms would allow positions up to 3480 ms.
        const double rangeEnd =
            info.durationMs + (stream.startTime > 0 ? std::round(stream.startTimeMs) : 0.0);

        std::vector<double> positions;
        // Steps of 17 ms do not line up with a frame spacing such as 40 ms, so the grid falls at
        // varying distances from the keyframes.
        for (double p = 0.0; p < rangeEnd; p += 17.0) positions.push_back(p);
        // The end itself is a valid position. It is added by hand because the grid stops short of
        // it.
        positions.push_back(rangeEnd - 0.5);
        positions.push_back(rangeEnd);
        // Right at, and just around, every keyframe's decoding time.
        for (const MediaPacket& packet : reference.packets) {
            // A keyframe without a dts has no decoding time to probe around, and the formula's
            // value for it lies far outside the range.
            if (!packet.keyframe || packet.dts == AV_NOPTS_VALUE) continue;
            const double at = framebridge::PacketTimeMs(packet.dts, timeBase);
            // For a later keyframe at 400 ms, 399.5 must still give the keyframe before it, while
            // 400 and 400.5 must give this one. That pins the comparison as "at or before".
            for (double p : {at - 0.5, at, at + 0.5})
                if (p >= 0.0 && p <= rangeEnd) positions.push_back(p);
        }

        // One reader serves all the positions, so each seek starts from wherever the previous
        // reads left it. After the grid the list jumps back, which exercises backward seeks as
        // well.
        for (double position : positions) {
            SCOPED_TRACE(testing::Message() << "position " << position);
            const int expected = ExpectedKeyframe(reference, timeBase, position);
            const int32_t result = avpSeekNearestKeyframe(reader.value, position);
            if (expected < 0) {
                // Reached only when the reference has no keyframe at all, since ExpectedKeyframe
                // otherwise falls back to the first one.
                EXPECT_EQ(result, FB_READER_SEEK_FAILED);
                continue;
            }
            ASSERT_EQ(result, FB_READER_OK);
            EXPECT_EQ(avpIsKeyframe(reader.value), 0);  // nothing handed out yet
            // The keyframe, then the packets that follow it in the file.
            for (size_t i = static_cast<size_t>(expected);
                 i < reference.packets.size() && i < static_cast<size_t>(expected) + 3; ++i) {
                const uint8_t* data;
                int32_t size;
                double timeMs;
                ASSERT_EQ(avpReadNextVideoFrame(reader.value, &data, &size, &timeMs), FB_READER_OK);
                EXPECT_EQ(std::vector<uint8_t>(data, data + size), reference.packets[i].bytes)
                    << "packet " << i << " (expected keyframe " << expected << ")";
                if (i == static_cast<size_t>(expected)) {
                    EXPECT_EQ(avpIsKeyframe(reader.value), 1);
                }
            }
        }

        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Both ends of the range are inclusive, so a thousandth of a millisecond beyond either is
        // refused. NaN is listed because it compares false with every number and would slip past a
        // test written only as "below 0 or above the end".
        for (double outside : {-0.001, -1000.0, rangeEnd + 0.001, rangeEnd + 1000.0, nan,
                               std::numeric_limits<double>::infinity()})
            EXPECT_EQ(avpSeekNearestKeyframe(reader.value, outside), FB_READER_OUT_OF_RANGE)
                << outside;
    }
}

// The raw .h264 fixture is left out because the test asserts a duration above zero. It has a test
// of its own below.
INSTANTIATE_TEST_SUITE_P(
    Containers, ReaderSeekTest,
    ::testing::Values(ContainerCase{"h264_bframes.mp4"}, ContainerCase{"h264_bframes.mkv"},
                      ContainerCase{"h264_bframes.avi"}, ContainerCase{"h264_bframes.ts"},
                      ContainerCase{"h264_keyint5.ts"}, ContainerCase{"mpeg4_bframes.mp4"},
                      ContainerCase{"audio_first.mkv"}),
    [](const auto& info) { return TestNameOf(info.param.fixture); });

// With a duration of 0 the range shrinks to the single position 0. A seek to 1 ms is therefore out
// of range, while a seek to 0 still has to rewind the stream.
TEST(ReaderSeek, RawStreamHasNoDurationAndRewindsOnlyToZero) {
    const std::string path = FixturePath("h264_bframes.h264");
    const MediaFile reference = ReadMediaFile(path);
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        const std::vector<uint8_t> block = ReadFileBytes(path);
        ReaderHandle reader;
        ASSERT_EQ(fromMemory ? avpOpenMemory(block.data(), static_cast<int32_t>(block.size()),
                                             &reader.value)
                             : avpOpen(path.c_str(), &reader.value),
                  0);
        AvpFileInfo info;
        ASSERT_EQ(avpGetFileInfo(reader.value, &info), FB_READER_OK);
        EXPECT_EQ(info.durationMs, 0.0);
        EXPECT_EQ(info.codecId, 27);
        // Reading to the end first makes the later seek a real rewind and not a seek on a reader
        // that has not moved.
        EXPECT_EQ(ReadAll(reader.value).size(), reference.packets.size());
        EXPECT_EQ(avpSeekNearestKeyframe(reader.value, 1.0), FB_READER_OUT_OF_RANGE);
        ASSERT_EQ(avpSeekNearestKeyframe(reader.value, 0.0), FB_READER_OK);
        const std::vector<Packet> again = ReadAll(reader.value);
        ASSERT_EQ(again.size(), reference.packets.size());
        for (size_t i = 0; i < again.size(); ++i)
            EXPECT_EQ(again[i].bytes, reference.packets[i].bytes);
    }
}

TEST(ReaderSeek, SeekAfterEndOfStreamBringsTheReaderBack) {
    const std::string path = FixturePath("h264_bframes.mkv");
    const MediaFile reference = ReadMediaFile(path);
    ReaderHandle reader;
    ASSERT_EQ(avpOpen(path.c_str(), &reader.value), FB_READER_OK);
    ASSERT_EQ(ReadAll(reader.value).size(), reference.packets.size());

    // At the end: -3, and the outputs keep what the host put there.
    const uint8_t sentinel = 0;
    // The address of a local variable cannot be a packet's address, so an output that was written
    // in spite of the failure would show.
    const uint8_t* data = &sentinel;
    int32_t size = 1234;
    double timeMs = 5.5;
    EXPECT_EQ(avpReadNextVideoFrame(reader.value, &data, &size, &timeMs), FB_READER_READ_FAILED);
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(timeMs, 5.5);
    EXPECT_EQ(avpIsKeyframe(reader.value), 0);

    // The end of the stream must not stick: after the seek the full number of packets comes again,
    // from the same first to the same last.
    ASSERT_EQ(avpSeekNearestKeyframe(reader.value, 0.0), FB_READER_OK);
    const std::vector<Packet> again = ReadAll(reader.value);
    ASSERT_EQ(again.size(), reference.packets.size());
    EXPECT_EQ(again.front().bytes, reference.packets.front().bytes);
    EXPECT_EQ(again.back().bytes, reference.packets.back().bytes);
}

// ---------------------------------------------------------------------------
// File information, extradata, keyframe flag

TEST(ReaderInfo, CodecDurationAndExtradata) {
    struct Case {
        const char* fixture;
        int codecId;
        double durationMs;
    };
    for (const Case& c :
         {Case{"h264_bframes.mp4", 27, 2000.0}, Case{"h264_bframes.mkv", 27, 2000.0},
          Case{"mpeg4_bframes.mp4", 12, 2000.0}, Case{"mjpeg_full420.avi", 7, 400.0},
          Case{"two_video_streams.mkv", 27, 1000.0}}) {
        SCOPED_TRACE(c.fixture);
        const std::string path = FixturePath(c.fixture);
        ReaderHandle reader;
        ASSERT_EQ(avpOpen(path.c_str(), &reader.value), FB_READER_OK);
        AvpFileInfo info{};
        ASSERT_EQ(avpGetFileInfo(reader.value, &info), FB_READER_OK);
        EXPECT_EQ(info.codecId, c.codecId);
        // Exact equality works because durations are reported in whole milliseconds, with the rest
        // dropped.
        EXPECT_EQ(info.durationMs, c.durationMs);

        const MediaFile reference = ReadMediaFile(path);
        // Neither starting value is a valid answer, so the null pointer and zero size expected for
        // a stream without extradata must have been written by the call.
        const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
        int32_t size = -1;
        ASSERT_EQ(avpGetExtradata(reader.value, &data, &size), FB_READER_OK);
        // A stream without extradata is not a failure: the call succeeds and reports null and 0.
        if (reference.extradata.empty()) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(data, data + size), reference.extradata);
        }
    }
}

TEST(ReaderInfo, KeyframeFlagFollowsThePacketHandedOut) {
    const std::string path = FixturePath("h264_bframes.mp4");
    const MediaFile reference = ReadMediaFile(path);
    ReaderHandle reader;
    ASSERT_EQ(avpOpen(path.c_str(), &reader.value), FB_READER_OK);
    EXPECT_EQ(avpIsKeyframe(reader.value), 0);  // nothing handed out yet
    const std::vector<Packet> packets = ReadAll(reader.value);
    ASSERT_EQ(packets.size(), reference.packets.size());
    size_t keyframes = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].keyframe, reference.packets[i].keyframe) << i;
        // A bool adds 0 or 1, so this counts the keyframes.
        keyframes += packets[i].keyframe;
    }
    // More than one keyframe, yet fewer than all the packets: the fixture holds both kinds, so a
    // flag stuck at one value could not have passed the loop.
    EXPECT_GT(keyframes, 1u);
    EXPECT_LT(keyframes, packets.size());
}

// ---------------------------------------------------------------------------
// Failures

TEST(ReaderFailures, NullHandleTouchesNoOutput) {
    // Recognisable values are put in first, so a call that wrote to its outputs before checking
    // the handle would be caught.
    AvpFileInfo info{99, 7.0};
    EXPECT_EQ(avpGetFileInfo(nullptr, &info), FB_READER_NULL_HANDLE);
    EXPECT_EQ(info.codecId, 99);
    EXPECT_EQ(info.durationMs, 7.0);
    const uint8_t sentinel = 0;
    const uint8_t* data = &sentinel;
    int32_t size = 42;
    double timeMs = 3.0;
    EXPECT_EQ(avpGetExtradata(nullptr, &data, &size), FB_READER_NULL_HANDLE);
    EXPECT_EQ(avpReadNextVideoFrame(nullptr, &data, &size, &timeMs), FB_READER_NULL_HANDLE);
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(size, 42);
    EXPECT_EQ(timeMs, 3.0);
    EXPECT_EQ(avpSeekNearestKeyframe(nullptr, 0.0), FB_READER_NULL_HANDLE);
    EXPECT_EQ(avpIsKeyframe(nullptr), FB_READER_NULL_HANDLE);
    EXPECT_EQ(avpClose(nullptr), FB_READER_NULL_HANDLE);
}

TEST(ReaderFailures, InitializeIsOptionalAndRepeatable) {
    // Other tests in this program open readers without it; calling it any
    // number of times changes nothing.
    avpInitialize();
    avpInitialize();
    ReaderHandle reader;
    EXPECT_EQ(avpOpen(FixturePath("h264_bframes.mp4").c_str(), &reader.value), FB_READER_OK);
}

TEST(ReaderFailures, OpensThatFailLeaveTheHandleNull) {
    struct Case {
        const char* fixture;
        bool fromMemory;
    };
    // The missing file has no memory case, since there are no bytes to load for it.
    const Case cases[] = {{"audio_only.wav", false},     {"audio_only.wav", true},
                          {"truncated_moov.mp4", false}, {"truncated_moov.mp4", true},
                          {"random_bytes.bin", false},   {"random_bytes.bin", true},
                          {"does_not_exist.mp4", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture << (c.fromMemory ? " (memory)" : ""));
        // The handle starts as a non-null junk value, so finding null afterwards proves that the
        // failed open reset it.
        void* handle = reinterpret_cast<void*>(1);
        if (c.fromMemory) {
            // The block lives only for this one call, which is enough because a failed open leaves
            // no reader that could still use it.
            const std::vector<uint8_t> block = ReadFileBytes(FixturePath(c.fixture));
            EXPECT_EQ(avpOpenMemory(block.data(), static_cast<int32_t>(block.size()), &handle),
                      FB_READER_CANNOT_OPEN);
        } else {
            EXPECT_EQ(avpOpen(FixturePath(c.fixture).c_str(), &handle), FB_READER_CANNOT_OPEN);
        }
        EXPECT_EQ(handle, nullptr);
    }
}

// Each case spoils one argument and the cases with a bad size or deadline keep the others valid,
// so the refusal can be put down to that argument. What is checked is the result code and the
// handle being reset to null.
TEST(ReaderFailures, BadArgumentsAllocateNothing) {
    const std::vector<uint8_t> block = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    const int32_t size = static_cast<int32_t>(block.size());
    struct Case {
        const char* name;
        // Wrapping each call in a function that takes only the handle lets three different open
        // functions share one loop and one set of checks.
        std::function<int32_t(void**)> open;
    };
    const Case cases[] = {
        {"null path", [](void** h) { return avpOpen(nullptr, h); }},
        {"null path with deadline", [](void** h) { return avpOpenWithTimeout(nullptr, 500, h); }},
        {"negative deadline",
         [](void** h) {
             // The path is a real fixture that opens elsewhere in these tests, so only the
             // negative deadline can be the reason for the refusal.
             return avpOpenWithTimeout(FixturePath("h264_bframes.mp4").c_str(), -1, h);
         }},
        {"null block", [&](void** h) { return avpOpenMemory(nullptr, size, h); }},
        {"null block, size 0", [](void** h) { return avpOpenMemory(nullptr, 0, h); }},
        {"size 0", [&](void** h) { return avpOpenMemory(block.data(), 0, h); }},
        {"negative size", [&](void** h) { return avpOpenMemory(block.data(), -1, h); }},
        {"most negative size", [&](void** h) { return avpOpenMemory(block.data(), INT32_MIN, h); }},
    };
    for (const Case& c : cases) {
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.open(&handle), FB_READER_CANNOT_OPEN) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
    }
}

// The header is whole but no sample is: FFmpeg probes it successfully, so
// the open succeeds and the reader hands out what libavformat finds.
TEST(ReaderFailures, HeaderWithoutSamplesOpensAndEnds) {
    const std::string path = FixturePath("truncated_header.mp4");
    // The expected packets come from libavformat and not from a fixed count, so the test also
    // holds if the file yields none.
    const MediaFile reference = ReadMediaFile(path);
    ReaderHandle reader;
    ASSERT_EQ(avpOpen(path.c_str(), &reader.value), FB_READER_OK);
    const std::vector<Packet> packets = ReadAll(reader.value);
    ASSERT_EQ(packets.size(), reference.packets.size());
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].bytes, reference.packets[i].bytes);
}

TEST(ReaderFailures, TruncatedMidstreamDeliversWhatIsThereThenEnds) {
    const std::string path = FixturePath("truncated_midstream.mkv");
    // The complete file supplies the expected packets, against which the shortened one is compared
    // as a prefix.
    const MediaFile whole = ReadMediaFile(FixturePath("h264_bframes.mkv"));
    const std::vector<uint8_t> block = ReadFileBytes(path);
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        ReaderHandle reader;
        ASSERT_EQ(fromMemory ? avpOpenMemory(block.data(), static_cast<int32_t>(block.size()),
                                             &reader.value)
                             : avpOpen(path.c_str(), &reader.value),
                  0);
        const std::vector<Packet> packets = ReadAll(reader.value);
        ASSERT_GT(packets.size(), 0u);
        // Fewer packets than the complete file has shows that the fixture really is cut, so the
        // checks below cover a broken ending.
        ASSERT_LT(packets.size(), whole.packets.size());
        // All but the last (which may be cut short) are the whole file's.
        for (size_t i = 0; i + 1 < packets.size(); ++i)
            EXPECT_EQ(packets[i].bytes, whole.packets[i].bytes) << i;
        const uint8_t* data;
        int32_t size;
        double timeMs;
        // ReadAll hides the code that stopped it, so one more read shows that a cut stream ends
        // with the ordinary read failure.
        EXPECT_EQ(avpReadNextVideoFrame(reader.value, &data, &size, &timeMs),
                  FB_READER_READ_FAILED);
        // Seeking inside the part that is there still works.
        EXPECT_EQ(avpSeekNearestKeyframe(reader.value, 0.0), FB_READER_OK);
        // The seek's result alone would not show the position. Getting the complete file's first
        // packet does.
        ASSERT_EQ(avpReadNextVideoFrame(reader.value, &data, &size, &timeMs), FB_READER_OK);
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), whole.packets[0].bytes);
    }
}

// ---------------------------------------------------------------------------
// The memory source's callbacks

TEST(MemorySource, ReadsInRequestsThenReportsEnd) {
    std::vector<uint8_t> block(10000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    // The fields are the data, the current position and the size, in that order.
    framebridge::MemorySource source{block.data(), 0, 10000};
    std::vector<uint8_t> buffer(4096);
    std::vector<uint8_t> gathered;
    // Three requests of 4096 bytes cover the 10000: 4096 + 4096 leaves 1808, so the last read is
    // short and returns what is left, not an error.
    for (int expected : {4096, 4096, 1808}) {
        const int got = framebridge::MemorySourceRead(&source, buffer.data(), 4096);
        ASSERT_EQ(got, expected);
        gathered.insert(gathered.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(gathered, block);
    EXPECT_EQ(source.position, 10000);
    // The end is reported as AVERROR_EOF, which is how libavformat's read callbacks signal it, and
    // not as a count of 0. The position stays at 10000, so asking again is harmless.
    EXPECT_EQ(framebridge::MemorySourceRead(&source, buffer.data(), 4096), AVERROR_EOF);
    EXPECT_EQ(source.position, 10000);
}

TEST(MemorySource, SizeQueryLeavesThePositionAlone) {
    std::vector<uint8_t> block(10000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    framebridge::MemorySource source{block.data(), 0, 10000};
    uint8_t buffer[100];
    ASSERT_EQ(framebridge::MemorySourceRead(&source, buffer, 100), 100);
    // AVSEEK_SIZE asks for the total size and is not a movement. Had it moved the position from
    // 100, the next byte read would not be block[100].
    EXPECT_EQ(framebridge::MemorySourceSeek(&source, 0, AVSEEK_SIZE), 10000);
    ASSERT_EQ(framebridge::MemorySourceRead(&source, buffer, 1), 1);
    EXPECT_EQ(buffer[0], block[100]);
}

TEST(MemorySource, SeeksStayInsideTheBlock) {
    std::vector<uint8_t> block(1000);
    struct Case {
        int64_t start;
        int64_t offset;
        int whence;
        int64_t result;  // -1: refused, position unchanged
    };
    const int64_t refused = -1;
    // Positions 0 to 1000 are allowed, both included: 500 + 100 gives 600, while 500 - 501 gives
    // -1 and is refused. INT64_MAX from the current position would overflow a plain addition.
    // AVSEEK_FORCE is a flag combined with the whence value, so it has to be masked off, and 7 is
    // no known whence.
    const Case cases[] = {
        {10, 0, SEEK_SET, 0},
        {10, 1000, SEEK_SET, 1000},
        {10, 1001, SEEK_SET, refused},
        {10, -1, SEEK_SET, refused},
        {500, 100, SEEK_CUR, 600},
        {500, -500, SEEK_CUR, 0},
        {500, -501, SEEK_CUR, refused},
        {500, 501, SEEK_CUR, refused},
        {10, 0, SEEK_END, 1000},
        {10, -1000, SEEK_END, 0},
        {10, 1, SEEK_END, refused},
        {10, -1001, SEEK_END, refused},
        {10, INT64_MAX, SEEK_CUR, refused},
        {10, INT64_MIN, SEEK_CUR, refused},
        {10, INT64_MIN, SEEK_END, refused},
        {10, 5, SEEK_SET | AVSEEK_FORCE, 5},
        {10, 5, 7, refused},
    };
    for (const Case& c : cases) {
        framebridge::MemorySource source{block.data(), c.start, 1000};
        const int64_t result = framebridge::MemorySourceSeek(&source, c.offset, c.whence);
        SCOPED_TRACE(testing::Message()
                     << "from " << c.start << " offset " << c.offset << " whence " << c.whence);
        // Any negative result counts as a refusal. The -1 in the table is only a marker, not the
        // exact code expected.
        if (c.result == refused) {
            EXPECT_LT(result, 0);
            EXPECT_EQ(source.position, c.start);
        } else {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(source.position, c.result);
        }
    }
    // A read at the very end copies nothing.
    framebridge::MemorySource source{block.data(), 1000, 1000};
    // The marker value would change if the read copied even one byte past the block.
    uint8_t byte = 0x5a;
    EXPECT_EQ(framebridge::MemorySourceRead(&source, &byte, 1), AVERROR_EOF);
    EXPECT_EQ(byte, 0x5a);
}

// ---------------------------------------------------------------------------
// The millisecond arithmetic

TEST(ReaderTime, DurationsSeekTargetsAndPacketTimes) {
    // The input is in microseconds and the fraction of a millisecond is dropped, not rounded:
    // 10500999 gives 10500 and 999 gives 0. An unknown duration also becomes 0, the value the raw
    // stream test sees.
    EXPECT_EQ(framebridge::DurationMs(10500999), 10500.0);
    EXPECT_EQ(framebridge::DurationMs(AV_NOPTS_VALUE), 0.0);
    EXPECT_EQ(framebridge::DurationMs(999), 0.0);
    EXPECT_EQ(framebridge::DurationMs(INT64_MAX), static_cast<double>(INT64_MAX / 1000));

    struct TargetCase {
        AVRational timeBase;
        double positionMs;
        int64_t target;
    };
    // Two targets lie one tick below the exact quotient: 43 ms in 1/1000 gives 42, not 43, and 9
    // ms in 1/90000 gives 809, not 810. Changing the order of the arithmetic or the rounding would
    // show up here.
    for (const TargetCase& c :
         {TargetCase{{1, 1000}, 43.0, 42}, TargetCase{{1, 90000}, 1000.0, 90000},
          TargetCase{{1, 90000}, 9.0, 809}, TargetCase{{1, 12800}, 0.0, 0}}) {
        int64_t target = -1;
        ASSERT_TRUE(framebridge::SeekTarget(c.positionMs, c.timeBase, &target));
        EXPECT_EQ(target, c.target) << c.positionMs << " ms in 1/" << c.timeBase.den;
    }
    int64_t target = 0;
    // A time base of 0/1 leaves nothing to divide by, and 1e300 ms is far more ticks than 64 bits
    // can hold. Both are reported as failure, so no target may be used.
    EXPECT_FALSE(framebridge::SeekTarget(1.0, AVRational{0, 1}, &target));
    EXPECT_FALSE(framebridge::SeekTarget(1e300, AVRational{1, 90000}, &target));

    // 180000 / 90000 is 2 seconds, so 2000 ms, and 512 / 12800 is 0.04 seconds, so 40 ms.
    EXPECT_EQ(framebridge::PacketTimeMs(180000, AVRational{1, 90000}), 2000.0);
    EXPECT_EQ(framebridge::PacketTimeMs(512, AVRational{1, 12800}), 40.0);
    // A missing dts gets no special treatment. The expected value repeats the formula step by
    // step, so that the doubles match exactly. ExpectedKeyframe relies on the hugely negative
    // result.
    EXPECT_EQ(framebridge::PacketTimeMs(AV_NOPTS_VALUE, AVRational{1, 1000}),
              1.0 / 1000.0 * static_cast<double>(AV_NOPTS_VALUE) * 1000.0);
}

// ---------------------------------------------------------------------------
// Deadlines on network sources

double SecondsSince(std::chrono::steady_clock::time_point start) {
    // The steady clock is not moved by changes to the system time, so the measured span holds.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ReaderDeadline, ListenerThatNeverAnswersFailsTheOpen) {
    // The handler keeps the accepted connection open without sending a byte, so the client sees
    // neither data nor a close and only the deadline can end the open.
    LocalServer server(
        [](Loopback::Socket, const std::atomic<bool>& stop) { LocalServer::WaitForStop(stop); });
    const auto start = std::chrono::steady_clock::now();
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(avpOpenWithTimeout(server.Url().c_str(), 500, &handle), FB_READER_CANNOT_OPEN);
    EXPECT_EQ(handle, nullptr);
    // Far below the 30 s default; loose enough for a loaded machine.
    EXPECT_LT(SecondsSince(start), 15.0);
}

TEST(ReaderDeadline, SourceThatStallsMidStreamEndsTheRead) {
    const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_bframes.ts"));
    const MediaFile reference = ReadMediaFile(FixturePath("h264_bframes.ts"));
    // The first half, cut on a transport packet boundary.
    const size_t sent = stream.size() / 2 / 188 * 188;
    // The header gives no Content-Length, so the client cannot know how much is to come. Holding
    // the connection open after the first half makes this a stall and not an end of file. The
    // handler uses the stream and the byte count by reference, and both are declared before the
    // server.
    LocalServer server([&](Loopback::Socket connection, const std::atomic<bool>& stop) {
        LocalServer::ReadRequest(connection);
        const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: video/MP2T\r\n\r\n";
        Loopback::SendAll(connection, header.data(), header.size());
        Loopback::SendAll(connection, stream.data(), sent);
        LocalServer::WaitForStop(stop);
    });

    // Declared after the server, so the reader is destroyed first, before the server it is
    // connected to.
    ReaderHandle reader;
    ASSERT_EQ(avpOpenWithTimeout(server.Url().c_str(), 1000, &reader.value), FB_READER_OK);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Packet> packets = ReadAll(reader.value);  // ends with -3
    EXPECT_LT(SecondsSince(start), 15.0);
    ASSERT_GT(packets.size(), 0u);
    // Some packets but not all: the first half was delivered, and the read then ended because
    // nothing more came.
    ASSERT_LT(packets.size(), reference.packets.size());
    // The last packet is left out because the cut may have shortened it.
    for (size_t i = 0; i + 1 < packets.size(); ++i)
        EXPECT_EQ(packets[i].bytes, reference.packets[i].bytes) << i;
}

// ---------------------------------------------------------------------------
// Reader to decoder

TEST(ReaderToDecoder, DecodesEveryFrameOfAnMp4WithBFrames) {
    // Passthrough keeps the CLI from repeating or dropping frames to even out the rate, so its
    // list has one entry per decoded frame.
    ORACLE_OR_SKIP(expected, "-i {fixtures}/h264_bframes.mp4 -map 0:v:0 -fps_mode passthrough");
    ReaderHandle reader;
    ASSERT_EQ(avpOpen(FixturePath("h264_bframes.mp4").c_str(), &reader.value), FB_READER_OK);
    AvpFileInfo info;
    ASSERT_EQ(avpGetFileInfo(reader.value, &info), FB_READER_OK);
    ASSERT_EQ(info.codecId, 27);  // FFmpeg's H.264, which is codec code 28
    const uint8_t* extradata;
    int32_t extradataSize;
    ASSERT_EQ(avpGetExtradata(reader.value, &extradata, &extradataSize), FB_READER_OK);
    ASSERT_GT(extradataSize, 0);  // avcC: the packets are length-prefixed

    void* decoder = nullptr;
    ASSERT_EQ(CreateEX(&decoder, 28), FB_DECODE_OK);
    std::vector<std::string> frames;
    // Takes every frame that is ready and returns the code that stopped it. The caller can then
    // tell a decoder that wants more input from one that has finished.
    auto receiveAll = [&] {
        int32_t result;
        while ((result = ReceiveFrame(&decoder)) == 0) frames.push_back(CurrentFrameMd5(&decoder));
        return result;
    };
    // The decoder gets the extradata before the first packet, because it needs the parameter sets
    // and length size held there to read them.
    EXPECT_EQ(SetExtradataBuffer(&decoder, extradata, extradataSize), FB_DECODE_OK);
    const uint8_t* data;
    int32_t size;
    double timeMs;
    while (avpReadNextVideoFrame(reader.value, &data, &size, &timeMs) == 0) {
        // FB_DECODE_AGAIN means the packet was not taken. Frames are drained to make room and the
        // same packet is sent again, since moving on would lose it.
        int32_t sent;
        while ((sent = SendPacket(&decoder, data, size)) == FB_DECODE_AGAIN) receiveAll();
        EXPECT_EQ(sent, FB_DECODE_OK);
        // After an accepted packet the drain must stop because more input is wanted. Any other
        // code here would be an error or an early end.
        EXPECT_EQ(receiveAll(), FB_DECODE_AGAIN);
    }
    // With B-frames the decoder holds pictures back to put them in display order. Signalling the
    // end releases them, and without it the last frames would be missing from the list.
    EXPECT_EQ(SendEndOfStream(&decoder), FB_DECODE_OK);
    EXPECT_EQ(receiveAll(), FB_DECODE_END_OF_STREAM);
    FreeDecoder(&decoder);
    // Comparing whole lists checks the number of frames and their order as well as each picture.
    EXPECT_EQ(frames, expected);
}

}  // namespace
