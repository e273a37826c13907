#include "decoder/picture_size_guard.h"

#include <algorithm>
#include <cstring>

namespace framebridge {

namespace {

bool IsJpegFamily(AVCodecID id) { return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MXPEG; }

int64_t CountedPixels(int width, int height, int codedWidth, int codedHeight) {
    const int64_t w = std::max(width, codedWidth - 64);
    const int64_t h = std::max(height, codedHeight - 64);
    return w > 0 && h > 0 ? w * h : 0;
}

bool IsStartOfFrame(uint8_t marker) {
    // SOF0 ... SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

int64_t LargestJpegPicture(const uint8_t* data, int32_t size) {
    int64_t largest = 0;
    int64_t i = 0;  // a segment length added near the end must not overflow
    while (i + 3 < size) {
        // Entropy-coded data is most of a picture: skipped to the next
        // 0xFF at memchr's pace rather than a byte at a time.
        const void* next = std::memchr(data + i, 0xFF, static_cast<size_t>(size - 3 - i));
        if (!next) break;
        i = static_cast<const uint8_t*>(next) - data;
        const uint8_t marker = data[i + 1];
        // Fill bytes, stuffed zeros in entropy-coded data, and the markers
        // without a length (SOI, EOI, TEM, RSTn).
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || marker == 0xD9 ||
            (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        const int64_t length = (data[i + 2] << 8) | data[i + 3];
        if (IsStartOfFrame(marker) && length >= 7 && i + 8 < size) {
            const int64_t height = (data[i + 5] << 8) | data[i + 6];
            const int64_t width = (data[i + 7] << 8) | data[i + 8];
            largest = std::max(largest, width * height);
        }
        // After SOS the entropy-coded data follows: scanned for the next marker.
        i += 2 + (marker == 0xDA ? 0 : length);
    }
    return largest;
}

void PictureSizeGuard::Release() {
    parser_.reset();
    scratch_.reset();
}

bool PictureSizeGuard::Reset(const uint8_t* extradata, int32_t size) {
    Release();
    if (IsJpegFamily(codecId_)) return true;
    parser_.reset(av_parser_init(codecId_));
    if (!parser_) return codecId_ == AV_CODEC_ID_NONE;  // nothing to guard without a codec
    // Each packet is a whole unit: parsed at once, never held back.
    parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    scratch_.reset(avcodec_alloc_context3(nullptr));
    if (!scratch_) {
        Release();
        return false;
    }
    if (extradata && size > 0) {
        scratch_->extradata = const_cast<uint8_t*>(extradata);
        scratch_->extradata_size = size;
    }
    return true;
}

bool PictureSizeGuard::Exceeds(const uint8_t* packet, int32_t size, int64_t maxPixels) {
    if (IsJpegFamily(codecId_)) return LargestJpegPicture(packet, size) > maxPixels;
    if (!parser_ || size <= 0) return false;
    // The parsers report a size only for a packet that starts a picture;
    // cleared first, whatever is left afterwards is this packet's.
    parser_->width = parser_->height = parser_->coded_width = parser_->coded_height = 0;
    scratch_->width = scratch_->height = scratch_->coded_width = scratch_->coded_height = 0;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_.get(), scratch_.get(), &out, &outSize, packet, size, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    // H.264 and HEVC report on the parser, MPEG-4 Part 2 on the context.
    const int64_t pixels = std::max(
        CountedPixels(parser_->width, parser_->height, parser_->coded_width, parser_->coded_height),
        CountedPixels(scratch_->width, scratch_->height, scratch_->coded_width,
                      scratch_->coded_height));
    return pixels > maxPixels;
}

}  // namespace framebridge
