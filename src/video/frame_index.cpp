/*
 * Builds searchable tables of a stream's packets and answers seek and lookup questions from them.
 * Add appends packets in decoding order and notes whether positions and keyframe times rise;
 * Finish then sorts the frames by pts and builds the position table if the positions did not rise.
 * The frame and packet lookups are binary searches that need these sorted tables, so they belong
 * after Finish. Refusals may be marked from several threads, and their list alone is guarded by
 * the mutex.
 */
#include "video/frame_index.h"

#include <algorithm>
#include <iterator>

namespace framebridge {

namespace {

// Capacity, not size: the allocation is what takes memory, growth slack included.
template <typename T>
int64_t HeldBytes(const std::vector<T>& table) {
    return static_cast<int64_t>(table.capacity() * sizeof(T));
}

}  // namespace

// Counts entries, not capacities. On a 64-bit build a keyframe that is a frame and has a position
// adds 8 + 16 + 32 = 56 bytes.
int64_t FrameIndex::BytesAfterAdding(bool frame, bool keyframe, bool byTime) const {
    const auto entries = [](size_t count, size_t size) {
        return static_cast<int64_t>(count * size);
    };
    return entries(packets_.size() + 1, sizeof(Entry)) +
           entries(frames_.size() + (frame ? 1 : 0), sizeof(Frame)) +
           entries(keyframes_.size() + (keyframe ? 1 : 0), sizeof(Keyframe)) +
           entries(byPts_.size() + (byTime ? 1 : 0), sizeof(Key));
}

bool FrameIndex::Add(const AVPacket& packet) {
    const bool keyframe = packet.flags & AV_PKT_FLAG_KEY;
    const bool frame = !(packet.flags & AV_PKT_FLAG_DISCARD);
    const bool byTime = packet.pos < 0 && packet.pts != AV_NOPTS_VALUE;
    // Checked before the first push_back, so a refused packet leaves the tables and flags
    // unchanged.
    if (byteLimit_ > 0 && BytesAfterAdding(frame, keyframe, byTime) > byteLimit_) return false;
    const size_t decodeIndex = packets_.size();
    packets_.push_back(Entry{packet.pos});
    if (keyframe) {
        // Equal times still count as rising, but one untimed keyframe or a step back, as in 0,
        // 300, 200, makes SeekPointFor scan instead of halving.
        if (!keyframes_.empty()) {
            const int64_t previous = keyframes_.back().pts;
            if (packet.pts == AV_NOPTS_VALUE || previous == AV_NOPTS_VALUE || packet.pts < previous)
                keyframeTimesRise_ = false;
        } else if (packet.pts == AV_NOPTS_VALUE) {
            keyframeTimesRise_ = false;
        }
        keyframes_.push_back(Keyframe{decodeIndex, packet.pts, packet.dts, packet.duration});
    }
    // Positions must rise strictly for FindPosition to search packets_ directly. An unknown or
    // repeated one, as in 100, 500, 500, calls for the separate table.
    if (packet.pos < 0 || (decodeIndex > 0 && packet.pos <= packets_[decodeIndex - 1].pos))
        positionsRise_ = false;
    // Found by time after a seek only when the demuxer gives no position.
    if (byTime) byPts_.push_back(Key{packet.pts, decodeIndex});
    if (frame) {
        // Frames arrive in decoding order, so the last added need not be the last presented: with
        // pts 0, 120, 40, 80 the duration kept is that of 120.
        if (frames_.empty() || packet.pts >= lastFramePts_) {
            lastFramePts_ = packet.pts;
            lastDuration_ = packet.duration;
        }
        frames_.push_back(Frame{packet.pts, static_cast<int64_t>(decodeIndex)});
    }
    return true;
}

bool FrameIndex::Finish() {
    timed_ = !keyframes_.empty();
    // Counted before the table may be cleared below: a stream without usable times still reports
    // its frames by number.
    frameCount_ = frames_.size();
    for (const Frame& frame : frames_)
        if (frame.pts == AV_NOPTS_VALUE) timed_ = false;
    // In place (no copy of the table): equal times keep their decoding
    // order, as a stable sort would.
    std::sort(frames_.begin(), frames_.end(), [](const Frame& a, const Frame& b) {
        return a.pts != b.pts ? a.pts < b.pts : a.decodeIndex < b.decodeIndex;
    });
    // Two frames presented at once cannot be told apart by time.
    for (size_t i = 1; timed_ && i < frames_.size(); ++i)
        if (frames_[i].pts == frames_[i - 1].pts) timed_ = false;
    if (!timed_) {
        frames_.clear();
        lastDuration_ = 0;
    }
    // The table's cost is estimated at one Key for each packet before anything is built. Past the
    // limit byPosition_ stays empty, so lookups by position find nothing, and WithinLimit tells
    // the caller.
    const int64_t positionTable = static_cast<int64_t>(packets_.size() * sizeof(Key));
    if (!positionsRise_ && byteLimit_ > 0 && Bytes() + positionTable > byteLimit_) {
        overLimit_ = true;
    } else if (!positionsRise_) {
        for (size_t i = 0; i < packets_.size(); ++i)
            if (packets_[i].pos >= 0) byPosition_.push_back(Key{packets_[i].pos, i});
        // The first of equal keys wins, as the first packet read there.
        std::stable_sort(byPosition_.begin(), byPosition_.end());
    }
    std::stable_sort(byPts_.begin(), byPts_.end());
    packets_.shrink_to_fit();
    keyframes_.shrink_to_fit();
    frames_.shrink_to_fit();
    return frameCount_ > 0;
}

int64_t FrameIndex::Bytes() const {
    // MarkRefused may reallocate refused_ meanwhile. The mutex is not recursive, so a caller must
    // not hold it.
    std::lock_guard<std::mutex> guard(refusalLock_);
    return HeldBytes(packets_) + HeldBytes(keyframes_) + HeldBytes(frames_) +
           HeldBytes(byPosition_) + HeldBytes(byPts_) + HeldBytes(refused_);
}

// With frames at 0, 40 and 80, index 1 gives 80 - 40 = 40 and index 2 the last packet's duration.
// An untimed stream has no table, so it gets the fallback.
int64_t FrameIndex::FrameDuration(size_t index, int64_t fallback) const {
    if (index + 1 < frames_.size()) return frames_[index + 1].pts - frames_[index].pts;
    if (index + 1 == frames_.size() && lastDuration_ > 0) return lastDuration_;
    return fallback;
}

std::optional<size_t> FrameIndex::IndexOfPts(int64_t pts) const {
    const auto found = std::lower_bound(frames_.begin(), frames_.end(), Frame{pts, 0});
    if (found == frames_.end() || found->pts != pts) return std::nullopt;
    return static_cast<size_t>(found - frames_.begin());
}

size_t FrameIndex::KeyframeFrameIndices(int64_t* out, size_t capacity) const {
    size_t count = 0;
    ForEachKeyframeFrame([&](int64_t index) {
        if (count < capacity) out[count] = index;
        // Counting goes on past the capacity, so a call with capacity 0 tells how much room is
        // needed.
        ++count;
    });
    // Keyframes come in decoding order; a stream may present them otherwise.
    if (out) std::sort(out, out + std::min(count, capacity));
    return count;
}

// Later frames move down one index, and the frame before now lasts longer: without 40, the frame
// at 0 in 0, 40, 80 lasts 80.
void FrameIndex::DropFrame(int64_t pts) {
    if (const std::optional<size_t> index = IndexOfPts(pts))
        frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(*index));
}

