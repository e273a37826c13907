// The in-memory byte source of a reader opened with avpOpenMemory: FFmpeg's
// custom I/O reads the host's block through these two callbacks and never
// sees a byte outside it.
#pragma once

#include <cstdint>

#include "ffmpeg_ptr.h"

namespace framebridge {

struct MemorySource {
    const uint8_t* data;
    int64_t position;  // always within 0 ... size
    int64_t size;
};

// FFmpeg read callback: copies at most `requested` bytes from the current
// position; AVERROR_EOF once the position is at the end of the block.
int MemorySourceRead(void* opaque, uint8_t* buffer, int requested);

// FFmpeg seek callback: AVSEEK_SIZE answers the block size; SEEK_SET,
// SEEK_CUR and SEEK_END move within 0 ... size and refuse (negative error,
// position unchanged) any target outside it.
int64_t MemorySourceSeek(void* opaque, int64_t offset, int whence);

// FFmpeg's custom I/O over `source` (borrowed: it must outlive the context)
// through the two callbacks above; null when memory is exhausted.
IoContextPtr MemorySourceIo(MemorySource* source);

// A reading I/O context of the library's own, with a buffer of bufferSize
// bytes it owns: `read` and `seek` (null: cannot seek) get `opaque`.
IoContextPtr ReadingIo(void* opaque, int bufferSize, int (*read)(void*, uint8_t*, int),
                       int64_t (*seek)(void*, int64_t, int));

}  // namespace framebridge
