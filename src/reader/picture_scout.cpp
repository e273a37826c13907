#include "reader/picture_scout.h"

#include "decoder/picture_size_guard.h"
#include "reader/memory_source.h"

namespace Decoder {

namespace {

// Enough for the parameter sets and the first pictures of any container.
constexpr int kVideoPackets = 16;
constexpr int kPackets = 256;
constexpr int kIoBufferSize = 4096;

int FirstVideo(const AVFormatContext* context) {
    for (unsigned index = 0; index < context->nb_streams; ++index)
        if (context->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return static_cast<int>(index);
    return -1;
}

bool PacketsWithinLimits(AVFormatContext* context, int64_t maxPixels, int32_t maxPacketBytes) {
    const int stream = FirstVideo(context);
    if (stream < 0) return true;  // the open itself finds no video then
    const AVCodecParameters* parameters = context->streams[stream]->codecpar;
    if (maxPacketBytes > 0 && parameters->extradata_size > maxPacketBytes) return false;
    if (maxPixels > 0 && static_cast<int64_t>(parameters->width) * parameters->height > maxPixels)
        return false;
    PictureSizeGuard guard(parameters->codec_id);
    if (maxPixels > 0 && !guard.Reset(parameters->extradata, parameters->extradata_size))
        return false;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    bool within = true;
    // Demuxed packets carry FFmpeg's input padding, as the guard needs.
    for (int read = 0, video = 0;
         within && read < kPackets && video < kVideoPackets && av_read_frame(context, packet) >= 0;
         ++read) {
        if (packet->stream_index == stream) {
            ++video;
            within = !(maxPacketBytes > 0 && packet->size > maxPacketBytes) &&
                     !(maxPixels > 0 && guard.Exceeds(packet->data, packet->size, maxPixels));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return within;
}

}  // namespace

bool ScoutWithinLimits(const char* path, const MemorySource* source, const AVDictionary* options,
                       const AVIOInterruptCB& interrupt, int64_t maxPixels,
                       int32_t maxPacketBytes) {
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return false;
    context->interrupt_callback = interrupt;

    // The scout's own position in the block: the reader's stays untouched.
    MemorySource copy = source ? *source : MemorySource{};
    AVIOContext* io = nullptr;
    if (source) {
        uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, &copy, MemorySourceRead,
                                         nullptr, MemorySourceSeek)
                    : nullptr;
        if (!io) {
            av_free(buffer);
            avformat_free_context(context);
            return false;
        }
        context->pb = io;
    }

    AVDictionary* openOptions = nullptr;
    bool within = av_dict_copy(&openOptions, options, 0) >= 0;
    // On failure FFmpeg frees the context and clears the pointer.
    if (within && avformat_open_input(&context, source ? "" : path, nullptr, &openOptions) >= 0) {
        within = PacketsWithinLimits(context, maxPixels, maxPacketBytes);
        avformat_close_input(&context);
    } else {
        within = false;
        avformat_free_context(context);
    }
    av_dict_free(&openOptions);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    return within;
}

}  // namespace Decoder
