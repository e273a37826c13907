#include "reader/callback_source.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "reader/memory_source.h"

namespace framebridge {

namespace {

// As the pipe reader's: big enough that a host's callback is not called for
// every few bytes, small enough that a slow source is not asked for much.
constexpr int kIoBufferSize = 32768;

}  // namespace

CallbackSource::CallbackSource(const FbIoCallbacks& io, InterruptDeadline* deadline)
    : io_(io), deadline_(deadline) {}

CallbackSource::~CallbackSource() {
    if (closeOwed_ && io_.close) io_.close(io_.opaque);
}

bool CallbackSource::Acceptable(const FbIoCallbacks* io) {
    return io && io->structSize >= static_cast<int32_t>(sizeof(FbIoCallbacks)) && io->read;
}

IoContextPtr CallbackSource::MakeIo() {
    return ReadingIo(this, kIoBufferSize, Read, io_.seek ? Seek : nullptr);
}

int CallbackSource::Read(void* opaque, uint8_t* buffer, int requested) {
    CallbackSource* source = static_cast<CallbackSource*>(opaque);
    if (requested <= 0) return 0;
    if (source->deadline_->Expired()) return AVERROR_EXIT;
    const int32_t got = source->io_.read(source->io_.opaque, buffer, requested);
    // A callback that came back past the deadline: its bytes are kept (the
    // position stays true), and the deadline is noted so the call ends.
    source->deadline_->Expired();
    if (got == 0) return AVERROR_EOF;
    if (got < 0 || got > requested) {
        source->hostFailed_ = true;
        return AVERROR(EIO);
    }
    return got;
}

int64_t CallbackSource::Seek(void* opaque, int64_t offset, int whence) {
    CallbackSource* source = static_cast<CallbackSource*>(opaque);
    if (source->deadline_->Expired()) return AVERROR_EXIT;
    const int hostWhence = (whence & AVSEEK_SIZE) ? FB_IO_SEEK_SIZE : (whence & ~AVSEEK_FORCE);
    if (hostWhence != FB_IO_SEEK_SIZE && hostWhence != SEEK_SET && hostWhence != SEEK_CUR &&
        hostWhence != SEEK_END)
        return AVERROR(EINVAL);
    const int64_t answer = source->io_.seek(source->io_.opaque, offset, hostWhence);
    source->deadline_->Expired();
    return answer < 0 ? AVERROR(EINVAL) : answer;
}

}  // namespace framebridge
