#include "decoder/padded_buffer.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

static_assert(AV_INPUT_BUFFER_PADDING_SIZE == 64, "the padding is part of the interface");

namespace {
// A copy is possible for a non-negative size whose padded block fits in an
// int, and for a null source only when there is nothing to copy.
bool CanCopy(const uint8_t* source, int32_t size) {
    if (size < 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
    return source != nullptr || size == 0;
}

void FillPayload(uint8_t* block, const uint8_t* source, int32_t size) {
    if (size > 0) std::memcpy(block, source, static_cast<size_t>(size));
    std::memset(block + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
}
}  // namespace

PaddedBuffer::PaddedBuffer(const uint8_t* source, int32_t sourceSize) {
    if (!CanCopy(source, sourceSize)) return;
    data = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(sourceSize) + padding));
    if (!data) return;
    FillPayload(data, source, sourceSize);
    size = sourceSize;
    valid = true;
}

PaddedBuffer::~PaddedBuffer() { Clear(); }

bool PaddedBuffer::Refill(const uint8_t* source, int32_t sourceSize) {
    if (!CanCopy(source, sourceSize)) {
        Clear();
        return false;
    }
    auto* block = static_cast<uint8_t*>(av_realloc(data, static_cast<size_t>(sourceSize) + padding));
    if (!block) {
        Clear();
        return false;
    }
    data = block;
    FillPayload(data, source, sourceSize);
    size = sourceSize;
    valid = true;
    return true;
}

void PaddedBuffer::Clear() {
    av_freep(&data);
    size = 0;
    valid = false;
}
