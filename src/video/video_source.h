// The object behind a video handle: a reader, a decoder with its output
// settings, and (in exact mode) the index one scan of the packets gives.
// Frames are reached by decoding forward from a keyframe chosen by the
// frames' presentation times, seeking whenever that costs less than going
// on from where decoding stands; pictures that nothing up to the target
// refers to are left undecoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decoder/nal_units.h"
#include "framebridge.h"
#include "reader/avp_reader.h"
#include "reader/live_stats.h"
#include "reader/open_options.h"
#include "video/frame_index.h"
#include "video/newest_frame_pump.h"
#include "video/reconnecting_source.h"

namespace framebridge {

class BaseVideoDecoder;
class ParallelBatch;

// The video family's code for a reader's: the conditions both families share
// keep their number, the end of the packets is the end of the video.
int32_t VideoResultOfReader(int32_t readerResult);

class VideoSource {
public:
    // Opens a path (block null) or a block; *out stays null on failure.
    static int32_t Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                        const char* options, VideoSource** out);
    // The same over the host's callbacks (accepted by CallbackSource), which
    // are called no more once the handle is released (their close then).
    static int32_t OpenCallbacks(const FbIoCallbacks& io, const char* options, VideoSource** out);
    // Releases what Open gave (null is harmless). In a child of a fork the
    // reader and decoder the parent made are left as they are (see
    // AbandonInherited).
    static void Close(VideoSource* video);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    AvpStreamInfo StreamInfo() const;
    int32_t SetOutput(int32_t pixelCode, int32_t width, int32_t height, int32_t scalerFlags);
    int64_t BufferSize() const;
    // FB_ROTATE_AUTO or 0, 90, 180, 270; a size left to the decoded one
    // follows the turn.
    int32_t SetRotation(int32_t degrees);
    // A rectangle of the first frame's picture (all 0 for the whole); a size
    // left to the decoded one becomes the rectangle's.
    int32_t SetCrop(int32_t x, int32_t y, int32_t width, int32_t height);
    // FFmpeg's AVColorSpace and AVColorRange numbers over the stream's tags
    // and a YUV output's range, each -1 for none.
    int32_t SetColorOverride(int32_t space, int32_t range, int32_t outputRange);
    int32_t NextFrame(uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info);
    int32_t FrameAtIndex(int64_t index, uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info);
    int32_t FrameAtTime(double seconds, uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info);
    int32_t FramesAtIndices(const int64_t* indices, int32_t count, uint8_t* buffer,
                            int64_t frameStride, FbFrameInfo* infos);
    // Exact mode's lists, from the index (frame_listing.cpp): the
    // presentation indices of the keyframes, and every frame's pts. *count
    // gets the whole count; the list is written only when it fits.
    int32_t KeyframeIndices(int64_t* indices, int64_t capacity, int64_t* count) const;
    int32_t FrameTimes(int64_t* pts, int64_t capacity, int64_t* count) const;
    // Before a release that must not call the host's close (no handle came
    // of the open).
    void KeepCallbacksWithHost() {
        if (reader_) reader_->KeepCallbacksWithHost();
    }
    // From any thread: the call another thread is inside ends at the
    // deadline code, and so does every later one.
    void Interrupt();
    // From any thread (live_delivery.cpp).
    AvpLiveStats LiveStatsNow() const;

    // What reaching frames has cost since the open (the open's own decoding
    // included), for tests and benchmarks.
    struct WorkCounts {
        int64_t framesDecoded = 0;  // frames the decoder handed out
        int64_t packetsSent = 0;
        int64_t seeks = 0;
    };
    const WorkCounts& Work() const { return work_; }
    // The kind of threads the decoder runs (FFmpeg's active_thread_type; 0
    // for one thread).
    int DecoderThreadType() const;

private:
    // A parallel batch makes worker sources of this one, sharing its index.
    friend class ParallelBatch;

    // Releases a decoder handle the factory made, as for a host's handle.
    struct DecoderRelease {
        void operator()(BaseVideoDecoder* decoder) const;
    };

    using DecoderPtr = std::unique_ptr<BaseVideoDecoder, DecoderRelease>;
    // Where NextFrame stood when a forked child reopened the source.
    struct Resume {
        bool atEnd;
        bool holding;  // the frame at lastPts (or count framesOut - 1) is the next
        int64_t lastPts;
        int64_t framesOut;
    };

