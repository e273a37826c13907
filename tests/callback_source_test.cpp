// Sources read through the host's own callbacks: the same packets and frames
// as the path, a source without seek read as a live one, a failing read as
// the read-error code, a blocking read bounded by the deadline once it comes
// back, and close called once per handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "reader_handle.h"
#include "video_handle.h"

namespace {

// The host's side: a file's bytes, read and sought as an object store would.
struct HostFile {
    std::vector<uint8_t> bytes;
    // Read and Seek share this offset, and nothing resets it between opens of the same object.
    int64_t position = 0;
    int64_t failAt = -1;          // a read reaching this offset fails
    // Read swaps it back to 0 before sleeping, so one setting delays one read, and a test can poll
    // it to learn that the read has begun.
    std::atomic<int> blockMs{0};  // the next read sleeps this long first
    std::atomic<int> reads{0};
    int closes = 0;

    // Gives the number of bytes copied, 0 at the end of the data and a negative value on failure.
    // Short reads are normal near the end.
    static int32_t Read(void* opaque, uint8_t* buffer, int32_t size) {
        HostFile* file = static_cast<HostFile*>(opaque);
        ++file->reads;
        if (const int ms = file->blockMs.exchange(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // Only a read that starts at failAt or later fails; one that starts earlier is cut short
        // there. With failAt 1000, position 900 and size 400, the first read gives 100 bytes and
        // the next gives -5.
        if (file->failAt >= 0 && file->position >= file->failAt) return -5;
        const int64_t end = file->failAt >= 0 ? file->failAt : file->bytes.size();
        const int64_t left = end - file->position;
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(left, size));
        if (count <= 0) return 0;
        std::memcpy(buffer, file->bytes.data() + file->position, static_cast<size_t>(count));
        file->position += count;
        return count;
    }
    static int64_t Seek(void* opaque, int64_t offset, int32_t whence) {
        HostFile* file = static_cast<HostFile*>(opaque);
        const int64_t size = static_cast<int64_t>(file->bytes.size());
        // A size query is answered before any arithmetic and leaves the position alone.
        if (whence == FB_IO_SEEK_SIZE) return size;
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : size;
        // An offset equal to the size is allowed, and the next read then gives 0. A refused seek
        // leaves the position where it was.
        if (base + offset < 0 || base + offset > size) return -1;
        return file->position = base + offset;
    }
    static void Close(void* opaque) { ++static_cast<HostFile*>(opaque)->closes; }

    // The callbacks carry a pointer to this object, so it has to stay in place and outlive the
    // handle opened on it. Fields such as failAt may still be changed afterwards, since Read looks
    // them up at each call. Without seekable, the seek pointer is null, which is how a live source
    // is declared.
    FbIoCallbacks Callbacks(bool seekable = true) {
        FbIoCallbacks io{};
        io.structSize = sizeof io;
        io.opaque = this;
        io.read = Read;
        io.seek = seekable ? Seek : nullptr;
        io.close = Close;
        return io;
    }
};

// A host file holding a fixture's bytes.
struct FileOf : HostFile {
    explicit FileOf(const std::string& fixture) { bytes = ReadFileBytes(FixturePath(fixture)); }
};

// Each name runs through both fixture tests. One that the path can't open as video is still
// useful, since the callbacks must then fail with the same code.
const char* const kFixtures[] = {
    "h264_bframes.mp4",  "h264_bframes.mkv",        "h264_bframes.ts",   "h264_bframes.avi",
    "h264_bframes.h264", "h264_keyint5.ts",         "h264_editlist.mp4", "h264_vfr.mkv",
    "hevc_opengop.mkv",  "hevc_bframes.hevc",       "hevc_10bit.mp4",    "mpeg4_bframes.avi",
    "mpeg4_bframes.mp4", "mjpeg_full420.avi",       "h264_rotate90.mp4", "two_video_streams.mkv",
    "audio_first.mkv",   "truncated_midstream.mkv",
};

// Holds its own copy of the bytes, so whole lists from two readers can be compared after both have
// been read to the end.
struct PacketFacts {
    std::vector<uint8_t> bytes;
    int64_t pts, dts;
    int32_t flags;
    bool operator==(const PacketFacts& other) const {
        return bytes == other.bytes && pts == other.pts && dts == other.dts && flags == other.flags;
    }
};

// Reads until the first code other than FB_READER_OK and leaves that code in last, so a caller can
// tell a normal end from a failure.
std::vector<PacketFacts> AllPackets(void* reader, int32_t* last) {
    std::vector<PacketFacts> packets;
    AvpPacket packet = BlankPacket();
    while ((*last = avpReadNextVideoPacket(reader, &packet)) == FB_READER_OK)
        packets.push_back(PacketFacts{std::vector<uint8_t>(packet.data, packet.data + packet.size),
                                      packet.pts, packet.dts, packet.flags});
    return packets;
}

// Every frame NextFrame gives, as checksums, and the code that ended them.
std::vector<std::string> AllFrames(void* video, int32_t* last) {
    std::vector<std::string> frames;
    const int64_t size = fbVideoBufferSize(video);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    // A damaged frame doesn't end the loop. It is recorded as a word instead of a checksum, so its
    // place in the order is compared but its pixels are not.
    while ((*last = fbVideoNextFrame(video, image.data(), size, nullptr)) == FB_VIDEO_OK ||
           *last == FB_VIDEO_DAMAGED_FRAME)
        frames.push_back(*last == FB_VIDEO_OK ? Md5Hex(image.data(), image.size()) : "damaged");
    return frames;
}

class CallbackFixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CallbackFixtureTest, PacketsEqualThePaths) {
    ReaderHandle byPath, byCallbacks;
    ASSERT_EQ(avpOpenWithOptions(FixturePath(GetParam()).c_str(), nullptr, 10000, &byPath.value),
              FB_READER_OK);
    FileOf file(GetParam());
    const FbIoCallbacks io = file.Callbacks();
    ASSERT_EQ(avpOpenCallbacks(&io, nullptr, 10000, &byCallbacks.value), FB_READER_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(avpGetStreamInfo(byCallbacks.value, &info), FB_READER_OK);
    EXPECT_EQ(info.isSeekable, 1);
    int32_t pathEnd = 0, callbackEnd = 0;
    const std::vector<PacketFacts> expected = AllPackets(byPath.value, &pathEnd);
    const std::vector<PacketFacts> got = AllPackets(byCallbacks.value, &callbackEnd);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // Comparing the end codes matters for sources that stop early: equal packets followed by a
    // different code would still be a difference.
    EXPECT_EQ(callbackEnd, pathEnd);
    // A seek goes through the callbacks too.
    if (info.durationMs > 0) {
        // Both readers have been read to their end, so this has to move back. The codes are
        // compared first, then all the packets that follow, which shows whether both landed on the
        // same keyframe.
        EXPECT_EQ(avpSeekNearestKeyframe(byCallbacks.value, info.durationMs / 2),
                  avpSeekNearestKeyframe(byPath.value, info.durationMs / 2));
        const std::vector<PacketFacts> restPath = AllPackets(byPath.value, &pathEnd);
        EXPECT_TRUE(AllPackets(byCallbacks.value, &callbackEnd) == restPath);
    }
    // Reading to the end and seeking must not close the source; only avpClose does, and exactly
    // once.
    EXPECT_EQ(file.closes, 0);
    avpClose(byCallbacks.value);
    // Cleared so that the handle no longer holds a pointer that has been closed.
    byCallbacks.value = nullptr;
    EXPECT_EQ(file.closes, 1);
}

TEST_P(CallbackFixtureTest, FramesEqualThePaths) {
    VideoHandle byPath, byCallbacks;
    const int32_t opened = fbVideoOpen(FixturePath(GetParam()).c_str(), nullptr, &byPath.value);
    FileOf file(GetParam());
    const FbIoCallbacks io = file.Callbacks();
    // Compared with the path's own result rather than with success, because a fixture may be one
    // that doesn't open as video.
    ASSERT_EQ(fbVideoOpenCallbacks(&io, nullptr, &byCallbacks.value), opened);
    if (opened != FB_VIDEO_OK) {
        // After a failed open the host still owns its data, so close must not have been called.
        EXPECT_EQ(file.closes, 0);
        return;
    }
    int32_t pathEnd = 0, callbackEnd = 0;
    const std::vector<std::string> expected = AllFrames(byPath.value, &pathEnd);
    EXPECT_EQ(AllFrames(byCallbacks.value, &callbackEnd), expected);
    EXPECT_EQ(callbackEnd, pathEnd);
    // Random access reads through the callbacks' seek.
    if (pathEnd == FB_VIDEO_OUT_OF_RANGE && expected.size() > 2 && expected[1] != "damaged") {
        const int64_t size = fbVideoBufferSize(byCallbacks.value);
        std::vector<uint8_t> image(static_cast<size_t>(size));
        ASSERT_EQ(fbVideoFrameAtIndex(byCallbacks.value, 1, image.data(), size, nullptr),
                  FB_VIDEO_OK);
        EXPECT_EQ(Md5Hex(image.data(), image.size()), expected[1]);
    }
    fbVideoClose(byCallbacks.value);
    byCallbacks.value = nullptr;
    EXPECT_EQ(file.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CallbackFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return TestNameOf(info.param); });

TEST(CallbackSource, WithoutSeekIsLive) {
    FileOf file("h264_bframes.mkv");
    const FbIoCallbacks io = file.Callbacks(false);
    VideoHandle live, byPath;
    ASSERT_EQ(fbVideoOpenCallbacks(&io, nullptr, &live.value), FB_VIDEO_OK);
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_bframes.mkv").c_str(), nullptr, &byPath.value),
              FB_VIDEO_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(live.value, &info), FB_VIDEO_OK);
    EXPECT_EQ(info.isSeekable, 0);
    const int64_t size = fbVideoBufferSize(live.value);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    // The refused calls must not use up any frames: the full comparison below starts from the
    // first frame and would come out short if they did.
    EXPECT_EQ(fbVideoFrameAtIndex(live.value, 3, image.data(), size, nullptr),
              FB_VIDEO_NOT_SEEKABLE);
    int64_t count = 0;
    EXPECT_EQ(fbVideoFrameTimes(live.value, nullptr, 0, &count), FB_VIDEO_NOT_SEEKABLE);
    int32_t liveEnd = 0, pathEnd = 0;
    EXPECT_EQ(AllFrames(live.value, &liveEnd), AllFrames(byPath.value, &pathEnd));
    EXPECT_EQ(liveEnd, FB_VIDEO_OUT_OF_RANGE);

