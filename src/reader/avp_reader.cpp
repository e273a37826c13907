#include "reader/avp_reader.h"

#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "decoder/base_video_decoder.h"
#include "platform/platform.h"
#include "reader/reader_time.h"

namespace Decoder {

namespace {

constexpr int kIoBufferSize = 4096;

int InterruptRequested(void* opaque) {
    AvpReader* reader = static_cast<AvpReader*>(opaque);
    const AVIOContext* io = reader->formatContext ? reader->formatContext->pb : nullptr;
    return reader->deadline.Expired(io) ? 1 : 0;
}

int FirstVideoStream(const AVFormatContext* context) {
    for (unsigned index = 0; index < context->nb_streams; ++index)
        if (context->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return static_cast<int>(index);
    return -1;
}

// Prepares what the demuxer needs before avformat_open_input: the format
// context with the deadline installed and, for a block, its custom I/O.
int32_t PrepareInput(AvpReader* reader, const uint8_t* block, int64_t size) {
    reader->formatContext = avformat_alloc_context();
    if (!reader->formatContext) return kReaderNoMemory;
    reader->formatContext->interrupt_callback.callback = InterruptRequested;
    reader->formatContext->interrupt_callback.opaque = reader;
    if (!reader->fromMemory) return kReaderOk;

    uint8_t* ioBuffer = static_cast<uint8_t*>(av_mallocz(kIoBufferSize));
    if (!ioBuffer) return kReaderNoMemory;
    reader->source = MemorySource{block, 0, size};
    reader->memoryIo = avio_alloc_context(ioBuffer, kIoBufferSize, 0, &reader->source,
                                          MemorySourceRead, nullptr, MemorySourceSeek);
    if (!reader->memoryIo) {
        av_free(ioBuffer);
        return kReaderNoMemory;
    }
    reader->formatContext->pb = reader->memoryIo;
    return kReaderOk;
}

int32_t OpenInput(AvpReader* reader, const char* path, AVDictionary** formatOptions) {
    reader->deadline.Arm();
    // On failure FFmpeg frees the context it was given and clears the
    // pointer; the custom I/O stays ours.
    if (avformat_open_input(&reader->formatContext, reader->fromMemory ? "" : path, nullptr,
                            formatOptions) < 0)
        return kReaderCannotOpen;
    reader->inputOpened = true;

    int probed;
    {
        // Probing is what the process lock serialises. The wait for the lock
        // is not the source's fault, so this reader's deadline starts only
        // once it holds the lock.
        Platform::ProcessLockGuard guard;
        reader->deadline.Arm();
        probed = avformat_find_stream_info(reader->formatContext, nullptr);
    }
    if (probed < 0) return kReaderCannotOpen;

    const int stream = FirstVideoStream(reader->formatContext);
    if (stream < 0) return kReaderCannotOpen;
    reader->videoStreamIndex = stream;
    return kReaderOk;
}

}  // namespace

int32_t AvpReader::Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                        int32_t timeoutMs, AvpReader** out, AVDictionary** formatOptions) {
    *out = nullptr;
    if (fromMemory ? (!block || size < 0) : !path) return kReaderCannotOpen;
    if (timeoutMs < 0) return kReaderCannotOpen;

    void* memory = av_mallocz(sizeof(AvpReader));
    if (!memory) return kReaderNoMemory;
    AvpReader* reader = new (memory) AvpReader();
    reader->fromMemory = fromMemory;
    InitBlankPacket(&reader->packet);
    reader->deadline.SetTimeout(timeoutMs);

    int32_t result = PrepareInput(reader, block, size);
    if (result == kReaderOk) result = OpenInput(reader, path, formatOptions);
    if (result != kReaderOk) {
        Close(reader);
        return result;
    }
    *out = reader;
    return kReaderOk;
}

void AvpReader::Close(AvpReader* reader) {
    if (reader->formatContext) {
        if (reader->inputOpened)
            avformat_close_input(&reader->formatContext);
        else
            avformat_free_context(reader->formatContext);
        reader->formatContext = nullptr;
    }
    if (reader->memoryIo) {
        // FFmpeg may have replaced the buffer made at the open (probing
        // grows it); the current one is what must be freed.
        av_freep(&reader->memoryIo->buffer);
        avio_context_free(&reader->memoryIo);
    }
    av_packet_unref(&reader->packet);
    reader->~AvpReader();
    av_free(reader);
}

void AvpReader::GetFileInfo(AvpFileInfo* info) const {
    const AVCodecParameters* parameters = VideoStream()->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    info->codecId = decoder ? decoder->id : parameters->codec_id;
    info->durationMs = DurationMs(formatContext->duration);
}

void AvpReader::GetExtradata(const uint8_t** data, int32_t* size) const {
    const AVCodecParameters* parameters = VideoStream()->codecpar;
    if (parameters->extradata && parameters->extradata_size > 0) {
        *data = parameters->extradata;
        *size = parameters->extradata_size;
    } else {
        *data = nullptr;
        *size = 0;
    }
}

int AvpReader::ReadVideoPacket() {
    for (;;) {
        av_packet_unref(&packet);
        const int result = av_read_frame(formatContext, &packet);
        if (result < 0) return result;
        if (packet.stream_index == videoStreamIndex) return 0;
    }
}

int AvpReader::AdvanceToNextPacket() {
    handedOutKeyframe = false;
    if (packetPending) {
        packetPending = false;
    } else {
        deadline.Arm();
        const int result = ReadVideoPacket();
        if (result < 0) return result;
    }
    handedOutKeyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    return 0;
}

int32_t AvpReader::ReadNextVideoFrame(const uint8_t** data, int32_t* size, double* timeMs) {
    if (AdvanceToNextPacket() < 0) return kReaderReadFailed;
    *data = packet.data;
    *size = packet.size;
    *timeMs = PacketTimeMs(packet.dts, VideoStream()->time_base);
    return kReaderOk;
}

namespace {

int64_t KnownTime(int64_t time) { return time == AV_NOPTS_VALUE ? FB_NO_TIME : time; }

double KnownTimeMs(int64_t time, AVRational timeBase) {
    return time == AV_NOPTS_VALUE ? NAN : PacketTimeMs(time, timeBase);
}

}  // namespace

int32_t AvpReader::ReadNextVideoPacket(AvpPacket* out) {
    const int result = AdvanceToNextPacket();
    if (result < 0) {
        // Demuxers report a source that failed part-way as the end of the
        // file as often as not; the I/O context keeps the real error. The
        // deadline is the only thing that interrupts FFmpeg, and may have
        // done so while probing read ahead: the error then surfaces only
        // once the packets read before it are used up.
        const AVIOContext* io = formatContext->pb;
        if (deadline.Fired() || result == AVERROR_EXIT || (io && io->error == AVERROR_EXIT))
            return kReaderDeadline;
        if (result != AVERROR_EOF || (io && io->error < 0 && io->error != AVERROR_EOF))
            return kReaderReadError;
        return kReaderReadFailed;
    }
    const AVRational timeBase = VideoStream()->time_base;
    AvpPacket filled{};
    filled.size = packet.size;
    filled.data = packet.data;
    filled.pts = KnownTime(packet.pts);
    filled.dts = KnownTime(packet.dts);
    // FFmpeg marks an unknown duration with 0.
    filled.duration = packet.duration != 0 ? packet.duration : FB_NO_TIME;
    filled.ptsMs = KnownTimeMs(packet.pts, timeBase);
    filled.dtsMs = KnownTimeMs(packet.dts, timeBase);
    filled.isKeyframe = (packet.flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    filled.isCorrupt = (packet.flags & AV_PKT_FLAG_CORRUPT) ? 1 : 0;
    filled.flags = packet.flags;
    filled.position = packet.pos >= 0 ? packet.pos : -1;
    filled.structSize = out->structSize;
    std::memcpy(out, &filled, sizeof filled);
    return kReaderOk;
}

}  // namespace Decoder