    VideoSource() = default;
    explicit VideoSource(FrameIndex& shared);
    static int32_t OpenMade(std::unique_ptr<VideoSource> video, const char* options,
                            VideoSource** out);
    // A reader of the source the handle was opened on.
    int32_t OpenReader(const ReaderSettings& settings, AvpReader** reader) const;
    static int32_t MakeDecoder(const AvpReader& reader, const OpenOptions& options,
                               DecoderPtr* decoder);
    int32_t OpenDecoder(const OpenOptions& options);
    // In a process other than the one that opened the handle (a child of a
    // fork), opens the source again before the first use: the inherited
    // reader shares its file offset or connection with the parent.
    int32_t EnsureOwnProcess();
    int32_t Reopen();
    void AbandonInherited();
    int32_t ResumeNextFrame(const Resume& at);
    void EndHere();
    int32_t ScanPackets();
    int32_t LearnFromFirstFrames();

    // Puts the next frame into the decoder; FB_VIDEO_OUT_OF_RANGE at the end.
    int32_t DecodeNext();
    int32_t ReadPacket();
    // Repositions so the next packet sent is the keyframe at this decoding
    // index; the decoder is flushed.
    int32_t SeekToKeyframe(size_t decodeIndex);
    // The source ended before every packet the exact scan found was read.
    bool EndsBeforeTheIndex() const;
    int32_t RewindToStart();
    void ResetDecoding();

    // True when decoding on from here reaches the frame at `pts`, whose
    // seek point is `keyframe`, at less cost than a seek.
    bool ForwardIsCheaper(int64_t pts, size_t keyframe) const;
    // The level the packet the reader holds is sent at.
    AVDiscard DiscardFor(const AVPacket& packet) const;
    void LearnStreamLayout();

    int32_t ReachIndex(int64_t index);
    int32_t ReachPts(int64_t pts);
    int32_t ReachCount(int64_t index);
    int32_t ReachApproximate(int64_t pts);
    int32_t SeekApproximate(int64_t pts);

    int32_t CheckDelivery(uint8_t* buffer, int64_t bufferSize, const FbFrameInfo* info) const;
    int32_t Deliver(uint8_t* buffer, FbFrameInfo* info);
    // FB_VIDEO_DEADLINE for a failure to reach a frame once the deadline
    // fired; `result` otherwise.
    int32_t AfterInterrupt(int32_t result) const;
    // What every single-frame call does: checks the host's buffer and info,
    // has `reach` put the wanted frame in the decoder, and delivers it.
    template <typename Reach>
    int32_t DeliverReached(uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info, Reach reach);
    // The presentation index of the frame shown at `seconds`.
    int32_t IndexAtTime(double seconds, int64_t* index) const;
    // keyframes_only (frame_listing.cpp): from here on only keyframes are
    // read and decoded, and an index names the last keyframe at or before it.
    int32_t KeepToKeyframes();
    int64_t KeyframeAtOrBefore(int64_t index) const;
    // FrameCount() when no keyframe is left.
    int64_t KeyframeAtOrAfter(int64_t index) const;
    // A live source's next keyframe: the pictures the open's first decoding
    // left in the decoder are passed over.
    int32_t NextLiveKeyframe();
    // Whether the exact index can answer the lists; FB_VIDEO_OK when it can.
    int32_t ListsAvailable() const;
    template <typename Fill>
    int32_t AnswerList(int64_t* out, int64_t capacity, int64_t* count, Fill fill) const;
    FbFrameInfo CurrentFrameInfo() const;
    int64_t ApproximatePts(int64_t index) const;
    int64_t FramePeriod() const;  // in the time base; 0 unknown
    int64_t ApproximateFrameCount() const;

    BaseVideoDecoder& Decoder() const { return *decoder_; }

    // ---- Live sources: reconnecting, newest-frame mode, statistics
    // (live_delivery.cpp) ----
    int32_t StartLive(const OpenOptions& options);
    void StopLive();
    // ReadPacket for a reconnecting source: a source that ends, fails or
    // stalls is opened again until a packet comes, the call's budget is
    // spent (FB_VIDEO_DEADLINE; the next call goes on) or no retry can help.
    int32_t ReadReconnecting();
    int32_t Reconnect(int32_t budgetMs);
    // DecodeNext for a live source, with the statistics and monotonic times.
    int32_t DecodeLive();
    void NoteLivePicture();
    int32_t NextNewestFrame(uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info);
    int32_t CaptureNewest(HeldPicture& into);
    void DescribeLive(FbFrameInfo* described) const;
    AvpStreamInfo LiveStreamInfo() const;
    void RecordLiveInfo();
    void InterruptLive();
    void AbandonLive();

