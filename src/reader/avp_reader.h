// The record behind a reader handle: one demuxer, its chosen video stream and
// the packet last read. The handle the host holds is the record's address.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_ptr.h"
#include "framebridge.h"
#include "reader/callback_source.h"
#include "reader/interrupt_deadline.h"
#include "reader/live_stats.h"
#include "reader/memory_source.h"
#include "reader/stream_source.h"
#include "reader/unit_assembler.h"

namespace framebridge {

// What a host may set for one open besides the source; the defaults are
// what avpOpen gives. Strings are read during the open only.
struct ReaderSettings {
    int32_t timeoutMs = InterruptDeadline::kDefaultTimeoutMs;
    // 0 = no limit. Pictures (width x height) above maxPixels: the probing
    // decoders refuse them and a video stream declaring one is not opened.
    int64_t maxPixels = 0;
    // 0 = no limit. Set-up bytes or one of the first packets above it fail
    // the open of a local source before probing; a packet above it fails its
    // read.
    int32_t maxPacketBytes = 0;
    // FFmpeg's protocol_whitelist / format_whitelist; null chooses by the
    // source: a local path or a memory block gets what FFmpeg allows a local
    // file and every format except those that open other files (playlists,
    // concatenations); a network URL keeps FFmpeg's defaults.
    const char* protocolWhitelist = nullptr;
    const char* formatWhitelist = nullptr;
    // Drop video packets before the first keyframe.
    bool startAtKeyframe = false;
    // Which video stream, counted among the video streams from 0.
    int32_t videoStream = 0;
    // An RTP source's packets go out as the depacketiser gives them, joined
    // into whole NAL units, instead of waiting in the demuxer's parser for
    // the next picture to begin.
    bool lowLatency = false;
    // Set from another thread, ends the open (and every later wait) as
    // Interrupt does: the handle being opened is not the caller's yet. Must
    // outlive the reader.
    const std::atomic<bool>* abandon = nullptr;
    // Further options for FFmpeg's open (copied; borrowed for the open only).
    // A key FFmpeg does not consume fails the open.
    const AVDictionary* ffmpegOptions = nullptr;
};

// Enough of a packet to find it again after a seek.
struct PacketId {
    int64_t pts;
    int64_t dts;
    int64_t pos;
    int size;
};

inline PacketId IdOf(const AVPacket& packet) {
    return PacketId{packet.pts, packet.dts, packet.pos, packet.size};
}

// Where a seek that fails part-way brings the reader back to.
struct ResumePoint {
    PacketId packet;
    bool pending;  // it was not handed out yet: the next read gives it
};

// The demuxers that receive RTP (a session of RTSP, an SDP file, a bare RTP
// URL): live, whatever the bytes that described the session allow.
bool DepacketisesRtp(const AVInputFormat* format);

// The index of the first video stream, the one a reader chooses.
std::optional<int> FirstVideoStream(const AVFormatContext* context);
// The index of the video stream numbered `videoIndex` among the video
// streams, and how many there are.
std::optional<int> VideoStreamAt(const AVFormatContext* context, int videoIndex);
int CountVideoStreams(const AVFormatContext* context);

// Places a packet read after a seek among the packets a scan found: its
// decoding index, nothing when it cannot be told.
class PacketLocator {
public:
    virtual std::optional<size_t> Locate(const AVPacket& packet) const = 0;

protected:
    ~PacketLocator() = default;
};

// A keyframe a scan found, for AvpReader::SeekToKeyframe: its times
// (AV_NOPTS_VALUE unknown; duration 0 unknown), its byte position (-1
// unknown), its decoding index, and how to tell the packets apart.
struct KeyframeTarget {
    int64_t pts;
    int64_t dts;
    int64_t duration;
    int64_t pos;
    size_t decodeIndex;
    const PacketLocator& locator;
};

// Made only by Open and released only by Close (or a std::unique_ptr that
// took over what Open gave); the record owns everything it refers to.
class AvpReader {
public:
    // Opens a path or URL (block null) or the host's block (path ignored) and
    // chooses the first video stream. *reader stays null on failure, and
    // nothing is left allocated. Failures are told apart (deadline, not
    // found, unreachable, unauthorized, not media, no usable video, unknown
    // option, not a file, a session without video); avpOpen, avpOpenWithTimeout and avpOpenMemory fold them into
    // FB_READER_CANNOT_OPEN.
    static int32_t Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                        const ReaderSettings& settings, AvpReader** reader);
    // The same over the host's callbacks (checked by the caller with
    // CallbackSource::Acceptable); their close is called when the reader is
    // released, and not at all when the open fails. A read callback's error
    // during the open answers FB_READER_READ_ERROR.
    static int32_t OpenCallbacks(const FbIoCallbacks& io, const ReaderSettings& settings,
                                 AvpReader** reader);
    // A reader opened on callbacks, released without a handle having come
    // of it, leaves the host's data to the host: its close is not called.
    void KeepCallbacksWithHost() {
        if (callbacks_) callbacks_->KeepOpaqueWithHost();
    }

