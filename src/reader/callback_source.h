// The byte source of a reader opened on the host's own I/O callbacks:
// FFmpeg's custom I/O reads through them, and the reader's deadline (or an
// interrupt) stops further calls once it has passed. A callback that blocks
// is not interrupted: the call it serves returns once the callback is back.
#pragma once

#include "ffmpeg_ptr.h"
#include "framebridge.h"
#include "reader/interrupt_deadline.h"

namespace framebridge {

class CallbackSource {
public:
    // `io` is copied; `deadline` (the reader's) must outlive the source.
    CallbackSource(const FbIoCallbacks& io, InterruptDeadline* deadline);
    // Calls the host's close, once.
    ~CallbackSource();
    CallbackSource(const CallbackSource&) = delete;
    CallbackSource& operator=(const CallbackSource&) = delete;

    // FFmpeg's custom I/O over this source (which must outlive it), able to
    // seek when the host gave a seek callback; null when memory is exhausted.
    IoContextPtr MakeIo();
    // The host's read has answered an error since the open.
    bool HostFailed() const { return hostFailed_; }
    // After a failed open the opaque data stays the host's: close is not
    // called.
    void KeepOpaqueWithHost() { closeOwed_ = false; }

    // True for every FbIoCallbacks the library can read through: structSize
    // large enough, and a read callback.
    static bool Acceptable(const FbIoCallbacks* io);

private:
    static int Read(void* opaque, uint8_t* buffer, int requested);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    FbIoCallbacks io_;
    InterruptDeadline* deadline_;
    bool hostFailed_ = false;
    bool closeOwed_ = true;
};

}  // namespace framebridge