bool FrameIndex::ForgetUntimedFrames(size_t count) {
    // The min keeps the unsigned count from wrapping: 3 frames less 5 leave 0.
    frameCount_ -= std::min(count, frameCount_);
    return frameCount_ > 0;
}

// Inserts in place, without duplicates, because FollowsRefusal searches this list by halving while
// packets may be refused in any order.
void FrameIndex::MarkRefused(size_t decodeIndex) {
    std::lock_guard<std::mutex> guard(refusalLock_);
    const auto at = std::lower_bound(
        refused_.begin(), refused_.end(), decodeIndex,
        [](const Refusal& refusal, size_t index) { return refusal.decodeIndex < index; });
    if (at == refused_.end() || at->decodeIndex != decodeIndex)
        refused_.insert(at, Refusal{decodeIndex});
}

void FrameIndex::MarkRefusedFrame(int64_t framePts) {
    if (const std::optional<size_t> index = IndexOfPts(framePts))
        MarkRefused(static_cast<size_t>(frames_[*index].decodeIndex));
}

bool FrameIndex::FollowsRefusal(int64_t framePts) const {
    std::lock_guard<std::mutex> guard(refusalLock_);
    if (refused_.empty()) return false;
    const std::optional<size_t> index = IndexOfPts(framePts);
    if (!index) return false;
    const size_t decodeIndex = static_cast<size_t>(frames_[*index].decodeIndex);
    // The last refusal at or before the frame's packet, and no keyframe
    // after it up to that packet.
    const auto after = std::upper_bound(
        refused_.begin(), refused_.end(), decodeIndex,
        [](size_t index, const Refusal& refusal) { return index < refusal.decodeIndex; });
    if (after == refused_.begin()) return false;
    const size_t refusal = std::prev(after)->decodeIndex;
    // The refused packet's own picture is damaged even when it is a keyframe.
    if (refusal == decodeIndex) return true;
    // With a refusal at 10 and the next keyframe at 25, the frame of packet 12 is damaged (25 >
    // 12), that of packet 30 is not.
    return NextKeyframeFrom(refusal + 1) > decodeIndex;
}

