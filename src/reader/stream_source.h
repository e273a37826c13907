// The byte source of a reader opened on a pipe or a device: FFmpeg's custom
// I/O reads it without ever blocking past the reader's deadline, so a FIFO
// without a writer, or a writer that stalls, ends the call by its deadline
// like a network source.
#pragma once

#include "ffmpeg_ptr.h"
#include "platform/source_file.h"
#include "reader/interrupt_deadline.h"

namespace framebridge {

struct StreamSource {
    Platform::StreamFile file;
    InterruptDeadline* deadline = nullptr;  // the reader's; consulted between waits
};

// FFmpeg read callback: bytes as they come; AVERROR_EOF at the end,
// AVERROR_EXIT once the deadline has passed, AVERROR(EIO) on an error.
int StreamSourceRead(void* opaque, uint8_t* buffer, int requested);

// FFmpeg's custom I/O over `source` (borrowed: it must outlive the context),
// which cannot seek; null when memory is exhausted.
IoContextPtr StreamSourceIo(StreamSource* source);

}  // namespace framebridge
