// The object behind a video handle: a reader, a decoder with its output
// settings, and (in exact mode) the index one scan of the packets gives.
// Frames are reached by decoding forward from a keyframe chosen by the
// frames' presentation times, seeking only when that keyframe lies behind
// the frames already decoded or beyond the next keyframe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framebridge.h"
#include "reader/avp_reader.h"
#include "reader/open_options.h"
#include "video/frame_index.h"

namespace Decoder {

class BaseVideoDecoder;

class VideoSource {
public:
    // Opens a path (block null) or a block; *out stays null on failure.
    static int32_t Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                        const char* options, VideoSource** out);
    // Releases what Open gave (null is harmless).
    static void Close(VideoSource* video);
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    AvpStreamInfo StreamInfo() const;
    int32_t SetOutput(int32_t pixelCode, int32_t width, int32_t height, int32_t scalerFlags);
    int64_t BufferSize() const;
    int32_t NextFrame(uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info);
    int32_t FrameAtIndex(int64_t index, uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info);
    int32_t FrameAtTime(double seconds, uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info);
    int32_t FramesAtIndices(const int64_t* indices, int32_t count, uint8_t* buffer,
                            int64_t frameStride, FbFrameInfo* infos);
    // From any thread: the call another thread is inside ends at the
    // deadline code, and so does every later one.
    void Interrupt() { reader_->Interrupt(); }

private:
    // Releases a decoder handle the factory made, as for a host's handle.
    struct DecoderRelease {
        void operator()(BaseVideoDecoder* decoder) const;
    };

    VideoSource() = default;
    int32_t OpenDecoder(const OpenOptions& options);
    int32_t ScanPackets();
    int32_t LearnFromFirstFrames();

    // Puts the next frame into the decoder; FB_VIDEO_OUT_OF_RANGE at the end.
    int32_t DecodeNext();
    int32_t ReadPacket();
    // Repositions so the next packet sent is the keyframe at this decoding
    // index; the decoder is flushed.
    int32_t SeekToKeyframe(size_t decodeIndex);
    bool TrySeekTo(int64_t timestamp, int flags, size_t decodeIndex);
    int32_t RewindToStart();
    void ResetDecoding();

    int32_t ReachIndex(int64_t index);
    int32_t ReachPts(int64_t pts);
    int32_t ReachCount(int64_t index);
    int32_t ReachApproximate(int64_t pts);
    int32_t SeekApproximate(int64_t pts);

    int32_t CheckDelivery(uint8_t* buffer, int64_t bufferSize, const FbFrameInfo* info) const;
    int32_t Deliver(uint8_t* buffer, FbFrameInfo* info);
    // What every single-frame call does: checks the host's buffer and info,
    // has `reach` put the wanted frame in the decoder, and delivers it.
    template <typename Reach>
    int32_t DeliverReached(uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info, Reach reach);
    // The presentation index of the frame shown at `seconds`.
    int32_t IndexAtTime(double seconds, int64_t* index) const;
    FbFrameInfo CurrentFrameInfo() const;
    int64_t ApproximatePts(int64_t index) const;
    int64_t FramePeriod() const;  // in the time base; 0 unknown
    int64_t ApproximateFrameCount() const;

    BaseVideoDecoder& Codec() const { return *decoder_; }

    // The decoder is declared after the reader, so it is released first: it
    // is the later-made object.
    std::unique_ptr<AvpReader> reader_;
    std::unique_ptr<BaseVideoDecoder, DecoderRelease> decoder_;
    FrameIndex index_;
    SeekMode mode_ = SeekMode::Exact;
    bool live_ = false;
    bool indexed_ = false;  // scanned, and frames have times
    int32_t firstWidth_ = 0, firstHeight_ = 0;
    int64_t firstPts_ = AV_NOPTS_VALUE;

    // Decoding position.
    int64_t nextPacket_ = 0;             // decoding index of the next packet read
    int64_t floorPts_ = AV_NOPTS_VALUE;  // nothing below comes out of this run
    int64_t lastPts_ = AV_NOPTS_VALUE;   // the frame last out; none since the seek
    int64_t framesOut_ = 0;              // frames out since the start (untimed streams)
    int64_t decodedCount_ = -1;          // frames a full decode gives; -1 not known yet
    int64_t nextIndex_ = 0;              // what NextFrame delivers in exact mode
    bool stampOrdinals_ = false;         // packets go out with their decoding index as pts
    bool lastDamaged_ = false;           // the frame last out follows a refused packet
    bool pendingSend_ = false;           // the reader's packet still goes to the decoder
    bool draining_ = false;
    bool ended_ = false;
    bool hasFrame_ = false;  // the decoder holds a frame
    bool holding_ = false;   // ... not delivered yet, for the next NextFrame
};

}  // namespace Decoder