    // A fresh object is needed because the first one's bytes have been read to the end and a live
    // source can't go back.
    FileOf again("h264_bframes.mkv");
    const FbIoCallbacks readerIo = again.Callbacks(false);
    ReaderHandle reader;
    ASSERT_EQ(avpOpenCallbacks(&readerIo, nullptr, 10000, &reader.value), FB_READER_OK);
    ASSERT_EQ(avpGetStreamInfo(reader.value, &info), FB_READER_OK);
    EXPECT_EQ(info.isSeekable, 0);
}

// A live source goes forward only: keyframes_only gives its keyframes in
// order, the same pictures the exact index names as keyframes.
TEST(CallbackSource, ALiveSourceDeliversOnlyItsKeyframes) {
    VideoHandle exact;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_keyint5.ts").c_str(), nullptr, &exact.value),
              FB_VIDEO_OK);
    int64_t count = 0;
    // Called first with no buffer to learn the count, then again with room for that many indices.
    fbVideoKeyframeIndices(exact.value, nullptr, 0, &count);
    std::vector<int64_t> keyframes(static_cast<size_t>(count));
    ASSERT_EQ(fbVideoKeyframeIndices(exact.value, keyframes.data(), count, &count), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(exact.value);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    std::vector<std::string> expected;
    // The expected pictures come from random access on the seekable path, so the live result is
    // checked against a different way of reading.
    for (int64_t index : keyframes) {
        ASSERT_EQ(fbVideoFrameAtIndex(exact.value, index, image.data(), size, nullptr),
                  FB_VIDEO_OK);
        expected.push_back(Md5Hex(image.data(), image.size()));
    }
    FileOf file("h264_keyint5.ts");
    const FbIoCallbacks io = file.Callbacks(false);
    VideoHandle live;
    ASSERT_EQ(fbVideoOpenCallbacks(&io, "keyframes_only=1", &live.value), FB_VIDEO_OK);
    int32_t last = 0;
    // Comparing the whole list catches a missing keyframe, an extra picture and a wrong order
    // alike.
    EXPECT_EQ(AllFrames(live.value, &last), expected);
    EXPECT_EQ(last, FB_VIDEO_OUT_OF_RANGE);
}

TEST(CallbackSource, AReadFailingMidFileIsTheReadError) {
    // Half the file reads, then every read fails; a short probe, so that
    // the failure comes after the open.
    FileOf file("h264_bframes.mkv");
    const FbIoCallbacks io = file.Callbacks();
    ReaderHandle reader;
    // Set after the callbacks were made, which works because they point at the object rather than
    // hold a copy of it.
    file.failAt = static_cast<int64_t>(file.bytes.size() / 2);
    ASSERT_EQ(avpOpenCallbacks(&io, "probesize=32;analyzeduration=0", 10000, &reader.value),
              FB_READER_OK);
    int32_t last = 0;
    // Some packets must arrive before the error, which shows that the failure came while reading
    // and not at the open.
    EXPECT_FALSE(AllPackets(reader.value, &last).empty());
    EXPECT_EQ(last, FB_READER_READ_ERROR);

    // Exact mode reads the whole source at the open: the open fails, and the
    // host keeps its data (no close).
    FileOf scanned("h264_bframes.mkv");
    scanned.failAt = static_cast<int64_t>(scanned.bytes.size() / 2);
    const FbIoCallbacks scanIo = scanned.Callbacks();
    VideoHandle video;
    EXPECT_EQ(fbVideoOpenCallbacks(&scanIo, nullptr, &video.value), FB_VIDEO_READ_ERROR);
    EXPECT_EQ(video.value, nullptr);
    EXPECT_EQ(scanned.closes, 0);

    // A source that fails at once fails the open itself.
    FileOf broken("h264_bframes.mkv");
    // Zero is a real offset here and -1 is what turns failing off, so the very first read already
    // fails.
    broken.failAt = 0;
    const FbIoCallbacks brokenIo = broken.Callbacks();
    ReaderHandle none;
    EXPECT_EQ(avpOpenCallbacks(&brokenIo, nullptr, 10000, &none.value), FB_READER_READ_ERROR);
    EXPECT_EQ(none.value, nullptr);
    // The same host object is offered to a second open, which is fair only because the failed one
    // before it didn't close it.
    EXPECT_EQ(fbVideoOpenCallbacks(&brokenIo, nullptr, &video.value), FB_VIDEO_READ_ERROR);
    EXPECT_EQ(broken.closes, 0);
}

TEST(CallbackSource, NotMediaLeavesTheHostsDataAlone) {
    FileOf file("random_bytes.bin");
    const FbIoCallbacks io = file.Callbacks();
    ReaderHandle reader;
    EXPECT_EQ(avpOpenCallbacks(&io, nullptr, 10000, &reader.value), FB_READER_NOT_MEDIA);
    VideoHandle video;
    // The video layer must report the same verdict with its own code, and neither failed open may
    // call close.
    EXPECT_EQ(fbVideoOpenCallbacks(&io, nullptr, &video.value), FB_VIDEO_NOT_MEDIA);
    EXPECT_EQ(file.closes, 0);
}

// The callback is not interrupted; the call returns once it is back, with
// the deadline code, and calls the host no more.
TEST(CallbackSource, ABlockingReadEndsTheCallAtTheDeadlineOnceItReturns) {
    FileOf file("h264_bframes.mkv");
    const FbIoCallbacks io = file.Callbacks(false);
    ReaderHandle reader;
    // The deadline of 300 ms is well under the 1200 ms sleep set next, so the blocked read is sure
    // to overrun it. The sleep is set only after the open, which therefore runs at full speed.
    ASSERT_EQ(avpOpenCallbacks(&io, nullptr, 300, &reader.value), FB_READER_OK);
    file.blockMs = 1200;
    AvpPacket packet = BlankPacket();
    int32_t result = FB_READER_OK;
    const auto start = std::chrono::steady_clock::now();
    // Packets the reader already holds may come back without touching the host, so this goes on
    // until some read has taken the sleep. The value drops to 0 as the sleep begins, but this
    // thread sees it only once the call is back.
    while (file.blockMs.load() != 0 && result == FB_READER_OK)
        result = avpReadNextVideoPacket(reader.value, &packet);
    // The read that blocked, or (when it was the last one a packet needed)
    // the next.
    if (result == FB_READER_OK) result = avpReadNextVideoPacket(reader.value, &packet);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result, FB_READER_DEADLINE);
    // The lower bound shows that the call waited for the sleeping read instead of leaving it
    // behind. The upper one is loose, so a slow machine doesn't fail the test.
    EXPECT_GE(seconds, 1.1);
    EXPECT_LT(seconds, 20.0);
}

