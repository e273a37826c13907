#pragma once

#include <cstddef>
#include <cstdint>

#include "ffmpeg_ptr.h"

namespace framebridge {

// An owned copy of host bytes followed by FFmpeg's input padding (64 zero
// bytes), in FFmpeg-allocated memory: FFmpeg's parsers read past the payload.
struct PaddedBuffer {
    // The payload's start, inside block_ (null while there is none).
    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t padding = 64;
    bool valid = false;
    // Bytes the block holds (payload room plus padding); a refill that fits
    // reuses it, so steady decoding makes no allocator call per packet.
    size_t capacity = 0;

    PaddedBuffer(const uint8_t* source, int32_t sourceSize);
    PaddedBuffer(const PaddedBuffer&) = delete;
    PaddedBuffer& operator=(const PaddedBuffer&) = delete;

    // Replaces the payload, reusing the block when it is large enough
    // (else av_realloc). On failure the buffer ends up empty and not valid.
    bool Refill(const uint8_t* source, int32_t sourceSize);
    bool IsValid() const { return valid; }
    void Clear();

private:
    AvMemoryPtr<uint8_t> block_;
};

}  // namespace framebridge
