// The video family of the C interface: a video handle is the address of a
// framebridge::VideoSource, passed by value.
extern "C" {
#include <libavutil/pixdesc.h>
}

#include "api/api_support.h"
#include "api/live_handles.h"
#include "framebridge.h"
#include "reader/callback_source.h"
#include "video/video_source.h"

using framebridge::VideoSource;
using framebridge::Api::Guarded;

namespace {

// No check is made here. A null stays null through the cast, which fbVideoClose relies on.
VideoSource* VideoOf(void* handle) { return static_cast<VideoSource*>(handle); }

// Both fbVideoOpen and fbVideoOpenMemory end here. The host's variable is emptied before the
// source is checked, so even a bad argument leaves null in it.
int32_t OpenInto(void** video, const char* path, const uint8_t* block, int64_t size,
                 bool fromMemory, const char* options) {
    if (!video) return FB_VIDEO_BAD_ARGUMENT;
    *video = nullptr;
    // Only the source in use is checked: a memory open needs a block and a size of at least 1, so
    // size 0 is refused, while a path open needs just a non-null path.
    if (fromMemory ? (!block || size <= 0) : !path) return FB_VIDEO_BAD_ARGUMENT;
    return Guarded(FB_VIDEO_NO_MEMORY, [&] {
        VideoSource* opened = nullptr;
        const int32_t result = VideoSource::Open(path, block, size, fromMemory, options, &opened);
        // Without an entry in the record fbVideoInterrupt could not find the video, so a failed
        // Add undoes the whole open and *video stays null.
        if (opened && !framebridge::Api::LiveHandles::Videos().Add(opened)) {
            VideoSource::Close(opened);
            return FB_VIDEO_NO_MEMORY;
        }
        *video = opened;
        return result;
    });
}

}  // namespace

extern "C" {

// The option text goes to VideoSource::Open as it is, and result codes come back unfolded, unlike
// those of avpOpen.
FRAMEBRIDGE_API int32_t fbVideoOpen(const char* source, const char* options, void** video) {
    return OpenInto(video, source, nullptr, 0, false, options);
}

FRAMEBRIDGE_API int32_t fbVideoOpenMemory(const uint8_t* block, int64_t size, const char* options,
                                          void** video) {
    return OpenInto(video, nullptr, block, size, true, options);
}

FRAMEBRIDGE_API int32_t fbVideoOpenCallbacks(const FbIoCallbacks* io, const char* options,
                                             void** video) {
    if (!video) return FB_VIDEO_BAD_ARGUMENT;
    *video = nullptr;
    // Checked before the lambda dereferences io.
    if (!framebridge::CallbackSource::Acceptable(io)) return FB_VIDEO_BAD_ARGUMENT;
    return Guarded(FB_VIDEO_NO_MEMORY, [&] {
        VideoSource* opened = nullptr;
        const int32_t result = VideoSource::OpenCallbacks(*io, options, &opened);
        if (opened && !framebridge::Api::LiveHandles::Videos().Add(opened)) {
            // The host sees a failed open and so keeps its callbacks. The object has to be told
            // before Close ends it.
            opened->KeepCallbacksWithHost();
            VideoSource::Close(opened);
            return FB_VIDEO_NO_MEMORY;
        }
        *video = opened;
        return result;
    });
}

// The array, its capacity and count are passed on unchecked; judging them is left to
// KeyframeIndices, as it is to FrameTimes in the next call.
FRAMEBRIDGE_API int32_t fbVideoKeyframeIndices(void* video, int64_t* indices, int64_t capacity,
                                               int64_t* count) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return Guarded(FB_VIDEO_NO_MEMORY,
                   [&] { return VideoOf(video)->KeyframeIndices(indices, capacity, count); });
}

FRAMEBRIDGE_API int32_t fbVideoFrameTimes(void* video, int64_t* pts, int64_t capacity,
                                          int64_t* count) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return Guarded(FB_VIDEO_NO_MEMORY,
                   [&] { return VideoOf(video)->FrameTimes(pts, capacity, count); });
}

// Takes FFmpeg's own format number: 0 gives "yuv420p", while -1 gives null. The string belongs to
// FFmpeg's table, so the host must not free it.
FRAMEBRIDGE_API const char* fbPixelFormatName(int32_t pixelFormat) {
    // av_get_pix_fmt_name looks the number up in FFmpeg's own table, bounds
    // checked.
    return av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixelFormat));
}

FRAMEBRIDGE_API int32_t fbVideoGetStreamInfo(void* video, AvpStreamInfo* info) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return framebridge::Api::AnswerVersioned(
        info, [&] { return VideoOf(video)->StreamInfo(); }, FB_VIDEO_OK, FB_VIDEO_BAD_ARGUMENT,
        FB_VIDEO_NO_MEMORY);
}

