// The lists exact mode's index gives without decoding: which frames are
// keyframes, and when each frame is presented.
#include <algorithm>
#include <iterator>

#include "decoder/base_video_decoder.h"
#include "platform/platform.h"
#include "video/video_source.h"

namespace framebridge {

int32_t VideoSource::KeepToKeyframes() {
    // Frame indices name keyframes only where the index knows each frame's
    // time; a live source only goes forward.
    if (!live_ && !(mode_ == SeekMode::Exact && indexed_)) {
        Platform::WriteDiagnostic(
            "framebridge: keyframes_only needs exact mode on a stream with frame times, or a "
            "live source\n");
        return FB_VIDEO_BAD_ARGUMENT;
    }
    keyframesOnly_ = true;
    if (live_) return FB_VIDEO_OK;
    // Called without a buffer, this only answers the total, which sizes the table before it is
    // filled.
    keyframeFrames_.reserve(index_.KeyframeFrameIndices(nullptr, 0));
    index_.ForEachKeyframeFrame([&](int64_t index) { keyframeFrames_.push_back({index}); });
    // KeyframeAtOrBefore calls front() with no check of its own, so an empty table has to fail
    // here.
    if (keyframeFrames_.empty()) return FB_VIDEO_CANNOT_OPEN;
    // Both binary searches below need ascending order.
    std::sort(keyframeFrames_.begin(), keyframeFrames_.end());
    return FB_VIDEO_OK;
}

int32_t VideoSource::NextLiveKeyframe() {
    // A picture still held is looked at first, so a keyframe already decoded is not skipped.
    // Otherwise decoding goes on until a keyframe or a failure, which is returned.
    int32_t result = holding_ && hasFrame_ ? FB_VIDEO_OK : DecodeLive();
    while (result == FB_VIDEO_OK && !Decoder().LastFrameInfo().isKeyframe) result = DecodeLive();
    return result;
}

int64_t VideoSource::KeyframeAtOrBefore(int64_t index) const {
    // With keyframes 0, 30 and 60, index 45 finds 60 and steps back to 30; index 30 also finds 60,
    // so a keyframe answers itself.
    const auto after =
        std::upper_bound(keyframeFrames_.begin(), keyframeFrames_.end(), KeyframeFrame{index});
    // Frames presented before the first keyframe show the first one.
    return after == keyframeFrames_.begin() ? keyframeFrames_.front().index
                                            : std::prev(after)->index;
}

int64_t VideoSource::KeyframeAtOrAfter(int64_t index) const {
    const auto at =
        std::lower_bound(keyframeFrames_.begin(), keyframeFrames_.end(), KeyframeFrame{index});
    // Past the last keyframe the answer is the frame count, which is one beyond the last valid
    // index and names no frame.
    return at == keyframeFrames_.end() ? static_cast<int64_t>(index_.FrameCount()) : at->index;
}

int32_t VideoSource::ListsAvailable() const {
    if (live_) return FB_VIDEO_NOT_SEEKABLE;
    if (mode_ != SeekMode::Exact) return FB_VIDEO_BAD_ARGUMENT;
    if (!indexed_) return FB_VIDEO_NO_TIMES;
    return FB_VIDEO_OK;
}

template <typename Fill>
int32_t VideoSource::AnswerList(int64_t* out, int64_t capacity, int64_t* count, Fill fill) const {
    // A null list is accepted with capacity 0, to ask for the count alone.
    if (!count || capacity < 0 || (!out && capacity > 0)) return FB_VIDEO_BAD_ARGUMENT;
    const int32_t available = ListsAvailable();
    if (available != FB_VIDEO_OK) return available;
    const int64_t total = fill(nullptr, 0);
    *count = total;
    // The count is already written, so the caller can size its list and call again; with 5 entries
    // and capacity 3, nothing is copied.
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
        // The counting pass has a null out and skips the loop.
        for (size_t i = 0; out && i < frames && static_cast<int64_t>(i) < room; ++i)
            out[i] = index_.FramePts(i);
        return static_cast<int64_t>(frames);
    });
}

}  // namespace framebridge
