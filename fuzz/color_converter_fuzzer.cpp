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
//   bytes 11..14  scaler flags, used as given
//   byte 15       conversions made with the one handle (1 + value % 3)
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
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

uint8_t* FilledBlock(int32_t size, const uint8_t* pattern, size_t patternSize) {
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!block) return nullptr;
    for (int32_t i = 0; i < size; ++i)
        block[i] = patternSize ? pattern[static_cast<size_t>(i) % patternSize] : static_cast<uint8_t>(i);
    return block;
}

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
    const int32_t flags = static_cast<int32_t>(header.U32(11));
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
    uint8_t* input = FilledBlock(inAlloc, header.Rest(), header.RestSize(size));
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
    std::free(input);
    FreeColorConvertor(&converter);
    if (converter) __builtin_trap();
    return 0;
}