// This and the other setters run outside Guarded, so the VideoSource methods behind them must let
// no exception escape: it would cross the C boundary.
FRAMEBRIDGE_API int32_t fbVideoSetOutput(void* video, int32_t pixelCode, int32_t width,
                                         int32_t height, int32_t scalerFlags) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return VideoOf(video)->SetOutput(pixelCode, width, height, scalerFlags);
}

FRAMEBRIDGE_API int32_t fbVideoSetRotation(void* video, int32_t degrees) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return VideoOf(video)->SetRotation(degrees);
}

// The rectangle is not compared with the picture here; SetCrop's answer goes back to the host as
// it is.
FRAMEBRIDGE_API int32_t fbVideoSetCrop(void* video, int32_t x, int32_t y, int32_t width,
                                       int32_t height) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return VideoOf(video)->SetCrop(x, y, width, height);
}

FRAMEBRIDGE_API int32_t fbVideoSetColorOverride(void* video, int32_t colorSpace, int32_t colorRange,
                                                int32_t outputRange) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return VideoOf(video)->SetColorOverride(colorSpace, colorRange, outputRange);
}

// Size and error code share the 64-bit return value, so a host must rule out the code before
// allocating.
FRAMEBRIDGE_API int64_t fbVideoBufferSize(void* video) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return VideoOf(video)->BufferSize();
}

// The buffer is the host's, and bufferSize is the only thing that tells NextFrame how much room it
// has.
FRAMEBRIDGE_API int32_t fbVideoNextFrame(void* video, uint8_t* buffer, int64_t bufferSize,
                                         FbFrameInfo* info) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return Guarded(FB_VIDEO_NO_MEMORY,
                   [&] { return VideoOf(video)->NextFrame(buffer, bufferSize, info); });
}

FRAMEBRIDGE_API int32_t fbVideoFrameAtIndex(void* video, int64_t index, uint8_t* buffer,
                                            int64_t bufferSize, FbFrameInfo* info) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return Guarded(FB_VIDEO_NO_MEMORY,
                   [&] { return VideoOf(video)->FrameAtIndex(index, buffer, bufferSize, info); });
}

// The time is in seconds, whereas avpSeekNearestKeyframe takes milliseconds: the same position is
// 1.5 here and 1500 there.
FRAMEBRIDGE_API int32_t fbVideoFrameAtTime(void* video, double seconds, uint8_t* buffer,
                                           int64_t bufferSize, FbFrameInfo* info) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return Guarded(FB_VIDEO_NO_MEMORY,
                   [&] { return VideoOf(video)->FrameAtTime(seconds, buffer, bufferSize, info); });
}

FRAMEBRIDGE_API int32_t fbVideoFramesAtIndices(void* video, const int64_t* indices, int32_t count,
                                               uint8_t* buffer, int64_t frameStride,
                                               FbFrameInfo* infos) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    // One guard and one answer cover the whole batch, so an exception at any frame turns the
    // entire call into FB_VIDEO_NO_MEMORY.
    return Guarded(FB_VIDEO_NO_MEMORY, [&] {
        return VideoOf(video)->FramesAtIndices(indices, count, buffer, frameStride, infos);
    });
}

FRAMEBRIDGE_API int32_t fbVideoGetLiveStats(void* video, AvpLiveStats* stats) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    return framebridge::Api::AnswerVersioned(
        stats, [&] { return VideoOf(video)->LiveStatsNow(); }, FB_VIDEO_OK, FB_VIDEO_BAD_ARGUMENT,
        FB_VIDEO_NO_MEMORY);
}

// Finding no such video still answers FB_VIDEO_OK, so the host cannot tell from the code whether
// anything was stopped.
FRAMEBRIDGE_API int32_t fbVideoInterrupt(void* video) {
    if (!video) return FB_VIDEO_NULL_HANDLE;
    // A handle already taken out by fbVideoClose has nothing left to stop.
    framebridge::Api::LiveHandles::Videos().WithOpen(
        video, [](void* open) { VideoOf(open)->Interrupt(); });
    return FB_VIDEO_OK;
}

FRAMEBRIDGE_API int32_t fbVideoClose(void* video) {
    // The fallback is FB_VIDEO_OK as well, so closing never reports a failure. A null handle is
    // accepted, unlike in avpClose: it skips the record and goes on to Close as null.
    return Guarded(FB_VIDEO_OK, [&] {
        // Out of the record first: an fbVideoInterrupt in progress ends
        // before the object goes, and a later one finds nothing.
        if (video) framebridge::Api::LiveHandles::Videos().Remove(video);
        VideoSource::Close(VideoOf(video));
        return FB_VIDEO_OK;
    });
}

}  // extern "C"
