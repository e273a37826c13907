// The lists exact mode's index gives without decoding: which frames are
// keyframes, and when each frame is presented.
#include "video/video_source.h"

namespace framebridge {

int32_t VideoSource::ListsAvailable() const {
    if (live_) return FB_VIDEO_NOT_SEEKABLE;
    if (mode_ != SeekMode::Exact) return FB_VIDEO_BAD_ARGUMENT;
    if (!indexed_) return FB_VIDEO_NO_TIMES;
    return FB_VIDEO_OK;
}

template <typename Fill>
int32_t VideoSource::AnswerList(int64_t* out, int64_t capacity, int64_t* count, Fill fill) const {
    if (!count || capacity < 0 || (!out && capacity > 0)) return FB_VIDEO_BAD_ARGUMENT;
    const int32_t available = ListsAvailable();
    if (available != FB_VIDEO_OK) return available;
    const int64_t total = fill(nullptr, 0);
    *count = total;
    if (capacity < total) return FB_VIDEO_BUFFER_TOO_SMALL;
    fill(out, capacity);
    return FB_VIDEO_OK;
}

int32_t VideoSource::KeyframeIndices(int64_t* indices, int64_t capacity, int64_t* count) const {
    return AnswerList(indices, capacity, count, [&](int64_t* out, int64_t room) {
        return static_cast<int64_t>(index_.KeyframeFrameIndices(out, static_cast<size_t>(room)));
    });
}

int32_t VideoSource::FrameTimes(int64_t* pts, int64_t capacity, int64_t* count) const {
    return AnswerList(pts, capacity, count, [&](int64_t* out, int64_t room) {
        const size_t frames = index_.FrameCount();
        for (size_t i = 0; out && i < frames && static_cast<int64_t>(i) < room; ++i)
            out[i] = index_.FramePts(i);
        return static_cast<int64_t>(frames);
    });
}

}  // namespace framebridge
