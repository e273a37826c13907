// The colour converter with formats, sizes and flags from the input. The
// input image is sized for its FFmpeg format at alignment 1
// (av_image_get_buffer_size) and the output buffer with CalculateBufferSize,
// both exactly, so a read or write past either is caught.
//
// Input: 16 control bytes, then pixel bytes (repeated to fill the image).
//   bytes 0..1    input FFmpeg pixel format (value % (AV_PIX_FMT_NB + 2) - 1,
//                 so NONE and one past the last are included)
//   bytes 2..3    input width, bytes 4..5 input height (see Dimension)
//   byte 6        output pixel code row of kPixelCodes
//   bytes 7..8    output width, bytes 9..10 output height
//   bytes 11..14  scaler flags: mostly one of libswscale's algorithms with
//                 modifiers chosen by the other bits (so conversions work);
//                 when the low four bits are all zero, the 32 bits as given
//   byte 15       conversions made with the one handle (1 + value % 3)
//
// The input image ends where a PROT_NONE page begins: libswscale's readers
// run a few bytes past a row's end, and the library must never let them past
// the host's image.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "framebridge.h"
#include "fuzz_common.h"

namespace {

constexpr int32_t kPixelCodes[] = {
    FB_PIXEL_CODE_YUV420P, FB_PIXEL_CODE_RGB24, FB_PIXEL_CODE_BGR24, FB_PIXEL_CODE_YUV422P,
    FB_PIXEL_CODE_YUV444P, FB_PIXEL_CODE_YUV411P, FB_PIXEL_CODE_GRAY8, FB_PIXEL_CODE_ARGB,
    FB_PIXEL_CODE_RGBA, FB_PIXEL_CODE_ABGR, FB_PIXEL_CODE_BGRA, 1 /* outside the table */,
    -1, 31};

constexpr size_t kHeaderLength = 16;
constexpr int32_t kMaxImageBytes = 32 << 20;

// Small sizes most of the time (they are where libswscale's set-up has its
// corner cases); with the top bit set, an extreme one.
int32_t Dimension(uint16_t raw) {
    static const int32_t kExtremes[] = {0, -1, -640, INT_MAX, INT_MIN, 16385, 65536, 4097};
    if (raw & 0x8000) return kExtremes[raw % (sizeof kExtremes / sizeof kExtremes[0])];
    return raw % 1025;
}

int32_t ScalerFlags(uint32_t raw) {
    static const int32_t kAlgorithms[] = {SWS_FAST_BILINEAR, SWS_BILINEAR, SWS_BICUBIC, SWS_X,
                                          SWS_POINT,         SWS_AREA,     SWS_BICUBLIN, SWS_GAUSS,
                                          SWS_SINC,          SWS_LANCZOS,  SWS_SPLINE};
    static const int32_t kModifiers[] = {SWS_ACCURATE_RND, SWS_FULL_CHR_H_INT, SWS_FULL_CHR_H_INP,
                                         SWS_BITEXACT, SWS_ERROR_DIFFUSION};
    if ((raw & 0xF) == 0) return static_cast<int32_t>(raw);
    int32_t flags = kAlgorithms[(raw >> 4) % (sizeof kAlgorithms / sizeof kAlgorithms[0])];
    for (size_t bit = 0; bit < sizeof kModifiers / sizeof kModifiers[0]; ++bit)
        if (raw & (1u << (12 + bit))) flags |= kModifiers[bit];
    return flags;
}

// `size` bytes that end exactly where an inaccessible page begins.
class GuardedBlock {
public:
    GuardedBlock(int32_t size, const uint8_t* pattern, size_t patternSize) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        length_ = (static_cast<size_t>(size) + page - 1) / page * page + page;
        void* base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(base);
        if (mprotect(base_ + length_ - page, page, PROT_NONE) != 0) __builtin_trap();
        data_ = base_ + length_ - page - static_cast<size_t>(size);
        for (int32_t i = 0; i < size; ++i)
            data_[i] = patternSize ? pattern[static_cast<size_t>(i) % patternSize] : static_cast<uint8_t>(i);
    }
    ~GuardedBlock() {
        if (base_) munmap(base_, length_);
    }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    uint8_t* Data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t length_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceFfmpeg();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Header header(data, size, kHeaderLength);
    const int32_t inFormat = static_cast<int32_t>(header.U16(0) % (AV_PIX_FMT_NB + 2)) - 1;
    const int32_t inWidth = Dimension(header.U16(2));
    const int32_t inHeight = Dimension(header.U16(4));
    const int32_t outCode = kPixelCodes[header.Byte(6) % (sizeof kPixelCodes / sizeof kPixelCodes[0])];
    const int32_t outWidth = Dimension(header.U16(7));
    const int32_t outHeight = Dimension(header.U16(9));
    const int32_t flags = ScalerFlags(header.U32(11));
    const int conversions = 1 + header.Byte(15) % 3;

    void* converter = nullptr;
    if (CreateColorConvertor(&converter, inFormat, inWidth, inHeight, outCode, outWidth, outHeight,
                             flags) != 0)
        return 0;
    if (!converter) __builtin_trap();

    const int inBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(inFormat), inWidth,
                                                 inHeight, 1);
    const int32_t outBytes = CalculateBufferSize(outCode, outWidth, outHeight);
    // Either image cannot be laid out: every conversion fails, writing nothing.
    const bool mustFail = inBytes <= 0 || outBytes <= 0;
    const int32_t inAlloc = inBytes > 0 && inBytes <= kMaxImageBytes ? inBytes : 1;
    const int32_t outAlloc = outBytes > 0 && outBytes <= kMaxImageBytes ? outBytes : 64;
    if ((inBytes > kMaxImageBytes) || (outBytes > kMaxImageBytes)) {
        FreeColorConvertor(&converter);
        return 0;
    }
    const GuardedBlock inputBlock(inAlloc, header.Rest(), header.RestSize(size));
    uint8_t* input = inputBlock.Data();
    auto* output = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(outAlloc)));
    auto* untouched = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(outAlloc)));
    if (input && output && untouched) {
        std::memset(output, 0xA5, static_cast<size_t>(outAlloc));
        std::memset(untouched, 0xA5, static_cast<size_t>(outAlloc));
        bool written = false;
        for (int round = 0; round < conversions; ++round) {
            const int32_t result = Convert(&converter, input, 0, output);
            if (result != 0 && result != -1) __builtin_trap();
            if (result == 0) {
                if (mustFail) __builtin_trap();
                written = true;
            }
            // A failed conversion leaves the output as it was.
            if (result == -1 && !written &&
                std::memcmp(output, untouched, static_cast<size_t>(outAlloc)) != 0)
                __builtin_trap();
        }
        if (Convert(&converter, nullptr, 0, output) != -1) __builtin_trap();
        if (Convert(&converter, input, 0, nullptr) != -1) __builtin_trap();
    }
    std::free(untouched);
    std::free(output);
    FreeColorConvertor(&converter);
    if (converter) __builtin_trap();
    return 0;
}
