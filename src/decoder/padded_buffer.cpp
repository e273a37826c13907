#include "decoder/padded_buffer.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace framebridge {

static_assert(AV_INPUT_BUFFER_PADDING_SIZE == 64, "the padding is part of the interface");

namespace {
// A copy is possible for a non-negative size whose padded block fits in an
// int, and for a null source only when there is nothing to copy.
bool CanCopy(const uint8_t* source, int32_t size) {
    if (size < 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
    return source != nullptr || size == 0;
}

// Headroom, so that packets creeping up in size (MJPEG's, or a later
// keyframe a little larger than the first) do not reallocate one after
// another. Kept within av_malloc's limit (INT_MAX by default), so a block
// that fits without headroom is never refused for the headroom's sake.
size_t RoomFor(size_t needed) {
    const size_t room = needed + needed / 2;
    return room <= static_cast<size_t>(INT32_MAX) ? room : needed;
}

void FillPayload(uint8_t* block, const uint8_t* source, int32_t size) {
    if (size > 0) std::memcpy(block, source, static_cast<size_t>(size));
    std::memset(block + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
}
}  // namespace

PaddedBuffer::PaddedBuffer(const uint8_t* source, int32_t sourceSize) {
    if (!CanCopy(source, sourceSize)) return;
    const size_t room = RoomFor(static_cast<size_t>(sourceSize) + padding);
    block_.reset(static_cast<uint8_t*>(av_malloc(room)));
    if (!block_) return;
    data = block_.get();
    capacity = room;
    FillPayload(data, source, sourceSize);
    size = sourceSize;
    valid = true;
}

bool PaddedBuffer::Refill(const uint8_t* source, int32_t sourceSize) {
    if (!CanCopy(source, sourceSize)) {
        Clear();
        return false;
    }
    const size_t needed = static_cast<size_t>(sourceSize) + padding;
    if (!data || needed > capacity) {
        const size_t grown = RoomFor(needed);
        auto* block = static_cast<uint8_t*>(av_realloc(block_.get(), grown));
        if (!block) {
            Clear();
            return false;
        }
        // av_realloc has freed or reused the earlier block: the owner lets go
        // of it and takes the new one.
        block_.release();
        block_.reset(block);
        data = block;
        capacity = grown;
    }
    FillPayload(data, source, sourceSize);
    size = sourceSize;
    valid = true;
    return true;
}

void PaddedBuffer::Clear() {
    block_.reset();
    data = nullptr;
    capacity = 0;
    size = 0;
    valid = false;
}

}  // namespace framebridge
