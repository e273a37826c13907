#include "reader/picture_scout.h"

#include <optional>

#include "decoder/picture_size_guard.h"
#include "ffmpeg_ptr.h"
#include "reader/avp_reader.h"
#include "reader/format_flags.h"
#include "reader/memory_source.h"

namespace framebridge {

namespace {

// Enough for the parameter sets and the first pictures of any container.
constexpr int kVideoPackets = 16;
constexpr int kPackets = 256;

LimitVerdict PacketsWithinLimits(AVFormatContext* context, int64_t maxPixels,
                                 int32_t maxPacketBytes) {
    const std::optional<int> stream = FirstVideoStream(context);
    if (!stream) return LimitVerdict::Within;  // the open itself finds no video then
    const AVCodecParameters* parameters = context->streams[*stream]->codecpar;
    const LimitVerdict declared = ParametersWithinLimits(parameters, maxPixels, maxPacketBytes);
    if (declared != LimitVerdict::Within) return declared;
    PictureSizeGuard guard(parameters->codec_id);
    if (maxPixels > 0 && !guard.Reset(parameters->extradata, parameters->extradata_size))
        return LimitVerdict::PictureTooLarge;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return LimitVerdict::NotScouted;
    LimitVerdict verdict = LimitVerdict::Within;
    // Demuxed packets carry FFmpeg's input padding, as the guard needs.
    for (int read = 0, video = 0;
         verdict == LimitVerdict::Within && read < kPackets && video < kVideoPackets &&
         av_read_frame(context, packet.get()) >= 0;
         ++read) {
        if (packet->stream_index == *stream) {
            ++video;
            if (maxPacketBytes > 0 && packet->size > maxPacketBytes)
                verdict = LimitVerdict::PacketTooLarge;
            else if (maxPixels > 0 && guard.Exceeds(packet->data, packet->size, maxPixels))
                verdict = LimitVerdict::PictureTooLarge;
        }
        av_packet_unref(packet.get());
    }
    return verdict;
}

}  // namespace

LimitVerdict ParametersWithinLimits(const AVCodecParameters* parameters, int64_t maxPixels,
                                    int32_t maxPacketBytes) {
    if (maxPacketBytes > 0 && parameters->extradata_size > maxPacketBytes)
        return LimitVerdict::PacketTooLarge;
    if (maxPixels > 0 && static_cast<int64_t>(parameters->width) * parameters->height > maxPixels)
        return LimitVerdict::PictureTooLarge;
    return LimitVerdict::Within;
}

LimitVerdict ScoutWithinLimits(const char* path, const MemorySource* source,
                               const AVDictionary* options, const AVIOInterruptCB& interrupt,
                               int64_t maxPixels, int32_t maxPacketBytes) {
    // Released in reverse order: the demuxer before the I/O it reads
    // through, and that before the scout's copy of the block's position.
    MemorySource copy = source ? *source : MemorySource{};
    IoContextPtr io;
    FormatContextPtr prepared(avformat_alloc_context());
    if (!prepared) return LimitVerdict::NotScouted;
    prepared->interrupt_callback = interrupt;
    if (source) {
        // The scout's own position in the block: the reader's stays untouched.
        io = MemorySourceIo(&copy);
        if (!io) return LimitVerdict::NotScouted;
        prepared->pb = io.get();
    }

    DictionaryPtr openOptions;
    if (av_dict_copy(InOut(openOptions), options, 0) < 0) return LimitVerdict::NotScouted;
    if (ApplyFormatFlags(InOut(openOptions), prepared.get()) < 0) return LimitVerdict::NotScouted;
    // On failure FFmpeg frees the context and clears the pointer.
    AVFormatContext* opening = prepared.release();
    if (avformat_open_input(&opening, source ? "" : path, nullptr, InOut(openOptions)) < 0)
        return LimitVerdict::NotScouted;
    const OpenedInputPtr context(opening);
    return PacketsWithinLimits(context.get(), maxPixels, maxPacketBytes);
}

}  // namespace framebridge