    // Demuxer first, then the memory I/O context's current buffer, then the
    // context, then the held packet and the record.
    static void Close(AvpReader* reader);
    ~AvpReader();
    AvpReader(const AvpReader&) = delete;
    AvpReader& operator=(const AvpReader&) = delete;

    void GetFileInfo(AvpFileInfo* info) const;
    void GetExtradata(const uint8_t** data, int32_t* size) const;
    int32_t SeekNearestKeyframe(double positionMs);  // keyframe_search.cpp
    // Makes the call another thread is inside return at the deadline code;
    // the reader then answers every read and seek so.
    void Interrupt() { deadline_.Abort(); }
    bool IsSeekable() const;
    // What one seek costs, in packets a caller would decode instead: a
    // local file or memory block moves at once, a network source pays a new
    // request and its round trip (positioning.cpp).
    int64_t SeekCostInPackets() const;
    int32_t ReadNextVideoFrame(const uint8_t** data, int32_t* size, double* timeMs);
    // The same packet as ReadNextVideoFrame with all its facts, and the
    // failure told apart: end of stream, read error or deadline. Fills the
    // whole struct; what reaches the host is the API layer's business.
    int32_t ReadNextVideoPacket(AvpPacket* out);
    AvpStreamInfo StreamInfo() const;  // stream_info.cpp
    // The facts of video stream `videoIndex` (chosen or not); false for a
    // number the source has no stream for.
    bool StreamInfoAt(int videoIndex, AvpStreamInfo* info) const;
    int VideoStreamCount() const { return CountVideoStreams(formatContext_.get()); }
    // Two of its facts, for callers that need only them: the frame rate
    // ({0, 1} when unknown) and the duration in the stream's time base (0
    // when unknown).
    AVRational FrameRate() const;
    int64_t Duration() const;
    // The last position avpSeekNearestKeyframe accepts, in ms.
    double SeekRangeEndMs() const;
    int32_t IsKeyframe() const { return handedOutKeyframe_ ? 1 : 0; }
    const AVStream* VideoStream() const { return formatContext_->streams[videoStreamIndex_]; }
    // Packets above this many bytes fail their read from now on (0: no
    // limit).
    void SetMaxPacketBytes(int32_t maxBytes) { maxPacketBytes_ = maxBytes; }

    // ---- Packet by packet, for the video family ----

    // Hands out the packet a seek ended on, or reads the next one under the
    // whole-call deadline (start_at_keyframe and the byte limit applied);
    // FFmpeg's error otherwise.
    int AdvanceToNextPacket();
    // AdvanceToNextPacket's failure for a packet above maxPacketBytes.
    static constexpr int kPacketAboveLimit = FFERRTAG('F', 'B', 'P', 'L');
    // What a failure of AdvanceToNextPacket was: the end of the stream
    // (FB_READER_READ_FAILED), a read error, the deadline, or a packet above
    // the byte limit (FB_READER_PACKET_TOO_LARGE).
    int32_t ReadFailure(int result) const;
    // The packet AdvanceToNextPacket gave last (blank once released).
    const AVPacket& Packet() const { return packet_; }
    void ReleasePacket() { av_packet_unref(&packet_); }
    // Packets AdvanceToNextPacket has given since the open.
    int64_t PacketsRead() const { return packetsRead_; }

    // ---- Live statistics (live_stats.h) ----

    // What the reader counts into: its own record, or one a video handle
    // keeps across the readers it opens.
    const LiveStats& Stats() const { return *stats_; }
    // `stats` (not null) outlives the reader.
    void CountInto(LiveStats* stats);
    // The packet's capture time in microseconds since the Unix epoch, from
    // the sender reports; FB_NO_TIME until the first.
    int64_t WallClockOf(const AVPacket& packet) const;

    // ---- The deadline of a call made of many reads ----

    // From HoldDeadline until ReleaseDeadline, every read and seek counts
    // against the deadline the first one set (see InterruptDeadline).
    void HoldDeadline() { deadline_.HoldForWholeCall(); }
    void ReleaseDeadline() { deadline_.EndWholeCall(); }
    // The last call failed because the deadline passed or an interrupt came.
    bool DeadlineFired() const { return deadline_.Fired(); }

    // ---- Positioning for the video family (positioning.cpp) ----
    //
    // Each answers FB_READER_OK, or FB_READER_DEADLINE, FB_READER_READ_ERROR
    // or a read's failure (ReadFailure) that ends the positioning, or
    // FB_READER_SEEK_FAILED when no way reached the place.

