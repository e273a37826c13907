// The record behind a reader handle: one demuxer, its chosen video stream and
// the packet last read. The handle the host holds is the record's address.
#pragma once

#include <cstdint>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_ptr.h"
#include "framebridge.h"
#include "reader/interrupt_deadline.h"
#include "reader/memory_source.h"
#include "reader/stream_source.h"

namespace Decoder {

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

// The index of the first video stream, the one a reader chooses.
std::optional<int> FirstVideoStream(const AVFormatContext* context);

// Made only by Open and released only by Close (or a std::unique_ptr that
// took over what Open gave); the record owns everything it refers to.
struct AvpReader {
    // Opens a path or URL (block null) or the host's block (path ignored) and
    // chooses the first video stream. *reader stays null on failure, and
    // nothing is left allocated. Failures are told apart (deadline, not
    // found, unreachable, unauthorized, not media, no usable video, unknown
    // option, not a file, a session without video); avpOpen, avpOpenWithTimeout and avpOpenMemory fold them into
    // FB_READER_CANNOT_OPEN.
    static int32_t Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                        const ReaderSettings& settings, AvpReader** reader);

    // Demuxer first, then the memory I/O context's current buffer, then the
    // context, then the held packet and the record.
    static void Close(AvpReader* reader);
    ~AvpReader();

    void GetFileInfo(AvpFileInfo* info) const;
    void GetExtradata(const uint8_t** data, int32_t* size) const;
    int32_t SeekNearestKeyframe(double positionMs);  // keyframe_search.cpp
    // Makes the call another thread is inside return at the deadline code;
    // the reader then answers every read and seek so.
    void Interrupt() { deadline.Abort(); }
    bool IsSeekable() const;
    // After a failed search: positions the demuxer so the next read gives
    // the packet after `resume` (or `resume` itself when it was pending, or
    // the first packet when nothing had been read). False when it cannot.
    bool ReturnToResumePoint(bool known, const ResumePoint& resume);
    int32_t ReadNextVideoFrame(const uint8_t** data, int32_t* size, double* timeMs);
    // The same packet as ReadNextVideoFrame with all its facts, and the
    // failure told apart: end of stream, read error or deadline. Fills the
    // whole struct; what reaches the host is the API layer's business.
    int32_t ReadNextVideoPacket(AvpPacket* out);
    AvpStreamInfo StreamInfo() const;  // stream_info.cpp
    // Two of its facts, for callers that need only them: the frame rate
    // ({0, 1} when unknown) and the duration in the stream's time base (0
    // when unknown).
    AVRational FrameRate() const;
    int64_t Duration() const;
    // The last position avpSeekNearestKeyframe accepts, in ms.
    double SeekRangeEndMs() const;
    int32_t IsKeyframe() const { return handedOutKeyframe ? 1 : 0; }

    // Releases `packet` and reads until a packet of the video stream comes;
    // FFmpeg's error otherwise (the packet is then blank).
    int ReadVideoPacket();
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

    const AVStream* VideoStream() const { return formatContext->streams[videoStreamIndex]; }

    MemorySource source{};
    // A pipe or device, read without blocking past the deadline.
    StreamSource stream{};
    int32_t videoStreamIndex = 0;
    bool fromMemory = false;
    // `packet` holds the keyframe a seek ended on; the next read hands it out
    // instead of reading.
    bool packetPending = false;
    // The packet whose bytes the host currently holds is a keyframe.
    bool handedOutKeyframe = false;
    InterruptDeadline deadline;
    // The limits of ReaderSettings, kept for the reads.
    int64_t maxPixels = 0;
    int32_t maxPacketBytes = 0;
    bool startAtKeyframe = false;
    bool seenKeyframe = false;
    // The packet handed out last (or the one a seek left pending): where a
    // seek that fails part-way brings the reader back to.
    bool hasResumePoint = false;
    ResumePoint resumePoint{};
    // A failed seek could not bring the reader back: reads answer the end
    // of the stream until a seek succeeds.
    bool positionLost = false;

    // What the record owns; the destructor releases them in the order Close
    // promises.
    //
    // Owns the bytes handed to the host; blank after the open. A value, so
    // the record is the one allocation a reader needs of its own.
    AVPacket packet;
    // The custom I/O of a memory block or a pipe: FFmpeg never frees an I/O
    // context it did not create. Null for a regular file or a URL.
    IoContextPtr memoryIo;
    // Set only once avformat_open_input has succeeded: an opened input is
    // closed, while the context prepared before it is only freed (closing
    // would treat our I/O as FFmpeg's).
    OpenedInputPtr formatContext;

private:
    AvpReader();
};

}  // namespace Decoder
