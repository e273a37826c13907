#pragma once

#include <cstdint>

// An owned copy of host bytes followed by FFmpeg's input padding (64 zero
// bytes), in FFmpeg-allocated memory: FFmpeg's parsers read past the payload.
struct PaddedBuffer {
    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t padding = 64;
    bool valid = false;

    PaddedBuffer(const uint8_t* source, int32_t sourceSize);
    ~PaddedBuffer();
    PaddedBuffer(const PaddedBuffer&) = delete;
    PaddedBuffer& operator=(const PaddedBuffer&) = delete;

    // Replaces the payload, reusing the block when it is large enough
    // (av_realloc). On failure the buffer ends up empty and not valid.
    bool Refill(const uint8_t* source, int32_t sourceSize);
    bool IsValid() const { return valid; }
    void Clear();
};
