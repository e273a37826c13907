/*
 * Computes checksums of images comparable with ffmpeg's framemd5. A decoder's frame is fetched as
 * plane pointers and line sizes, packed without row padding, and hashed as one run of bytes. Size
 * and packing errors throw, while a failed decoder call is recorded as a test failure.
 */
#include "image.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "framebridge.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

std::string Md5Hex(const uint8_t* bytes, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, bytes, size);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

size_t PackedImageSize(int pixelFormat, int width, int height) {
    const int size =
        av_image_get_buffer_size(static_cast<AVPixelFormat>(pixelFormat), width, height, 1);
    if (size < 0) throw std::runtime_error("no image size");
    return static_cast<size_t>(size);
}

std::vector<uint8_t> PackImage(uint8_t* const planes[8], const int32_t lineSizes[8],
                               int pixelFormat, int width, int height) {
    std::vector<uint8_t> packed(PackedImageSize(pixelFormat, width, height));
    int lines[4];
    const uint8_t* data[4];
    // The decoder reports eight planes, but libavutil's image functions take four, so the rest are
    // ignored.
    for (int i = 0; i < 4; ++i) {
        data[i] = planes[i];
        lines[i] = lineSizes[i];
    }
    if (av_image_copy_to_buffer(packed.data(), static_cast<int>(packed.size()), data, lines,
                                static_cast<AVPixelFormat>(pixelFormat), width, height, 1) < 0)
        throw std::runtime_error("cannot pack image");
    return packed;
}

std::string CurrentFrameMd5(void** decoder) {
    uint8_t* planes[8];
    int32_t lines[8];
    // These stay invalid if the call below fails without filling them; the expectation doesn't
    // return, and PackedImageSize then throws for format -1.
    int32_t format = -1, width = -1, height = -1;
    EXPECT_EQ(GetDecoderBackBufferUnsafe(decoder, planes, lines, &format, &width, &height),
              FB_DECODE_OK);
    // The library reports full-range formats under their plain names; the
    // bytes are the same, so packing with the plain layout matches framemd5.
    const std::vector<uint8_t> packed = PackImage(planes, lines, format, width, height);
    return Md5Hex(packed.data(), packed.size());
}
