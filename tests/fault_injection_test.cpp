// Allocation failure at every allocation a create, open, send, fill or
// reader-open makes: this binary replaces malloc, calloc, realloc and
// posix_memalign (FFmpeg's av_malloc uses the last, the library's objects
// reach malloc through operator new) and makes the Nth call fail, for N = 1,
// 2, ... until the operation completes without reaching N. Each failure must
// give the operation's documented code, leave the handle freeable, and leak
// nothing: every block allocated while the operation ran must be freed once
// the handle is. Linux only (glibc's __libc_* entry points, so no dlsym and
// no recursion through it); left out of sanitizer builds, whose own
// allocators own these entry points.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
TEST(FaultInjection, NotRunInThisBuild) { GTEST_SKIP() << "allocator is interposed by the sanitizer"; }
#else

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "decode_loop.h"
#include "framebridge.h"
#include "media_file.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Blocks allocated while armed, so that what survives the handle's release
// is known. Open addressing over a fixed table: the bookkeeping itself must
// not allocate.
class LiveBlocks {
public:
    void Add(void* block) {
        Lock();
        for (size_t probe = 0; probe < kSlots; ++probe) {
            size_t slot = (Hash(block) + probe) & (kSlots - 1);
            if (!slots_[slot] || slots_[slot] == kTombstone) {
                slots_[slot] = block;
                ++count_;
                break;
            }
        }
        Unlock();
    }
    void Remove(void* block) {
        if (count_.load(std::memory_order_relaxed) == 0) return;
        Lock();
        for (size_t probe = 0; probe < kSlots; ++probe) {
            size_t slot = (Hash(block) + probe) & (kSlots - 1);
            if (!slots_[slot]) break;
            if (slots_[slot] == block) {
                slots_[slot] = kTombstone;
                --count_;
                break;
            }
        }
        Unlock();
    }
    long Count() const { return count_.load(); }
    void Clear() {
        Lock();
        std::memset(slots_, 0, sizeof slots_);
        count_ = 0;
        Unlock();
    }

private:
    static constexpr size_t kSlots = 1 << 17;
    static inline void* const kTombstone = reinterpret_cast<void*>(1);
    static size_t Hash(void* block) { return (reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull >> 40; }
    void Lock() { while (lock_.test_and_set(std::memory_order_acquire)) {} }
    void Unlock() { lock_.clear(std::memory_order_release); }
    void* slots_[kSlots] = {};
    std::atomic<long> count_{0};
    std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
};

LiveBlocks live;
std::atomic<bool> armed{false};     // counting calls and recording blocks
std::atomic<long> calls{0};         // allocation calls since arming
std::atomic<long> failAt{0};        // the call that fails (0: none)
std::atomic<bool> injected{false};  // that call was reached

// True when this call is the one to fail.
bool ShouldFail() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    if (++calls == failAt.load()) {
        injected = true;
        return true;
    }
    return false;
}

void* Record(void* block) {
    if (block && armed.load(std::memory_order_relaxed)) live.Add(block);
    return block;
}

}  // namespace

