#include "reader/stream_source.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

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
        if (got == Platform::StreamFile::kFailed) return AVERROR(EIO);
    }
}

IoContextPtr StreamSourceIo(StreamSource* source) {
    AvMemoryPtr<uint8_t> buffer(static_cast<uint8_t*>(av_mallocz(kIoBufferSize)));
    if (!buffer) return nullptr;
    IoContextPtr io(avio_alloc_context(buffer.get(), kIoBufferSize, 0, source, StreamSourceRead,
                                       nullptr, nullptr));
    // The context owns the buffer once it exists (and may replace it).
    if (io) buffer.release();
    return io;
}

}  // namespace framebridge