    // What the open was given, for a reopen in a forked child. A block stays
    // the host's, at the same address in the child.
    std::string path_;
    const uint8_t* block_ = nullptr;
    int64_t blockSize_ = 0;
    bool fromMemory_ = false;
    // In a forked child the callbacks are the child's copy of the host's.
    FbIoCallbacks io_{};
    bool fromCallbacks_ = false;
    std::string optionText_;
    unsigned generation_ = 0;  // Platform::ProcessGeneration of the open or reopen
    std::optional<Resume> resume_;
    // Interrupt may come from another thread while a child swaps reader_.
    std::mutex readerLock_;
    std::atomic<bool> interrupted_{false};
    // Before the reader: every reader of the handle counts into it.
    std::unique_ptr<LiveStats> stats_{new LiveStats()};

    // The decoder is declared after the reader, so it is released first: it
    // is the later-made object.
    std::unique_ptr<AvpReader> reader_;
    DecoderPtr decoder_;
    // A source's own index, or (for a worker of a parallel batch, which its
    // owner outlives) none: index_ is then the owner's, shared by the
    // workers, which read it and mark refusals in it (FrameIndex locks those).
    std::unique_ptr<FrameIndex> ownIndex_{new FrameIndex()};
    FrameIndex& index_ = *ownIndex_;
    // Batches over several groups of pictures: their workers, made at the
    // first such batch; 1 decodes every batch on this source's own decoder.
    int32_t batchThreads_ = 1;
    std::unique_ptr<ParallelBatch> batch_;  // set and read under readerLock_
    SeekMode mode_ = SeekMode::Exact;
    bool live_ = false;
    bool indexed_ = false;  // scanned, and frames have times
    bool keyframesOnly_ = false;
    struct KeyframeFrame {
        int64_t index;
        bool operator<(const KeyframeFrame& other) const { return index < other.index; }
    };
    std::vector<KeyframeFrame> keyframeFrames_;  // ascending
    int32_t firstWidth_ = 0, firstHeight_ = 0;
    // Whether the output size is the first frame's (upright) size rather
    // than one the host stated.
    bool decodedSize_ = true;
    int32_t UprightFirstWidth() const;
    int32_t UprightFirstHeight() const;
    // A size left to the decoded one follows the crop and the turn.
    void FollowDecodedSize();
    int64_t firstPts_ = AV_NOPTS_VALUE;

    // Live sources.
    bool reconnect_ = false;
    bool disconnected_ = false;           // the old session is closed, no new one yet
    bool drainingSession_ = false;        // the lost session's last pictures come out first
    bool sessionLost_ = false;            // ... and then it is opened again
    int32_t reconnectEnd_ = FB_VIDEO_OK;  // the refusal no retry mends, answered from then on
    int32_t timeoutMs_ = 0;
    std::optional<ReconnectBackoff> backoff_;
    InterruptibleWait reconnectWait_;
    std::optional<MonotonicTimes> liveTimes_;
    bool reconnectedPending_ = false;  // the next picture is a new session's first
    bool liveReconnected_ = false;     // ... and it is the one last out
    int64_t livePts_ = AV_NOPTS_VALUE;
    AVCodecID liveCodec_ = AV_CODEC_ID_NONE;
    mutable std::mutex liveInfoLock_;
    AvpStreamInfo liveInfo_{};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> abandonOpens_{false};  // an interrupt or close cuts a reopen short
    bool newestFrame_ = false;
    std::unique_ptr<NewestFramePump> pump_;  // newest-frame mode's reader thread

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

    // The cost of reaching frames.
    WorkCounts work_;
    size_t runKeyframe_ = 0;       // decoding index of the keyframe this run started from
    size_t lastKeyframeSent_ = 0;  // ... of the last keyframe sent to the decoder since
    // Non-reference pictures presented before this time may be left
    // undecoded (AV_NOPTS_VALUE: none may).
    int64_t discardPts_ = AV_NOPTS_VALUE;
    NalFraming framing_;
    ParameterSets parameterSets_;
};

}  // namespace framebridge