    // Leaves the keyframe held as though AdvanceToNextPacket had just given
    // it, the next read giving the packet after it. Tries its timestamps backward (the one the demuxer
    // seeks by first), then earlier and earlier timestamps, then its byte
    // position, byte 0 and the earliest packet, reading on from where each
    // lands. A source that now ends before the keyframe answers
    // FB_READER_READ_ERROR once every way missed.
    int32_t SeekToKeyframe(const KeyframeTarget& keyframe);
    // What SeekBackward asks its caller about each place it reaches.
    class LandingJudge {
    public:
        enum class Verdict { Keep, Earlier, Stop };
        // Before every seek: what the last place gave is dropped.
        virtual void BeforeSeek() = 0;
        // After a seek: the packet held is the first keyframe from there
        // (atKeyframe), or the stream ended before one came. Keep it, have
        // the reader seek earlier, or stop (the caller keeps its own answer).
        virtual Verdict Judge(bool atKeyframe, bool lastResort) = 0;

    protected:
        ~LandingJudge() = default;
    };
    // SeekBackward's answer when the judge stopped it.
    static constexpr int32_t kStoppedByJudge = 1;
    // Seeks backward to `timestamp` and reads on to the first keyframe; while
    // the judge asks for earlier, seeks again `step` earlier, doubling the
    // step, a bounded number of times, and last to byte 0 (lastResort) where
    // the demuxer allows it.
    int32_t SeekBackward(int64_t timestamp, int64_t step, LandingJudge& judge);
    // Back before the first packet: by the earliest timestamp (a demuxer
    // that counts its own times, such as AVI's, resets them only then),
    // else to byte 0. Nothing is held afterwards.
    int32_t RewindToStart();

private:
    struct Opening;  // avp_reader.cpp
    static int32_t OpenMade(std::unique_ptr<AvpReader> reader, const char* path,
                            const uint8_t* block, int64_t size, const ReaderSettings& settings,
                            AvpReader** out);
    AvpStreamInfo InfoOf(const AVStream* stream, int videoIndex) const;
    class KeyframeSearch;  // keyframe_search.cpp

    AvpReader();
    // Releases `packet_` and reads until a packet of the video stream comes;
    // FFmpeg's error otherwise (the packet is then blank).
    int ReadVideoPacket();
    // With the demuxer's parser off: flags random-access packets, and for an
    // RTP source joins its pieces into whole units (see UnitAssembler).
    void PrepareUnparsedReading();
    int ReadAssembledPacket();
    void NoteReceived();
    // After a failed search: positions the demuxer so the next read gives
    // the packet after `resume` (or `resume` itself when it was pending, or
    // the first packet when nothing had been read). False when it cannot.
    bool ReturnToResumePoint(bool known, const ResumePoint& resume);
    // av_seek_frame on the demuxer; FFmpeg's answer.
    int SeekDemuxer(int streamIndex, int64_t timestamp, int flags);
    bool ByteSeekAllowed() const;
    // What a failed seek (FFmpeg's `error`) means: the deadline, a read
    // error, or FB_READER_SEEK_FAILED for a position the demuxer could not
    // take.
    int32_t SeekFailure(int error) const;

    MemorySource source_{};
    // A pipe or device, read without blocking past the deadline.
    StreamSource stream_{};
    int32_t videoStreamIndex_ = 0;
    bool fromMemory_ = false;
    // `packet_` holds the keyframe a seek ended on; the next read hands it
    // out instead of reading.
    bool packetPending_ = false;
    // The packet whose bytes the host currently holds is a keyframe.
    bool handedOutKeyframe_ = false;
    InterruptDeadline deadline_;
    // The limits of ReaderSettings, kept for the reads.
    int64_t maxPixels_ = 0;
    int32_t maxPacketBytes_ = 0;
    bool startAtKeyframe_ = false;
    bool seenKeyframe_ = false;
    // Packets come as the demuxer split them, unparsed: a packet that starts
    // a random-access point gets the keyframe flag from its NAL units.
    bool flagRandomAccess_ = false;
    std::unique_ptr<UnitAssembler> assembler_;
    bool assemblerEnded_ = false;
    int64_t packetsRead_ = 0;
    std::unique_ptr<LiveStats> ownStats_;
    LiveStats* stats_ = nullptr;
    bool countsArrivals_ = false;  // a live source: rates, damage and sender reports too
    // The packet handed out last (or the one a seek left pending): where a
    // seek that fails part-way brings the reader back to.
    bool hasResumePoint_ = false;
    ResumePoint resumePoint_{};
    // A failed seek could not bring the reader back: reads answer the end
    // of the stream until a seek succeeds.
    bool positionLost_ = false;

    // What the record owns; the destructor releases them in the order Close
    // promises.
    //
    // Owns the bytes handed to the host; blank after the open. A value, so
    // the record is the one allocation a reader needs of its own.
    AVPacket packet_;
    // The custom I/O of a memory block or a pipe: FFmpeg never frees an I/O
    // context it did not create. Null for a regular file or a URL.
    IoContextPtr memoryIo_;
    // The host's callbacks behind memoryIo_, when the reader reads through
    // them; released after it.
    std::unique_ptr<CallbackSource> callbacks_;
    // Set only once avformat_open_input has succeeded: an opened input is
    // closed, while the context prepared before it is only freed (closing
    // would treat our I/O as FFmpeg's).
    OpenedInputPtr formatContext_;
};

}  // namespace framebridge
