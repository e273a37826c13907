#include "video/frame_index.h"

#include <algorithm>
#include <utility>

namespace Decoder {

void FrameIndex::Add(const AVPacket& packet) {
    const size_t decodeIndex = packets_.size();
    packets_.push_back(
        ScannedPacket{packet.pts, packet.dts, packet.duration, packet.pos, packet.flags});
    if (packet.flags & AV_PKT_FLAG_KEY) keyframes_.push_back(decodeIndex);
    if (packet.pos >= 0) byPosition_.emplace(packet.pos, decodeIndex);
    if (packet.pts != AV_NOPTS_VALUE) byPts_.emplace(packet.pts, decodeIndex);
}

bool FrameIndex::Finish() {
    std::vector<std::pair<int64_t, int64_t>> frames;  // pts, duration
    timed_ = true;
    frameCount_ = 0;
    for (const ScannedPacket& packet : packets_) {
        if (packet.flags & AV_PKT_FLAG_DISCARD) continue;
        ++frameCount_;
        if (packet.pts == AV_NOPTS_VALUE) timed_ = false;
        frames.emplace_back(packet.pts, packet.duration);
    }
    // Two packets presented at once cannot both be told apart by time.
    std::sort(frames.begin(), frames.end());
    for (size_t i = 1; timed_ && i < frames.size(); ++i)
        if (frames[i].first == frames[i - 1].first) timed_ = false;
    if (keyframes_.empty()) timed_ = false;
    framePts_.clear();
    frameDurations_.clear();
    if (timed_) {
        for (const auto& frame : frames) {
            framePts_.push_back(frame.first);
            frameDurations_.push_back(frame.second);
        }
    }
    return frameCount_ > 0;
}

int64_t FrameIndex::FrameDuration(size_t index, int64_t fallback) const {
    if (frameDurations_[index] > 0) return frameDurations_[index];
    if (index + 1 < framePts_.size()) return framePts_[index + 1] - framePts_[index];
    return fallback;
}

int64_t FrameIndex::IndexOfPts(int64_t pts) const {
    const auto found = std::lower_bound(framePts_.begin(), framePts_.end(), pts);
    if (found == framePts_.end() || *found != pts) return -1;
    return found - framePts_.begin();
}

void FrameIndex::DropFrame(int64_t pts) {
    const int64_t index = IndexOfPts(pts);
    if (index < 0) return;
    framePts_.erase(framePts_.begin() + index);
    frameDurations_.erase(frameDurations_.begin() + index);
}

size_t FrameIndex::SeekPointFor(int64_t pts) const {
    size_t chosen = keyframes_.front();
    for (size_t keyframe : keyframes_) {
        const int64_t keyPts = packets_[keyframe].pts;
        if (keyPts != AV_NOPTS_VALUE && keyPts <= pts) chosen = keyframe;
    }
    return chosen;
}

size_t FrameIndex::NextKeyframeFrom(size_t decodeIndex) const {
    const auto found = std::lower_bound(keyframes_.begin(), keyframes_.end(), decodeIndex);
    return found == keyframes_.end() ? packets_.size() : *found;
}

size_t FrameIndex::SecondKeyframe() const {
    return keyframes_.size() > 1 ? keyframes_[1] : packets_.size();
}

int64_t FrameIndex::Locate(const AVPacket& packet) const {
    if (packet.pos >= 0) {
        const auto found = byPosition_.find(packet.pos);
        return found == byPosition_.end() ? -1 : static_cast<int64_t>(found->second);
    }
    if (packet.pts != AV_NOPTS_VALUE) {
        const auto found = byPts_.find(packet.pts);
        if (found != byPts_.end()) return static_cast<int64_t>(found->second);
    }
    return -1;
}

}  // namespace Decoder
