// Shared by the fuzz targets: silences FFmpeg's log (its error lines would
// dominate the run time) and reads the control bytes each input starts with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace fuzz {

inline void SilentLog(void*, int, const char*, va_list) {}

// The library resets the log level whenever a decoder is made; the callback
// survives that.
inline void SilenceFfmpeg() { av_log_set_callback(SilentLog); }

// Control bytes at the head of an input; reads past the end give 0 so a
// short input is still a valid one.
class Header {
public:
    Header(const uint8_t* data, size_t size, size_t length)
        : data_(data), size_(size < length ? size : length), length_(length) {}
    uint8_t Byte(size_t index) const { return index < size_ ? data_[index] : 0; }
    uint16_t U16(size_t index) const {
        return static_cast<uint16_t>(Byte(index) | (Byte(index + 1) << 8));
    }
    uint32_t U32(size_t index) const {
        return static_cast<uint32_t>(U16(index)) | (static_cast<uint32_t>(U16(index + 2)) << 16);
    }
    // The bytes after the header.
    const uint8_t* Rest() const { return data_ + size_; }
    size_t RestSize(size_t total) const { return total - size_; }
    size_t Length() const { return length_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t length_;
};

// Reads every byte of a block the library handed out, so AddressSanitizer
// sees a block shorter than announced.
inline unsigned Touch(const uint8_t* bytes, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    return sum;
}

}  // namespace fuzz
