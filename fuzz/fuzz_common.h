// Shared by the fuzz targets: silences FFmpeg's log (its error lines would
// dominate the run time), reads the control bytes each input starts with,
// and gives output buffers that end at an inaccessible page.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "framebridge.h"

namespace fuzz {

// Whether a code is one the header lists for the family (no FFmpeg code, no
// stray value).
#define FB_FUZZ_IS(name, text) code == (name) ||
inline bool IsReaderResult(int32_t code) { return FB_READER_RESULTS(FB_FUZZ_IS) false; }
inline bool IsVideoResult(int32_t code) { return FB_VIDEO_RESULTS(FB_FUZZ_IS) false; }
#undef FB_FUZZ_IS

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

// A block of `size` bytes that ends where an inaccessible page begins.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (size + page - 1) / page;
        mappedBytes_ = (pages + 1) * page;
        void* mapped =
            mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) __builtin_trap();
        mapped_ = static_cast<uint8_t*>(mapped);
        if (mprotect(mapped_ + pages * page, page, PROT_NONE) != 0) __builtin_trap();
        data_ = mapped_ + pages * page - size;
    }
    ~GuardedBuffer() { munmap(mapped_, mappedBytes_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    size_t size_;
    size_t mappedBytes_ = 0;
    uint8_t* mapped_ = nullptr;
    uint8_t* data_ = nullptr;
};

}  // namespace fuzz
