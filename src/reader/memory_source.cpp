/*
 * Serves a block of memory to FFmpeg as custom I/O. Reads and seeks share the position in the
 * MemorySource, which the I/O context points to without owning, so it must outlive the context.
 */
#include "reader/memory_source.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace framebridge {

namespace {

constexpr int kIoBufferSize = 4096;

}  // namespace

int MemorySourceRead(void* opaque, uint8_t* buffer, int requested) {
    MemorySource* source = static_cast<MemorySource*>(opaque);
    const int64_t remaining = source->size - source->position;
    if (remaining <= 0) return AVERROR_EOF;
    if (requested <= 0) return 0;
    // With size 10000 and position 8192, a request for 4096 gets the last 1808 bytes; the next
    // read answers end of file.
    const int count = remaining < requested ? static_cast<int>(remaining) : requested;
    std::memcpy(buffer, source->data + source->position, static_cast<size_t>(count));
    source->position += count;
    return count;
}

int64_t MemorySourceSeek(void* opaque, int64_t offset, int whence) {
    MemorySource* source = static_cast<MemorySource*>(opaque);
    // A size query leaves the position alone.
    if (whence & AVSEEK_SIZE) return source->size;
    int64_t base;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = source->position; break;
        case SEEK_END: base = source->size; break;
        default: return AVERROR(EINVAL);
    }
    // Compared without forming base + offset, which could overflow for an
    // offset near the 64-bit limits.
    if (offset < -base || offset > source->size - base) return AVERROR(EINVAL);
    // Landing exactly on the size is allowed; the next read then reports end of file.
    source->position = base + offset;
    return source->position;
}

IoContextPtr ReadingIo(void* opaque, int bufferSize, int (*read)(void*, uint8_t*, int),
                       int64_t (*seek)(void*, int64_t, int)) {
    // Held by a smart pointer so that it is freed if creating the context fails.
    AvMemoryPtr<uint8_t> buffer(static_cast<uint8_t*>(av_mallocz(bufferSize)));
    if (!buffer) return nullptr;
    IoContextPtr io(avio_alloc_context(buffer.get(), bufferSize, 0, opaque, read, nullptr, seek));
    // The context owns the buffer once it exists (and may replace it).
    if (io) buffer.release();
    return io;
}

IoContextPtr MemorySourceIo(MemorySource* source) {
    return ReadingIo(source, kIoBufferSize, MemorySourceRead, MemorySourceSeek);
}

}  // namespace framebridge
