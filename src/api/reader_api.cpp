// The media reader family of the C interface: a reader handle is the
// address of a framebridge::AvpReader, passed by value.
#include "api/api_support.h"
#include "api/live_handles.h"
#include "framebridge.h"
#include "platform/platform.h"
#include "reader/avp_reader.h"
#include "reader/open_options.h"

#include <string>

using framebridge::AvpReader;
using framebridge::ReaderSettings;
using framebridge::Api::Guarded;

namespace {

// A plain cast with no check: callers test for null first, and the address must be one that an
// open call here handed out.
AvpReader* ReaderOf(void* handle) { return static_cast<AvpReader*>(handle); }

// avpOpen, avpOpenWithTimeout and avpOpenMemory answer FB_READER_CANNOT_OPEN
// for every failure the options variants tell apart.
int32_t FoldOpenFailures(int32_t result) {
    // Codes numbered below FB_READER_CANNOT_OPEN collapse into it, while that code and those above
    // it pass unchanged, so success has to be numbered above it.
    return result < FB_READER_CANNOT_OPEN ? FB_READER_CANNOT_OPEN : result;
}

// The path and memory opens all end here, with or without options. The host's variable is emptied
// before any work starts, so a failed open leaves null there and not an old address.
int32_t OpenInto(void** handle, const char* path, const uint8_t* block, int32_t size,
                 bool fromMemory, const ReaderSettings& settings) {
    if (!handle) return FB_READER_CANNOT_OPEN;
    *handle = nullptr;
    return Guarded(FB_READER_NO_MEMORY, [&] {
        AvpReader* reader = nullptr;
        const int32_t result = AvpReader::Open(path, block, size, fromMemory, settings, &reader);
        // Recorded before the host sees the address, because avpInterrupt acts only on recorded
        // handles. The test is on the reader, not on result: without a reader there is nothing to
        // record.
        if (reader && !framebridge::Api::LiveHandles::Readers().Add(reader)) {
            // The host never learns this address, so it could not close the reader itself. *handle
            // is still null at this point.
            AvpReader::Close(reader);
            return FB_READER_NO_MEMORY;
        }
        *handle = reader;
        return result;
    });
}

// An option string that cannot be parsed is the host's bad argument.
int32_t ParseReaderOptions(const char* optionText, int32_t timeoutMs,
                           framebridge::OpenOptions* options) {
    // Stored before the text is parsed, so a value the parser writes to the same field replaces
    // the argument.
    options->reader.timeoutMs = timeoutMs;
    std::string problem;
    // The text is passed on without a null test. problem is read only in the malformed case, to
    // name the option in the diagnostic.
    switch (framebridge::ParseOpenOptions(optionText, framebridge::OptionKeys::Reader, options,
                                          &problem)) {
        case framebridge::OptionsResult::NoMemory: return FB_READER_NO_MEMORY;
        case framebridge::OptionsResult::Malformed:
            framebridge::Platform::WriteDiagnostic("framebridge: malformed option '%s'\n",
                                                   problem.c_str());
            return FB_READER_CANNOT_OPEN;
        case framebridge::OptionsResult::Ok: break;
    }
    return FB_READER_OK;
}

// Parses first and opens second, so bad option text never reaches AvpReader::Open. The handle is
// emptied here as well as in OpenInto, because a parse failure returns before OpenInto runs.
int32_t OpenWithOptions(void** handle, const char* path, const uint8_t* block, int32_t size,
                        bool fromMemory, const char* optionText, int32_t timeoutMs) {
    if (!handle) return FB_READER_CANNOT_OPEN;
    *handle = nullptr;
    return Guarded(FB_READER_NO_MEMORY, [&] {
        framebridge::OpenOptions options;
        const int32_t parsed = ParseReaderOptions(optionText, timeoutMs, &options);
        if (parsed != FB_READER_OK) return parsed;
        // The result is returned unfolded, which lets the options variants tell failures apart.
        return OpenInto(handle, path, block, size, fromMemory, options.reader);
    });
}

}  // namespace

