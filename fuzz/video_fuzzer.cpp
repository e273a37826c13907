// The video family on arbitrary bytes: fbVideoOpenMemory in exact or
// approximate mode, then a short sequence of calls the input chooses
// (output settings, frames in order, by index, by time and in batches, the
// stream facts, an interrupt), each delivery into a buffer of exactly
// fbVideoBufferSize bytes whose end touches an inaccessible page.
//
// Input: 2 control bytes, kMaxCalls calls of kCallLength bytes, then the
// container.
//   byte 0      bit 0: seek_mode=approximate; bit 1: start_at_keyframe=1
//   byte 1      number of calls (at most kMaxCalls)
//   each call   byte 0 the call (row of the switch in Call), bytes 1..5 its
//               arguments
//
// Why a page and not only AddressSanitizer's red zone: the pixels are
// written by libswscale, which is not instrumented against Debian's FFmpeg,
// so a write past the end would go unseen; the page faults on it in either
// build. Between the frames of a batch the input may leave a gap filled
// with a pattern, checked after the call, so a frame that spills into its
// neighbour is seen too.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "framebridge.h"
#include "fuzz_common.h"

namespace {

constexpr size_t kCallLength = 6;
constexpr size_t kMaxCalls = 12;
constexpr size_t kHeaderLength = 2 + kCallLength * kMaxCalls;
// Bounds per input: pictures above this are refused at the open, so a
// hostile header cannot make one delivery cost seconds.
constexpr const char* kBounds = "max_pixels=1000000;timeout_ms=5000;threads=1";
constexpr int64_t kMaxOutputBytes = 64 << 20;
constexpr int kMaxBatch = 5;
constexpr size_t kGapBytes = 16;
constexpr uint8_t kGapPattern = 0xA5;

constexpr int32_t kPixelCodes[] = {
    FB_PIXEL_CODE_YUV420P, FB_PIXEL_CODE_RGB24,   FB_PIXEL_CODE_BGR24, FB_PIXEL_CODE_YUV422P,
    FB_PIXEL_CODE_YUV444P, FB_PIXEL_CODE_YUV411P, FB_PIXEL_CODE_GRAY8, FB_PIXEL_CODE_ARGB,
    FB_PIXEL_CODE_RGBA,    FB_PIXEL_CODE_ABGR,    FB_PIXEL_CODE_BGRA,  1 /* outside the table */};
constexpr int32_t kScalerFlags[] = {0,
                                    1 /* fast bilinear */,
                                    2 /* bilinear */,
                                    4 /* bicubic */,
                                    0x10 /* point */,
                                    0x20 /* area */,
                                    0x200 /* lanczos */,
                                    -1};

// The codes every delivering call may answer on a valid handle and buffer.
bool IsDeliveryCode(int32_t result) {
    switch (result) {
        case FB_VIDEO_OK:
        case FB_VIDEO_OUT_OF_RANGE:
        case FB_VIDEO_NO_MEMORY:
        case FB_VIDEO_READ_ERROR:
        case FB_VIDEO_DEADLINE:
        case FB_VIDEO_DECODE_FAILED:
        case FB_VIDEO_NOT_SEEKABLE:
        case FB_VIDEO_DAMAGED_FRAME:
        case FB_VIDEO_PACKET_TOO_LARGE:
        case FB_VIDEO_NO_TIMES:
        case FB_VIDEO_INDEX_TOO_LARGE: return true;
        default: return false;
    }
}

class Session {
public:
    explicit Session(void* video) : video_(video) {
        info_.structSize = sizeof info_;
        if (fbVideoGetStreamInfo(video_, &info_) != FB_VIDEO_OK) __builtin_trap();
        if (info_.width <= 0 || info_.height <= 0 || info_.frameCount < 0) __builtin_trap();
    }
    ~Session() {
        if (fbVideoClose(video_) != FB_VIDEO_OK) __builtin_trap();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Call(const uint8_t* call) {
        switch (call[0] % 9) {
            case 0: SetOutput(call); break;
            case 1:
                Deliver(fbVideoNextFrame(video_, Buffer(), BufferSize(), Info()), &info_out_);
                break;
            case 2:
                Deliver(
                    fbVideoFrameAtIndex(video_, Index(call + 1), Buffer(), BufferSize(), Info()));
                break;
            case 3: FrameAtTime(call); break;
            case 4: Batch(call); break;
            case 5: ShortBuffer(call); break;
            case 6: CheckStreamInfo(); break;
            case 7:
                if (fbVideoInterrupt(video_) != FB_VIDEO_OK) __builtin_trap();
                break;
            default: Deliver(fbVideoNextFrame(video_, Buffer(), BufferSize(), nullptr)); break;
        }
    }

private:
    void SetOutput(const uint8_t* call) {
        const int32_t code = kPixelCodes[call[1] % std::size(kPixelCodes)];
        // Small sizes, where the last rows and the chroma rounding matter;
        // 0 x 0 is the decoded size, one side 0 or a negative side is refused.
        int32_t width = call[2] % 40, height = call[3] % 40;
        if (call[4] & 0x80) width = -width;
        if (call[4] & 0x40) width = height = 0;
        const int32_t flags = kScalerFlags[call[5] % std::size(kScalerFlags)];
        const int64_t before = fbVideoBufferSize(video_);
        const int32_t result = fbVideoSetOutput(video_, code, width, height, flags);
        if (result != FB_VIDEO_OK && result != FB_VIDEO_BAD_ARGUMENT) __builtin_trap();
        // A refused output leaves the one in force.
        if (result != FB_VIDEO_OK && fbVideoBufferSize(video_) != before) __builtin_trap();
        buffer_.reset();
    }

    int64_t BufferSize() {
        const int64_t size = fbVideoBufferSize(video_);
        if (size <= 0 || size > kMaxOutputBytes) __builtin_trap();
        return size;
    }

    uint8_t* Buffer() {
        const size_t size = static_cast<size_t>(BufferSize());
        if (!buffer_ || buffer_->Size() != size) buffer_.reset(new fuzz::GuardedBuffer(size));
        return buffer_->Data();
    }

    FbFrameInfo* Info() {
        info_out_ = FbFrameInfo{};
        info_out_.structSize = sizeof info_out_;
        return &info_out_;
    }

    // Indices around the ends of the video and a few inside it.
    int64_t Index(const uint8_t* bytes) const {
        const int64_t count = info_.frameCount;
        switch (bytes[0] % 8) {
            case 0: return -1;
            case 1: return count;
            case 2: return count - 1;
            case 3: return std::numeric_limits<int64_t>::max();
            case 4: return std::numeric_limits<int64_t>::min();
            default: return bytes[1] % (count > 0 ? count + 2 : 64);
        }
    }

    void FrameAtTime(const uint8_t* call) {
        double seconds = 0;
        const double start = std::isnan(info_.startTimeMs) ? 0 : info_.startTimeMs / 1000;
        switch (call[1] % 6) {
            case 0: seconds = std::numeric_limits<double>::quiet_NaN(); break;
            case 1: seconds = -1; break;
            case 2: seconds = std::numeric_limits<double>::infinity(); break;
            case 3: seconds = 1e300; break;
            default: seconds = start + (call[2] | (call[3] << 8)) / 1000.0; break;
        }
        const int32_t result = fbVideoFrameAtTime(video_, seconds, Buffer(), BufferSize(), Info());
        if (std::isnan(seconds)) {
            if (result != FB_VIDEO_BAD_ARGUMENT) __builtin_trap();
            return;
        }
        Deliver(result, &info_out_);
    }

    void Batch(const uint8_t* call) {
        const int count = call[1] % (kMaxBatch + 1);
        int64_t indices[kMaxBatch] = {};
        for (int k = 0; k < count; ++k) indices[k] = Index(call + 2 + (k % 3));
        const size_t size = static_cast<size_t>(BufferSize());
        const bool gaps = call[5] & 1;
        const size_t stride = size + (gaps ? kGapBytes : 0);
        // The last frame ends at the page; the gaps follow every other one.
        fuzz::GuardedBuffer frames(
            count > 0 ? stride * static_cast<size_t>(count) - (gaps ? kGapBytes : 0) : 1);
        std::memset(frames.Data(), kGapPattern, frames.Size());
        FbFrameInfo infos[kMaxBatch];
        for (FbFrameInfo& info : infos) {
            info = FbFrameInfo{};
            info.structSize = sizeof info;
        }
        const int32_t result = fbVideoFramesAtIndices(video_, indices, count, frames.Data(),
                                                      static_cast<int64_t>(stride),
                                                      (call[5] & 2) ? nullptr : infos);
        Deliver(result, (call[5] & 2) || count == 0 ? nullptr : &infos[count - 1]);
        for (int k = 0; gaps && k + 1 < count; ++k)
            for (size_t i = 0; i < kGapBytes; ++i)
                if (frames.Data()[static_cast<size_t>(k) * stride + size + i] != kGapPattern)
                    __builtin_trap();
    }

    // One byte short: refused, nothing written.
    void ShortBuffer(const uint8_t* call) {
        const size_t size = static_cast<size_t>(BufferSize());
        fuzz::GuardedBuffer shorter(size > 1 ? size - 1 : 1);
        std::memset(shorter.Data(), kGapPattern, shorter.Size());
        int32_t result;
        if (call[1] & 1) {
            result =
                fbVideoNextFrame(video_, shorter.Data(), static_cast<int64_t>(size) - 1, nullptr);
        } else {
            const int64_t index = Index(call + 2);
            result = fbVideoFramesAtIndices(video_, &index, 1, shorter.Data(),
                                            static_cast<int64_t>(size) - 1, nullptr);
            if (result == FB_VIDEO_OUT_OF_RANGE && (index < 0 || index >= info_.frameCount)) return;
        }
        if (result != FB_VIDEO_BUFFER_TOO_SMALL) __builtin_trap();
        for (size_t i = 0; i < shorter.Size(); ++i)
            if (shorter.Data()[i] != kGapPattern) __builtin_trap();
    }

    void CheckStreamInfo() {
        AvpStreamInfo again{};
        again.structSize = sizeof again;
        if (fbVideoGetStreamInfo(video_, &again) != FB_VIDEO_OK) __builtin_trap();
        // The facts do not change under the calls.
        if (again.frameCount != info_.frameCount || again.width != info_.width ||
            again.height != info_.height)
            __builtin_trap();
    }

    // `described` is the info the call filled, NULL when it was given none.
    void Deliver(int32_t result, const FbFrameInfo* described = nullptr) {
        if (!IsDeliveryCode(result)) {
            std::fprintf(stderr, "unexpected result %d\n", result);
            __builtin_trap();
        }
        if (result == FB_VIDEO_OK && described && (described->width <= 0 || described->height <= 0))
            __builtin_trap();
    }

    void* video_;
    AvpStreamInfo info_{};
    FbFrameInfo info_out_{};
    std::unique_ptr<fuzz::GuardedBuffer> buffer_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    avpInitialize();
    // FFmpeg's lines and the library's own (an unknown key, a damaged
    // picture) would dominate the run time.
    fbSetLogCallback([](int32_t, const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Header header(data, size, kHeaderLength);
    const size_t blockSize = header.RestSize(size);
    std::string options = kBounds;
    if (header.Byte(0) & 1) options += ";seek_mode=approximate";
    if (header.Byte(0) & 2) options += ";start_at_keyframe=1";

    void* video = nullptr;
    const int32_t opened = fbVideoOpenMemory(blockSize ? header.Rest() : nullptr,
                                             static_cast<int64_t>(blockSize), options.c_str(),
                                             &video);
    if (opened != FB_VIDEO_OK) {
        if (video) __builtin_trap();  // a failed open leaves no handle
        if (opened >= 0) __builtin_trap();
        return 0;
    }
    Session session(video);
    const size_t calls = header.Byte(1) % (kMaxCalls + 1);
    uint8_t call[kCallLength];
    for (size_t i = 0; i < calls; ++i) {
        for (size_t k = 0; k < kCallLength; ++k) call[k] = header.Byte(2 + i * kCallLength + k);
        session.Call(call);
    }
    return 0;
}