extern "C" {
void* malloc(size_t size) { return ShouldFail() ? nullptr : Record(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return ShouldFail() ? nullptr : Record(__libc_calloc(count, size)); }
void* realloc(void* block, size_t size) {
    if (ShouldFail()) return nullptr;
    void* moved = __libc_realloc(block, size);
    if (block && (moved || size == 0)) live.Remove(block);
    return Record(moved);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (ShouldFail()) return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = Record(block);
    return 0;
}
void free(void* block) {
    if (!block) return;
    live.Remove(block);
    __libc_free(block);
}
}  // extern "C"

namespace {

// What one operation is: `prepare` makes what it works on (never failed),
// `act` is the operation with its result, `release` frees everything it
// made. `allowed` are the documented results.
struct Operation {
    const char* name;
    std::function<void()> prepare;
    std::function<int32_t()> act;
    std::function<void(int32_t result)> release;
    std::vector<int32_t> allowed;
    // Failures FFmpeg itself does not survive, skipped (see each use).
    std::vector<long> skipped = {};
    // Failures after which FFmpeg itself keeps blocks (see each use).
    std::vector<long> leaksInFfmpeg = {};
};

struct Outcome {
    long allocationsNeeded = 0;
    std::vector<std::string> problems;
};

Outcome FailEveryAllocation(const Operation& operation) {
    Outcome outcome;
    // One run without failure first: FFmpeg's once-only set-up (codec
    // tables, the format registry) happens there and is not a leak.
    operation.prepare();
    operation.release(operation.act());
    for (long n = 1;; ++n) {
        bool skip = false;
        for (long s : operation.skipped) skip |= s == n;
        if (skip) continue;
        operation.prepare();
        live.Clear();
        calls = 0;
        injected = false;
        failAt = n;
        armed = true;
        const int32_t result = operation.act();
        armed = false;
        failAt = 0;
        operation.release(result);
        const long leaked = live.Count();
        live.Clear();
        if (!injected) {
            outcome.allocationsNeeded = n - 1;
            if (result != operation.allowed.front())
                outcome.problems.push_back("without failure the result is " + std::to_string(result));
            return outcome;
        }
        bool allowed = false;
        for (int32_t code : operation.allowed) allowed |= result == code;
        if (!allowed)
            outcome.problems.push_back("allocation " + std::to_string(n) + ": result " +
                                       std::to_string(result));
        bool ffmpegLeak = false;
        for (long s : operation.leaksInFfmpeg) ffmpegLeak |= s == n;
        if (leaked && !ffmpegLeak)
            outcome.problems.push_back("allocation " + std::to_string(n) + ": " +
                                       std::to_string(leaked) + " blocks leaked");
    }
}

const MediaFile& H264File() {
    static const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
    return file;
}

struct DecoderFixture {
    void* decoder = nullptr;
    // An H.264 decoder, opened when `open`, holding its first frame when
    // `decoded`.
    void Make(bool open, bool decoded) {
        ASSERT_EQ(CreateEX(&decoder, FB_CODEC_H264), FB_DECODE_OK);
        if (!open) return;
        ASSERT_EQ(OpenFor(&decoder, H264File()), FB_DECODE_OK);
        if (!decoded) return;
        for (const MediaPacket& packet : H264File().packets) {
            ASSERT_EQ(SendPacket(&decoder, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size())), FB_DECODE_OK);
            if (ReceiveFrame(&decoder) == 0) return;
        }
        FAIL() << "no frame";
    }
    // Freeing must work whatever the operation left behind.
    void Free() {
        EXPECT_EQ(FreeDecoder(&decoder), FB_DECODE_OK);
        EXPECT_EQ(decoder, nullptr);
    }
};

class FaultInjection : public testing::Test {
protected:
    void Expect(const Operation& operation) {
        const Outcome outcome = FailEveryAllocation(operation);
        EXPECT_GT(outcome.allocationsNeeded, 0) << operation.name;
        for (const std::string& problem : outcome.problems) ADD_FAILURE() << operation.name << ": " << problem;
        std::printf("%s: %ld allocations, each failed once\n", operation.name, outcome.allocationsNeeded);
    }
    DecoderFixture fixture;
    std::vector<uint8_t> buffer;
};

TEST_F(FaultInjection, CreateDecoder) {
    Expect({"CreateEX", [] {}, [&] { return CreateEX(&fixture.decoder, FB_CODEC_H264); },
            [&](int32_t result) {
                if (result != 0) {
                    EXPECT_EQ(fixture.decoder, nullptr);
                }
                fixture.Free();
            },
            {0, -1}});
}

TEST_F(FaultInjection, CreateColorConverter) {
    void* converter = nullptr;
    Expect({"CreateColorConvertor", [] {},
            [&] { return CreateColorConvertor(&converter, 0, 320, 240, FB_PIXEL_CODE_BGRA, 160, 120, 2); },
            [&](int32_t result) {
                if (result != 0) {
                    EXPECT_EQ(converter, nullptr);
                }
                FreeColorConvertor(&converter);
            },
            {0, -1}});
}

TEST_F(FaultInjection, OpenDecoder) {
    Expect({"SetExtradataBuffer", [&] { fixture.Make(false, false); },
            [&] { return OpenFor(&fixture.decoder, H264File()); },
            [&](int32_t) { fixture.Free(); }, {0, -1}});
}

TEST_F(FaultInjection, ReopenDecoderKeepsTheOpenOneOnFailure) {
    Expect({"SetExtradataBuffer again", [&] { fixture.Make(true, false); },
            [&] { return OpenFor(&fixture.decoder, H264File()); },
            [&](int32_t) {
                // Still open either way: the decoding calls do not answer -3.
                EXPECT_EQ(ReceiveFrame(&fixture.decoder), FB_DECODE_AGAIN);
                fixture.Free();
            },
            {0, -1}});
}

TEST_F(FaultInjection, SendPacket) {
    const MediaPacket& first = H264File().packets.front();
    Expect({"SendPacket", [&] { fixture.Make(true, false); },
            [&] { return SendPacket(&fixture.decoder, first.bytes.data(), static_cast<int32_t>(first.bytes.size())); },
            [&](int32_t) { fixture.Free(); },
            {FB_DECODE_OK, FB_DECODE_ERROR, FB_DECODE_INVALID_DATA}});
}

TEST_F(FaultInjection, FillOutBuffer) {
    buffer.assign(1 << 22, 0);
    Expect({"FillOutBuffer", [&] {
                fixture.Make(true, true);
                ASSERT_EQ(SetOutFrameFormat(&fixture.decoder, 0, FB_PIXEL_CODE_RGBA, 160, 90),
                          FB_OUTPUT_OK);
            },
            [&] { return FillOutBuffer(&fixture.decoder, buffer.data()); },
            [&](int32_t) {
                // A converter whose context could not be built stays cached
                // (as a refused one does): the next fill answers -1 too.
                const int32_t again = FillOutBuffer(&fixture.decoder, buffer.data());
                EXPECT_TRUE(again == FB_OUTPUT_OK || again == FB_OUTPUT_NO_FRAME);
                fixture.Free();
            },
            {FB_OUTPUT_OK, FB_OUTPUT_NO_FRAME},
            // The 3rd allocation is libswscale's YUV-to-RGB table
            // (ff_yuv2rgb_c_init_tables, reached from sws_init_context
            // through sws_setColorspaceDetails). sws_init_context ignores
            // that failure and returns a context whose sws_scale then
            // dereferences the missing table (SIGSEGV in FFmpeg 5.1). The
            // library cannot see the failure: the context looks complete.
            {3}});
}

void CloseIfOpen(void*& reader, int32_t result) {
    if (result != 0) {
        EXPECT_EQ(reader, nullptr);
    }
    if (reader) {
        EXPECT_EQ(avpClose(reader), FB_READER_OK);
    }
    reader = nullptr;
}

TEST_F(FaultInjection, ReaderOpenFromMemory) {
    const std::vector<uint8_t> block = ReadFileBytes(FixturePath("h264_bframes.mp4"));
    void* reader = nullptr;
    Expect({"avpOpenMemory", [] {},
            [&] { return avpOpenMemory(block.data(), static_cast<int32_t>(block.size()), &reader); },
            [&](int32_t result) { CloseIfOpen(reader, result); },
            {FB_READER_OK, FB_READER_NO_MEMORY, FB_READER_CANNOT_OPEN}});
}

TEST_F(FaultInjection, ReaderOpenPath) {
    const std::string path = FixturePath("h264_bframes.mkv");
    void* reader = nullptr;
    Expect({"avpOpen", [] {}, [&] { return avpOpen(path.c_str(), &reader); },
            [&](int32_t result) { CloseIfOpen(reader, result); },
            {FB_READER_OK, FB_READER_NO_MEMORY, FB_READER_CANNOT_OPEN},
            // Failures FFmpeg 5.1's Matroska demuxer does not survive inside
            // avformat_open_input (SIGSEGV in libavformat): it goes on with
            // the element it failed to allocate. Nothing the library passes
            // in could prevent it (the 43rd, counting the whitelists the
            // open passes).
            {43}});
}

}  // namespace
#endif
