// What one pass of demuxing tells about a stream: every packet in decoding
// order, the frames in presentation order, and where decoding may start.
// It keeps what reaching a frame needs and no more (about 24 bytes a
// picture, 32 more for a keyframe), and can be bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace framebridge {

struct ScannedPacket {
    int64_t pts;  // AV_NOPTS_VALUE unknown, as every time here
    int64_t dts;
    int64_t duration;  // 0 unknown
    int64_t pos;       // -1 unknown
    int flags;
};

class FrameIndex {
public:
    // Bounds the bytes the index keeps (0: no bound); set before Add.
    void SetByteLimit(int64_t maxBytes) { byteLimit_ = maxBytes; }
    // Records a packet read in decoding order. False, with nothing recorded,
    // when the index would pass its byte limit.
    bool Add(const AVPacket& packet);
    // Derives the frames once every packet is in: packets flagged discard
    // are not frames. False when the stream holds no frame.
    bool Finish();
    // False when Finish found that its lookup tables would pass the limit.
    bool WithinLimit() const { return !overLimit_; }
    // The bytes the index holds (its tables' allocations).
    int64_t Bytes() const;

    // True when every frame's packet carries a pts: frames can be told
    // apart by time. Raw streams have none.
    bool Timed() const { return timed_; }
    size_t FrameCount() const { return timed_ ? frames_.size() : frameCount_; }
    int64_t FramePts(size_t index) const { return frames_[index].pts; }
    // The frame's duration: the last frame's packet's, else the gap to the
    // next frame, else `fallback`.
    int64_t FrameDuration(size_t index, int64_t fallback) const;
    // The presentation indices of the frames whose packets are keyframes, in
    // ascending order: their count, the first `capacity` of them written
    // to `out` (which may be null for capacity 0).
    size_t KeyframeFrameIndices(int64_t* out, size_t capacity) const;
    // Calls visit(index) with each such presentation index, in the
    // keyframes' decoding order.
    template <typename Visit>
    void ForEachKeyframeFrame(Visit visit) const {
        for (const Keyframe& keyframe : keyframes_) {
            const std::optional<size_t> index = IndexOfPts(keyframe.pts);
            // A keyframe whose packet is discarded, or whose time another
            // packet's frame took, is not a frame of its own.
            if (index && frames_[*index].decodeIndex == static_cast<int64_t>(keyframe.decodeIndex))
                visit(static_cast<int64_t>(*index));
        }
    }
    // Presentation index of the frame with this pts, if there is one.
    std::optional<size_t> IndexOfPts(int64_t pts) const;
    // Removes frames that decoding showed never come out.
    void DropFrame(int64_t pts);
    // The same for a stream without times, whose frames are only counted;
    // false when none is left.
    bool ForgetUntimedFrames(size_t count);

    // Packets the decoder refused (damaged data) or whose picture it flagged
    // as decoded with errors, by decoding index. Such a picture, and one
    // decoded after it and before the next keyframe, may miss some of its
    // data or references: its pixels depend on what was decoded before, so
    // it is told apart as damaged.
    void MarkRefused(size_t decodeIndex);
    // The same for the packet of a frame that decoded with errors.
    void MarkRefusedFrame(int64_t framePts);
    bool FollowsRefusal(int64_t framePts) const;

    // The packet at this decoding index; its times are kept for keyframes
    // only (AV_NOPTS_VALUE and duration 0 for the others).
    ScannedPacket Packet(size_t decodeIndex) const;
    size_t PacketCount() const { return packets_.size(); }
    // Decoding index of the last keyframe whose pts is at or below `pts`
    // (the first keyframe when none is): every frame presented at or after
    // it that is decoded after it can be reached from there, leading
    // pictures of a later open-GOP keyframe included.
    size_t SeekPointFor(int64_t pts) const;
    // Decoding index of the first keyframe at or after `decodeIndex`, or
    // PacketCount() when none is left.
    size_t NextKeyframeFrom(size_t decodeIndex) const;
    // Decoding index of the keyframe after the first one; PacketCount()
    // when there is only one.
    size_t SecondKeyframe() const;
    // The decoding index of a packet read after a seek, found by position,
    // else presentation time; nothing when not found.
    std::optional<size_t> Locate(const AVPacket& packet) const;

    // Containers hold the library's own types only: standard-library
    // templates over plain integers would be exported from the shared
    // library.
    struct Frame {
        int64_t pts;
        int64_t decodeIndex;
        bool operator<(const Frame& other) const { return pts < other.pts; }
    };
    struct Key {
        int64_t value;  // a position or a pts
        size_t decodeIndex;
        bool operator<(const Key& other) const { return value < other.value; }
    };

private:
    struct Entry {  // one packet
        int64_t pos;
    };
    struct Keyframe {
        size_t decodeIndex;
        int64_t pts;
        int64_t dts;
        int64_t duration;
    };
    struct Refusal {
        size_t decodeIndex;
    };

    static std::optional<size_t> Find(const std::vector<Key>& keys, int64_t value);
    std::optional<size_t> FindPosition(int64_t pos) const;
    const Keyframe* KeyframeAt(size_t decodeIndex) const;
    // What the tables would hold with one more packet (and frame, keyframe).
    int64_t BytesAfterAdding(bool frame, bool keyframe, bool byTime) const;

    // Vectors, not blocks: a long scan's many small blocks would scatter
    // the heap that every later packet and frame is allocated from.
    std::vector<Entry> packets_;
    std::vector<Keyframe> keyframes_;
    std::vector<Frame> frames_;  // sorted by pts
    // Lookup tables only for what the packets' own order does not give:
    // positions that do not rise in decoding order, packets without one.
    std::vector<Key> byPosition_;
    std::vector<Key> byPts_;
    std::vector<Refusal> refused_;  // sorted
    // The workers of a parallel batch mark and read refusals at once.
    mutable std::mutex refusalLock_;
    int64_t byteLimit_ = 0;
    int64_t lastFramePts_ = AV_NOPTS_VALUE;
    int64_t lastDuration_ = 0;  // of the frame presented last
    size_t frameCount_ = 0;
    bool positionsRise_ = true;
    bool overLimit_ = false;
    bool keyframeTimesRise_ = true;
    bool timed_ = false;
};

}  // namespace framebridge
