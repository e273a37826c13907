/*
 * Feeds a pipe or device to FFmpeg: StreamSourceIo installs StreamSourceRead as the read callback,
 * which waits in short slices until bytes, the end, a failure or the deadline ends the call.
 */
#include "reader/stream_source.h"

extern "C" {
#include <libavutil/error.h>
}

#include "reader/memory_source.h"

namespace framebridge {

namespace {

constexpr int kIoBufferSize = 32768;
// The longest single wait: the deadline (and an abort) is looked at between
// waits.
constexpr int kWaitSliceMs = 50;

}  // namespace

int StreamSourceRead(void* opaque, uint8_t* buffer, int requested) {
    StreamSource* source = static_cast<StreamSource*>(opaque);
    if (requested <= 0) return 0;
    for (;;) {
        if (source->deadline->Expired()) return AVERROR_EXIT;
        const int got = source->file.Read(buffer, requested, kWaitSliceMs);
        if (got > 0) return got;
        if (got == Platform::StreamFile::kEnd) return AVERROR_EOF;
        // Any other result brought no bytes, so the loop checks the deadline and waits again.
        if (got == Platform::StreamFile::kFailed) return AVERROR(EIO);
    }
}

IoContextPtr StreamSourceIo(StreamSource* source) {
    return ReadingIo(source, kIoBufferSize, StreamSourceRead, nullptr);
}

}  // namespace framebridge
