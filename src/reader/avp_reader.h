// The record behind a reader handle: one demuxer, its chosen video stream and
// the packet last read. The handle the host holds is the record's address.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "framebridge.h"
#include "reader/interrupt_deadline.h"
#include "reader/memory_source.h"

namespace Decoder {

enum ReaderResult : int32_t {
    kReaderOk = FB_READER_OK,
    kReaderOutOfRange = FB_READER_OUT_OF_RANGE,
    kReaderSeekFailed = FB_READER_SEEK_FAILED,
    kReaderReadFailed = FB_READER_READ_FAILED,
    kReaderNoMemory = FB_READER_NO_MEMORY,
    kReaderNullHandle = FB_READER_NULL_HANDLE,
    kReaderCannotOpen = FB_READER_CANNOT_OPEN,
    kReaderReadError = FB_READER_READ_ERROR,
    kReaderDeadline = FB_READER_DEADLINE,
};

// Allocated zero-filled with av_mallocz (so every member starts at zero) and
// released with av_freep, both only through Open and Close.
struct AvpReader {
    // Opens a path or URL (block null) or the host's block (path ignored) and
    // chooses the first video stream. *reader stays null on failure, and
    // nothing is left allocated. `formatOptions` (may be null) goes to
    // avformat_open_input, which leaves in it what it did not consume.
    static int32_t Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                        int32_t timeoutMs, AvpReader** reader,
                        AVDictionary** formatOptions = nullptr);

    // Demuxer first, then the memory I/O context's current buffer, then the
    // context, then the held packet and the record.
    static void Close(AvpReader* reader);

    void GetFileInfo(AvpFileInfo* info) const;
    void GetExtradata(const uint8_t** data, int32_t* size) const;
    int32_t SeekNearestKeyframe(double positionMs);  // keyframe_search.cpp
    int32_t ReadNextVideoFrame(const uint8_t** data, int32_t* size, double* timeMs);
    // The same packet as ReadNextVideoFrame with all its facts, and the
    // failure told apart: end of stream, read error or deadline.
    int32_t ReadNextVideoPacket(AvpPacket* out);
    AvpStreamInfo StreamInfo() const;  // stream_info.cpp
    // The last position avpSeekNearestKeyframe accepts, in ms.
    double SeekRangeEndMs() const;
    int32_t IsKeyframe() const { return handedOutKeyframe ? 1 : 0; }

    // Releases `packet` and reads until a packet of the video stream comes;
    // FFmpeg's error otherwise (the packet is then blank).
    int ReadVideoPacket();
    // Hands out the packet a seek ended on, or reads the next one; FFmpeg's
    // error otherwise.
    int AdvanceToNextPacket();

    const AVStream* VideoStream() const { return formatContext->streams[videoStreamIndex]; }

    AVFormatContext* formatContext;
    // Set once avformat_open_input has succeeded: before that the context
    // must be freed, not closed (closing would treat our I/O as FFmpeg's).
    bool inputOpened;
    MemorySource source;
    // The memory reader's custom I/O, owned here: FFmpeg never frees an I/O
    // context it did not create. Null for a path.
    AVIOContext* memoryIo;
    // Owns the bytes handed to the host; blank after the open.
    AVPacket packet;
    int32_t videoStreamIndex;
    bool fromMemory;
    // `packet` holds the keyframe a seek ended on; the next read hands it out
    // instead of reading.
    bool packetPending;
    // The packet whose bytes the host currently holds is a keyframe.
    bool handedOutKeyframe;
    InterruptDeadline deadline;
};

}  // namespace Decoder