const FrameIndex::Keyframe* FrameIndex::KeyframeAt(size_t decodeIndex) const {
    const auto found = std::lower_bound(
        keyframes_.begin(), keyframes_.end(), decodeIndex,
        [](const Keyframe& keyframe, size_t index) { return keyframe.decodeIndex < index; });
    return found != keyframes_.end() && found->decodeIndex == decodeIndex ? &*found : nullptr;
}

// The index is not checked: it must be below PacketCount(). Flags are 0 for any packet but a
// keyframe, even one that was flagged discard.
ScannedPacket FrameIndex::Packet(size_t decodeIndex) const {
    const Entry& entry = packets_[decodeIndex];
    const Keyframe* keyframe = KeyframeAt(decodeIndex);
    if (!keyframe) return ScannedPacket{AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0, entry.pos, 0};
    return ScannedPacket{keyframe->pts, keyframe->dts, keyframe->duration, entry.pos,
                         AV_PKT_FLAG_KEY};
}

// Needs at least one keyframe, which Timed() guarantees. With keyframes at 0, 300 and 600, a pts
// of 450 stops at 600 and steps back to 300.
size_t FrameIndex::SeekPointFor(int64_t pts) const {
    if (keyframeTimesRise_) {
        // The keyframes' times rise in decoding order: the last one at or
        // below `pts` is found by halving.
        const auto after =
            std::upper_bound(keyframes_.begin(), keyframes_.end(), pts,
                             [](int64_t wanted, const Keyframe& key) { return wanted < key.pts; });
        return after == keyframes_.begin() ? keyframes_.front().decodeIndex
                                           : std::prev(after)->decodeIndex;
    }
    // Without rising times the last match in decoding order wins: for keyframes at 0, 300, 200 and
    // a pts of 250, the one at 200.
    size_t chosen = keyframes_.front().decodeIndex;
    for (const Keyframe& keyframe : keyframes_) {
        if (keyframe.pts != AV_NOPTS_VALUE && keyframe.pts <= pts) chosen = keyframe.decodeIndex;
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
    const auto found = std::lower_bound(keys.begin(), keys.end(), Key{value, 0});
    if (found == keys.end() || found->value != value) return std::nullopt;
    return found->decodeIndex;
}

std::optional<size_t> FrameIndex::FindPosition(int64_t pos) const {
    // When positions rise, packets_ is itself the sorted table and the offset found is the
    // decoding index.
    if (!positionsRise_) return Find(byPosition_, pos);
    const auto found =
        std::lower_bound(packets_.begin(), packets_.end(), pos,
                         [](const Entry& entry, int64_t wanted) { return entry.pos < wanted; });
    if (found == packets_.end() || found->pos != pos) return std::nullopt;
    return static_cast<size_t>(found - packets_.begin());
}

std::optional<size_t> FrameIndex::Locate(const AVPacket& packet) const {
    // A packet with a position is not retried by time, since byPts_ holds only packets that came
    // without one.
    if (packet.pos >= 0) return FindPosition(packet.pos);
    if (packet.pts != AV_NOPTS_VALUE) return Find(byPts_, packet.pts);
    return std::nullopt;
}

}  // namespace framebridge
