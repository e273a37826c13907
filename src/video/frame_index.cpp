/*
 * Collects the packets of a stream in decoding order and turns them into a table of frames in
 * presentation order, with lookups between the two. Add is called for each packet, then Finish
 * once; the frame queries and the binary searches behind Locate rely on the sorting Finish does.
 * Keyframes need no sorting, as they are appended in decoding order. If the frames cannot be told
 * apart by time, the frame table is emptied and a bare count remains.
 */
#include "video/frame_index.h"

#include <algorithm>

namespace Decoder {

void FrameIndex::Add(const AVPacket& packet) {
    const size_t decodeIndex = packets_.size();
    packets_.push_back(
        ScannedPacket{packet.pts, packet.dts, packet.duration, packet.pos, packet.flags});
    if (packet.flags & AV_PKT_FLAG_KEY) keyframes_.push_back(Keyframe{decodeIndex});
    if (packet.pos >= 0) byPosition_.push_back(Key{packet.pos, decodeIndex});
    if (packet.pts != AV_NOPTS_VALUE) byPts_.push_back(Key{packet.pts, decodeIndex});
}

bool FrameIndex::Finish() {
    frames_.clear();
    // SeekPointFor reads the first keyframe without a check, so a stream without keyframes must
    // not count as timed.
    timed_ = !keyframes_.empty();
    frameCount_ = 0;
    for (const ScannedPacket& packet : packets_) {
        if (packet.flags & AV_PKT_FLAG_DISCARD) continue;
        ++frameCount_;
        if (packet.pts == AV_NOPTS_VALUE) timed_ = false;
        frames_.push_back(Frame{packet.pts, packet.duration});
    }
    std::sort(frames_.begin(), frames_.end());
    // Two frames presented at once cannot be told apart by time.
    for (size_t i = 1; timed_ && i < frames_.size(); ++i)
        if (frames_[i].pts == frames_[i - 1].pts) timed_ = false;
    if (!timed_) frames_.clear();
    // The first of equal keys wins, as the first packet read there.
    std::stable_sort(byPosition_.begin(), byPosition_.end());
    std::stable_sort(byPts_.begin(), byPts_.end());
    return frameCount_ > 0;
}

int64_t FrameIndex::FrameDuration(size_t index, int64_t fallback) const {
    if (frames_[index].duration > 0) return frames_[index].duration;
    if (index + 1 < frames_.size()) return frames_[index + 1].pts - frames_[index].pts;
    return fallback;
}

std::optional<size_t> FrameIndex::IndexOfPts(int64_t pts) const {
    const auto found = std::lower_bound(frames_.begin(), frames_.end(), Frame{pts, 0});
    if (found == frames_.end() || found->pts != pts) return std::nullopt;
    return static_cast<size_t>(found - frames_.begin());
}

void FrameIndex::DropFrame(int64_t pts) {
    if (const std::optional<size_t> index = IndexOfPts(pts))
        frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(*index));
}

size_t FrameIndex::SeekPointFor(int64_t pts) const {
    size_t chosen = keyframes_.front().decodeIndex;
    for (const Keyframe& keyframe : keyframes_) {
        const int64_t keyPts = packets_[keyframe.decodeIndex].pts;
        // Keyframes are walked in decoding order and the last match wins. With keyframes at pts 0,
        // 100 and 200, a pts of 150 picks the one at 100.
        if (keyPts != AV_NOPTS_VALUE && keyPts <= pts) chosen = keyframe.decodeIndex;
    }
    return chosen;
}

size_t FrameIndex::NextKeyframeFrom(size_t decodeIndex) const {
    const auto found = std::lower_bound(
        keyframes_.begin(), keyframes_.end(), decodeIndex,
        [](const Keyframe& keyframe, size_t index) { return keyframe.decodeIndex < index; });
    return found == keyframes_.end() ? packets_.size() : found->decodeIndex;
}

size_t FrameIndex::SecondKeyframe() const {
    return keyframes_.size() > 1 ? keyframes_[1].decodeIndex : packets_.size();
}

std::optional<size_t> FrameIndex::Find(const std::vector<Key>& keys, int64_t value) {
    // Key compares by value alone, so lower_bound stops at the first of equal keys, which the
    // stable sort in Finish left as the earliest packet read.
    const auto found = std::lower_bound(keys.begin(), keys.end(), Key{value, 0});
    if (found == keys.end() || found->value != value) return std::nullopt;
    return found->decodeIndex;
}

std::optional<size_t> FrameIndex::Locate(const AVPacket& packet) const {
    // A packet with a known position is looked up by position alone; a miss there does not fall
    // through to its pts.
    if (packet.pos >= 0) return Find(byPosition_, packet.pos);
    if (packet.pts != AV_NOPTS_VALUE) return Find(byPts_, packet.pts);
    return std::nullopt;
}

}  // namespace Decoder
