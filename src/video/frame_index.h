// What one pass of demuxing tells about a stream: every packet in decoding
// order, the frames in presentation order, and where decoding may start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace Decoder {

struct ScannedPacket {
    int64_t pts;  // AV_NOPTS_VALUE unknown, as every time here
    int64_t dts;
    int64_t duration;  // 0 unknown
    int64_t pos;       // -1 unknown
    int flags;
};

class FrameIndex {
public:
    // Records a packet read in decoding order.
    void Add(const AVPacket& packet);
    // Derives the frames once every packet is in: packets flagged discard
    // are not frames. False when the stream holds no frame.
    bool Finish();

    // True when every frame's packet carries a pts: frames can be told
    // apart by time. Raw streams have none.
    bool Timed() const { return timed_; }
    size_t FrameCount() const { return timed_ ? frames_.size() : frameCount_; }
    int64_t FramePts(size_t index) const { return frames_[index].pts; }
    // The frame's duration: its packet's, else the gap to the next frame,
    // else `fallback`.
    int64_t FrameDuration(size_t index, int64_t fallback) const;
    // Presentation index of the frame with this pts, if there is one.
    std::optional<size_t> IndexOfPts(int64_t pts) const;
    // Removes frames that decoding showed never come out.
    void DropFrame(int64_t pts);

    const ScannedPacket& Packet(size_t decodeIndex) const { return packets_[decodeIndex]; }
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
        int64_t duration;
        bool operator<(const Frame& other) const { return pts < other.pts; }
    };
    struct Key {
        int64_t value;  // a position or a pts
        size_t decodeIndex;
        bool operator<(const Key& other) const { return value < other.value; }
    };
    struct Keyframe {
        size_t decodeIndex;
    };

private:
    static std::optional<size_t> Find(const std::vector<Key>& keys, int64_t value);

    std::vector<ScannedPacket> packets_;
    std::vector<Keyframe> keyframes_;
    std::vector<Frame> frames_;  // sorted by pts
    std::vector<Key> byPosition_;
    std::vector<Key> byPts_;
    size_t frameCount_ = 0;
    bool timed_ = false;
};

}  // namespace Decoder