extern "C" {

FRAMEBRIDGE_API void avpInitialize(void) { framebridge::Platform::ProcessLock::Prepare(); }

FRAMEBRIDGE_API int32_t avpOpen(const char* path, void** handle) {
    return FoldOpenFailures(OpenInto(handle, path, nullptr, 0, false, ReaderSettings{}));
}

// The timeout goes into the settings as given, with no range check at this level.
FRAMEBRIDGE_API int32_t avpOpenWithTimeout(const char* path, int32_t timeoutMs, void** handle) {
    ReaderSettings settings;
    settings.timeoutMs = timeoutMs;
    return FoldOpenFailures(OpenInto(handle, path, nullptr, 0, false, settings));
}

// Neither block nor size is checked here; they go on to AvpReader::Open, with fromMemory telling
// it to use them in place of the null path.
FRAMEBRIDGE_API int32_t avpOpenMemory(const uint8_t* block, int32_t size, void** handle) {
    return FoldOpenFailures(OpenInto(handle, nullptr, block, size, true, ReaderSettings{}));
}

FRAMEBRIDGE_API int32_t avpOpenWithOptions(const char* source, const char* options,
                                           int32_t timeoutMs, void** handle) {
    return OpenWithOptions(handle, source, nullptr, 0, false, options, timeoutMs);
}

// There is no timeout argument, so the default deadline is stored before parsing, just as a host's
// own value would be.
FRAMEBRIDGE_API int32_t avpOpenMemoryWithOptions(const uint8_t* block, int32_t size,
                                                 const char* options, void** handle) {
    return OpenWithOptions(handle, nullptr, block, size, true, options,
                           framebridge::InterruptDeadline::kDefaultTimeoutMs);
}

FRAMEBRIDGE_API int32_t avpOpenCallbacks(const FbIoCallbacks* io, const char* optionText,
                                         int32_t timeoutMs, void** handle) {
    if (!handle) return FB_READER_CANNOT_OPEN;
    *handle = nullptr;
    // Must come before the lambda below, which dereferences io. The handle is already null, so a
    // refusal leaves nothing to close.
    if (!framebridge::CallbackSource::Acceptable(io)) return FB_READER_BAD_ARGUMENT;
    return Guarded(FB_READER_NO_MEMORY, [&] {
        framebridge::OpenOptions options;
        const int32_t parsed = ParseReaderOptions(optionText, timeoutMs, &options);
        // Returning here means the callbacks have not yet been passed to any reader.
        if (parsed != FB_READER_OK) return parsed;
        AvpReader* reader = nullptr;
        const int32_t result = AvpReader::OpenCallbacks(*io, options.reader, &reader);
        if (reader && !framebridge::Api::LiveHandles::Readers().Add(reader)) {
            // The host is told that the open failed, so the callbacks must stay its own. This has
            // to precede Close, after which the reader can no longer be told anything.
            reader->KeepCallbacksWithHost();
            AvpReader::Close(reader);
            return FB_READER_NO_MEMORY;
        }
        *handle = reader;
        return result;
    });
}

// The count and the null-handle code share one return value, so a host has to test for the code
// before using the number.
FRAMEBRIDGE_API int32_t avpGetVideoStreamCount(void* handle) {
    if (!handle) return FB_READER_NULL_HANDLE;
    return ReaderOf(handle)->VideoStreamCount();
}

FRAMEBRIDGE_API int32_t avpGetStreamInfoAt(void* handle, int32_t videoIndex, AvpStreamInfo* info) {
    if (!handle) return FB_READER_NULL_HANDLE;
    if (!framebridge::Api::AcceptsVersioned(info)) return FB_READER_BAD_ARGUMENT;
    return Guarded(FB_READER_NO_MEMORY, [&] {
        // Filled locally and written to the host's struct only on success, so an index with no
        // stream leaves that struct as it was.
        AvpStreamInfo filled{};
        if (!ReaderOf(handle)->StreamInfoAt(videoIndex, &filled)) return FB_READER_NO_SUCH_STREAM;
        framebridge::Api::WriteVersioned(info, filled);
        return FB_READER_OK;
    });
}

// Answers FB_READER_OK whether or not the handle was found. The address serves as a lookup key and
// is cast to a reader only inside WithOpen.
FRAMEBRIDGE_API int32_t avpInterrupt(void* handle) {
    if (!handle) return FB_READER_NULL_HANDLE;
    // A handle already taken out by avpClose has nothing left to stop.
    framebridge::Api::LiveHandles::Readers().WithOpen(
        handle, [](void* open) { ReaderOf(open)->Interrupt(); });
    return FB_READER_OK;
}

FRAMEBRIDGE_API int32_t avpGetFileInfo(void* handle, AvpFileInfo* info) {
    // A missing info gets the null-handle code too, unlike avpGetStreamInfo, which has a separate
    // bad-argument code. The reader writes straight into the host's struct with no version step,
    // so both sides must agree on its layout.
    if (!handle || !info) return FB_READER_NULL_HANDLE;
    ReaderOf(handle)->GetFileInfo(info);
    return FB_READER_OK;
}

FRAMEBRIDGE_API int32_t avpGetStreamInfo(void* handle, AvpStreamInfo* info) {
    if (!handle) return FB_READER_NULL_HANDLE;
    return framebridge::Api::AnswerVersioned(
        info, [&] { return ReaderOf(handle)->StreamInfo(); }, FB_READER_OK, FB_READER_BAD_ARGUMENT,
        FB_READER_NO_MEMORY);
}

// The host receives an address through data, not bytes copied into a buffer of its own.
FRAMEBRIDGE_API int32_t avpGetExtradata(void* handle, const uint8_t** data, int32_t* size) {
    if (!handle || !data || !size) return FB_READER_NULL_HANDLE;
    ReaderOf(handle)->GetExtradata(data, size);
    return FB_READER_OK;
}

FRAMEBRIDGE_API int32_t avpSeekNearestKeyframe(void* handle, double positionMs) {
    if (!handle) return FB_READER_NULL_HANDLE;
    // An exception here counts as a failed seek, not as lack of memory. The position is in
    // milliseconds and reaches the reader unchecked.
    return Guarded(FB_READER_SEEK_FAILED,
                   [&] { return ReaderOf(handle)->SeekNearestKeyframe(positionMs); });
}

FRAMEBRIDGE_API int32_t avpReadNextVideoFrame(void* handle, const uint8_t** data, int32_t* size,
                                              double* timeMs) {
    // All three outputs are required, even if the host has no use for the time.
    if (!handle || !data || !size || !timeMs) return FB_READER_NULL_HANDLE;
    return Guarded(FB_READER_READ_FAILED,
                   [&] { return ReaderOf(handle)->ReadNextVideoFrame(data, size, timeMs); });
}

FRAMEBRIDGE_API int32_t avpReadNextVideoPacket(void* handle, AvpPacket* packet) {
    if (!handle) return FB_READER_NULL_HANDLE;
    if (!framebridge::Api::AcceptsVersioned(packet)) return FB_READER_BAD_ARGUMENT;
    return Guarded(FB_READER_READ_ERROR, [&] {
        AvpPacket filled;
        const int32_t result = ReaderOf(handle)->ReadNextVideoPacket(&filled);
        // On any other result the host's packet stays untouched and only the code tells what
        // happened.
        if (result == FB_READER_OK) framebridge::Api::WriteVersioned(packet, filled);
        return result;
    });
}

FRAMEBRIDGE_API int32_t avpIsKeyframe(void* handle) {
    if (!handle) return FB_READER_NULL_HANDLE;
    return ReaderOf(handle)->IsKeyframe();
}

FRAMEBRIDGE_API int32_t avpGetLiveStats(void* handle, AvpLiveStats* stats) {
    if (!handle) return FB_READER_NULL_HANDLE;
    // The clock is read inside the lambda, so the snapshot is taken as of this call.
    return framebridge::Api::AnswerVersioned(
        stats,
        [&] { return ReaderOf(handle)->Stats().Snapshot(framebridge::LiveStats::SteadyNowUs()); },
        FB_READER_OK, FB_READER_BAD_ARGUMENT, FB_READER_NO_MEMORY);
}

// The handle comes by value, so the host's variable keeps the old address afterwards; the host
// must drop it and close a reader only once.
FRAMEBRIDGE_API int32_t avpClose(void* handle) {
    if (!handle) return FB_READER_NULL_HANDLE;
    // Out of the record first: an avpInterrupt in progress ends before the
    // reader goes, and a later one finds nothing.
    framebridge::Api::LiveHandles::Readers().Remove(handle);
    AvpReader::Close(ReaderOf(handle));
    return FB_READER_OK;
}

}  // extern "C"