TEST(CallbackSource, AnInterruptWhileBlockedEndsTheCallOnceTheReadReturns) {
    FileOf file("h264_bframes.mkv");
    const FbIoCallbacks io = file.Callbacks(false);
    VideoHandle video;
    ASSERT_EQ(fbVideoOpenCallbacks(&io, "timeout_ms=0", &video.value), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    file.blockMs = 800;
    // Interrupts from another thread after 200 ms, while an 800 ms sleep that began promptly is
    // still running. The handle must stay open until this thread is joined.
    std::thread watchdog([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fbVideoInterrupt(video.value);
    });
    int32_t result = FB_VIDEO_OK;
    // Frames that need no further read may still be delivered, so the loop takes them until a call
    // gives another code.
    while (result == FB_VIDEO_OK)
        result = fbVideoNextFrame(video.value, image.data(), size, nullptr);
    watchdog.join();
    EXPECT_EQ(result, FB_VIDEO_DEADLINE);
    // With the count noted here, the next call must give the same code without a single further
    // read, so the interrupt lasts beyond the call it ended.
    const int readsThen = file.reads.load();
    EXPECT_EQ(fbVideoNextFrame(video.value, image.data(), size, nullptr), FB_VIDEO_DEADLINE);
    EXPECT_EQ(file.reads.load(), readsThen);
}

TEST(CallbackSource, ReaderOptionsApply) {
    FileOf file("h264_bframes.mkv");
    const FbIoCallbacks io = file.Callbacks();
    ReaderHandle reader;
    // An unknown key and a known key with an unusable value have different codes. Both failures
    // leave the host's data unclosed, so one object serves for both opens.
    EXPECT_EQ(avpOpenCallbacks(&io, "no_such_key=1", 10000, &reader.value),
              FB_READER_UNKNOWN_OPTION);
    EXPECT_EQ(avpOpenCallbacks(&io, "max_pixels=x", 10000, &reader.value), FB_READER_CANNOT_OPEN);
    EXPECT_EQ(file.closes, 0);
}

}  // namespace

// Batch workers open their own readers; the host's callbacks belong to the
// handle's thread, so such a batch stays on the handle and still equals the
// path's.
TEST(CallbackSource, ABatchWithWorkersCallsTheHostOnTheCallersThreadOnly) {
    struct ThreadCheckedFile : FileOf {
        using FileOf::FileOf;
        // Taken when the object is built, on the test's own thread, which is also the one that
        // opens the handle and asks for the batch.
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> foreign{0};
        static int32_t CheckedRead(void* opaque, uint8_t* buffer, int32_t size) {
            auto* file = static_cast<ThreadCheckedFile*>(opaque);
            // Counts instead of asserting, so the read still goes through and the batch can finish
            // before the test judges it. The counter is atomic because stray reads could come from
            // several threads at once.
            if (std::this_thread::get_id() != file->caller) ++file->foreign;
            return Read(opaque, buffer, size);
        }
    } file("h264_keyint5.ts");
    FbIoCallbacks io = file.Callbacks();
    // Only read is replaced; seek and close remain the plain ones, so the thread check covers
    // reads alone.
    io.read = ThreadCheckedFile::CheckedRead;
    VideoHandle byPath, byCallbacks;
    ASSERT_EQ(fbVideoOpen(FixturePath("h264_keyint5.ts").c_str(), "batch_threads=4", &byPath.value),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoOpenCallbacks(&io, "batch_threads=4", &byCallbacks.value), FB_VIDEO_OK);
    // Out of order and with 3 asked for twice, so the batch can't pass by simply reading forward;
    // each of the seven slots must hold the picture asked for at that place.
    const int64_t indices[] = {40, 3, 27, 11, 3, 19, 35};
    const int32_t count = static_cast<int32_t>(sizeof indices / sizeof indices[0]);
    const int64_t size = fbVideoBufferSize(byPath.value);
    ASSERT_EQ(fbVideoBufferSize(byCallbacks.value), size);
    // One buffer holds all the pictures, each taking size bytes: the picture for indices[i] starts
    // at i * size, so the second 3 has its own copy in slot 4.
    std::vector<uint8_t> expected(static_cast<size_t>(size * count)), got(expected.size());
    ASSERT_EQ(fbVideoFramesAtIndices(byPath.value, indices, count, expected.data(), size, nullptr),
              FB_VIDEO_OK);
    ASSERT_EQ(fbVideoFramesAtIndices(byCallbacks.value, indices, count, got.data(), size, nullptr),
              FB_VIDEO_OK);
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(file.foreign.load(), 0);
}
