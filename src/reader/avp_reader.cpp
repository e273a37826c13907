#include "reader/avp_reader.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
}

#include "blank_packet.h"
#include "log/log_router.h"
#include "platform/platform.h"
#include "reader/picture_scout.h"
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

// Probing that ended without a picture size or a decoder for the stream
// (a camera that completes its handshake and sends nothing, an index that
// cannot be reached) leaves a stream nothing can be decoded from.
bool HasUsableParameters(const AVCodecParameters* parameters) {
    return avcodec_find_decoder(parameters->codec_id) && parameters->width > 0 &&
           parameters->height > 0;
}

// Why avformat_open_input failed, in the reader's terms.
int32_t OpenFailure(const AvpReader* reader, int error, bool local) {
    if (reader->deadline.Fired() || error == AVERROR_EXIT) return FB_READER_DEADLINE;
    switch (error) {
        case AVERROR(ENOENT):
        case AVERROR_HTTP_NOT_FOUND: return FB_READER_NOT_FOUND;
        case AVERROR_HTTP_UNAUTHORIZED:
        case AVERROR_HTTP_FORBIDDEN:
        case AVERROR(EACCES): return FB_READER_UNAUTHORIZED;
        case AVERROR(ECONNREFUSED):
        case AVERROR(EHOSTUNREACH):
        case AVERROR(ENETUNREACH):
        case AVERROR(ETIMEDOUT):
        case AVERROR(EADDRNOTAVAIL):
            return FB_READER_UNREACHABLE;
        case AVERROR_INVALIDDATA: return FB_READER_NOT_MEDIA;
        default:
            // FFmpeg reports a host name it cannot resolve as an I/O error.
            return !local && error == AVERROR(EIO) ? FB_READER_UNREACHABLE : FB_READER_CANNOT_OPEN;
    }
}

// FFmpeg's own whitelist for what a local file may open nested.
constexpr const char* kLocalProtocols = "file,crypto,data";

// Formats that read other files or run scripts named inside the source: an
// untrusted local file must not pull in what it names.
bool OpensOtherSources(const char* names) {
    static const char* const kRefused = "hls,applehttp,dash,concat,imf,avisynth,vapoursynth";
    return av_match_list(names, kRefused, ',') > 0;
}

// Every demuxer of this FFmpeg except those above, as format_whitelist.
const std::string& LocalFormats() {
    static const std::string formats = [] {
        std::string list;
        void* state = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
            if (OpensOtherSources(format->name)) continue;
            if (!list.empty()) list += ',';
            list += format->name;
        }
        return list;
    }();
    return formats;
}

// A local path (plain or file:) or a memory block: probed under the process
// lock and kept to local formats. Everything else may stall on a network.
bool IsLocalSource(const AvpReader* reader, const char* path) {
    if (reader->fromMemory) return true;
    const char* protocol = avio_find_protocol_name(path);
    return protocol && std::strcmp(protocol, "file") == 0;
}

// The open's options: the host's, and the whitelists chosen as
// ReaderSettings says.
int32_t OpenOptions(bool local, const ReaderSettings& settings, AVDictionary** options) {
    if (settings.ffmpegOptions && av_dict_copy(options, settings.ffmpegOptions, 0) < 0)
        return FB_READER_NO_MEMORY;
    const char* protocols = settings.protocolWhitelist;
    const char* formats = settings.formatWhitelist;
    if (local && !protocols) protocols = kLocalProtocols;
    if (local && !formats) formats = LocalFormats().c_str();
    if (protocols && av_dict_set(options, "protocol_whitelist", protocols, 0) < 0)
        return FB_READER_NO_MEMORY;
    if (formats && av_dict_set(options, "format_whitelist", formats, 0) < 0)
        return FB_READER_NO_MEMORY;
    return FB_READER_OK;
}

// Per-stream options for the probing decoders: the picture limit.
class ProbeOptions {
public:
    ProbeOptions(unsigned streams, int64_t maxPixels) : count_(streams) {
        if (maxPixels <= 0 || streams == 0) return;
        options_ = static_cast<AVDictionary**>(av_calloc(streams, sizeof *options_));
        if (!options_) {
            failed_ = true;
            return;
        }
        for (unsigned i = 0; i < streams; ++i)
            if (av_dict_set_int(&options_[i], "max_pixels", maxPixels, 0) < 0) failed_ = true;
    }
    ~ProbeOptions() {
        if (!options_) return;
        for (unsigned i = 0; i < count_; ++i) av_dict_free(&options_[i]);
        av_free(options_);
    }
    ProbeOptions(const ProbeOptions&) = delete;
    ProbeOptions& operator=(const ProbeOptions&) = delete;
    bool Failed() const { return failed_; }
    AVDictionary** Get() const { return options_; }

private:
    unsigned count_;
    AVDictionary** options_ = nullptr;
    bool failed_ = false;
};

int Probe(AvpReader* reader) {
    ProbeOptions options(reader->formatContext->nb_streams, reader->maxPixels);
    if (options.Failed()) return AVERROR(ENOMEM);
    return avformat_find_stream_info(reader->formatContext, options.Get());
}

bool WithinLimits(const AvpReader* reader, const AVCodecParameters* parameters) {
    if (reader->maxPacketBytes > 0 && parameters->extradata_size > reader->maxPacketBytes)
        return false;
    if (reader->maxPixels <= 0) return true;
    return static_cast<int64_t>(parameters->width) * parameters->height <= reader->maxPixels;
}

// Prepares what the demuxer needs before avformat_open_input: the format
// context with the deadline installed and, for a block, its custom I/O.
int32_t PrepareInput(AvpReader* reader, const uint8_t* block, int64_t size) {
    reader->formatContext = avformat_alloc_context();
    if (!reader->formatContext) return FB_READER_NO_MEMORY;
    reader->formatContext->interrupt_callback.callback = InterruptRequested;
    reader->formatContext->interrupt_callback.opaque = reader;
    if (!reader->fromMemory) return FB_READER_OK;

    uint8_t* ioBuffer = static_cast<uint8_t*>(av_mallocz(kIoBufferSize));
    if (!ioBuffer) return FB_READER_NO_MEMORY;
    reader->source = MemorySource{block, 0, size};
    reader->memoryIo = avio_alloc_context(ioBuffer, kIoBufferSize, 0, &reader->source,
                                          MemorySourceRead, nullptr, MemorySourceSeek);
    if (!reader->memoryIo) {
        av_free(ioBuffer);
        return FB_READER_NO_MEMORY;
    }
    reader->formatContext->pb = reader->memoryIo;
    return FB_READER_OK;
}

int32_t OpenInput(AvpReader* reader, const char* path, const ReaderSettings& settings) {
    const bool local = IsLocalSource(reader, path);
    AVDictionary* options = nullptr;
    if (OpenOptions(local, settings, &options) != FB_READER_OK) {
        av_dict_free(&options);
        return FB_READER_NO_MEMORY;
    }
    // One deadline for opening and probing together: a source that drips
    // bytes must not stretch the open.
    reader->deadline.ArmWhole();
    const bool limited = reader->maxPixels > 0 || reader->maxPacketBytes > 0;
    if (local && limited &&
        !ScoutWithinLimits(path, reader->fromMemory ? &reader->source : nullptr, options,
                           reader->formatContext->interrupt_callback, reader->maxPixels,
                           reader->maxPacketBytes)) {
        av_dict_free(&options);
        return FB_READER_CANNOT_OPEN;
    }
    // On failure FFmpeg frees the context it was given and clears the
    // pointer; the custom I/O stays ours.
    const int opened =
        avformat_open_input(&reader->formatContext, reader->fromMemory ? "" : path, nullptr,
                            &options);
    // What FFmpeg left in the dictionary, no protocol or demuxer took.
    const AVDictionaryEntry* unconsumed = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (opened >= 0 && unconsumed) {
        Platform::WriteDiagnostic("framebridge: unknown option '%s' (neither the library nor "
                                  "FFmpeg takes it)\n",
                                  unconsumed->key);
        av_dict_free(&options);
        reader->inputOpened = true;
        return FB_READER_UNKNOWN_OPTION;
    }
    av_dict_free(&options);
    if (opened < 0) return OpenFailure(reader, opened, local);
    reader->inputOpened = true;

    int probed;
    if (local) {
        // Local probes take turns under the process lock. The wait for the
        // lock is not the source's fault, so the deadline restarts once this
        // reader holds it.
        Platform::ProcessLockGuard guard;
        reader->deadline.ArmWhole();
        probed = Probe(reader);
    } else {
        // A network source can stall for its whole deadline: it is probed
        // without the lock (FFmpeg probes separate contexts safely and locks
        // the codecs that need it itself), so it never holds up other opens.
        probed = Probe(reader);
    }
    if (probed < 0) return reader->deadline.Fired() ? FB_READER_DEADLINE : FB_READER_NOT_MEDIA;

    const int stream = FirstVideoStream(reader->formatContext);
    if (stream < 0) return FB_READER_NO_VIDEO;
    const AVCodecParameters* parameters = reader->formatContext->streams[stream]->codecpar;
    if (!WithinLimits(reader, parameters)) return FB_READER_CANNOT_OPEN;
    if (!HasUsableParameters(parameters))
        return reader->deadline.Fired() ? FB_READER_DEADLINE : FB_READER_NO_VIDEO;
    reader->videoStreamIndex = stream;
    return FB_READER_OK;
}

}  // namespace

int32_t AvpReader::Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                        const ReaderSettings& settings, AvpReader** out) {
    *out = nullptr;
    Log::RouteFfmpeg();
    if (fromMemory ? (!block || size < 0) : !path) return FB_READER_CANNOT_OPEN;
    if (settings.timeoutMs < 0 || settings.maxPixels < 0 || settings.maxPacketBytes < 0)
        return FB_READER_CANNOT_OPEN;

    void* memory = av_mallocz(sizeof(AvpReader));
    if (!memory) return FB_READER_NO_MEMORY;
    AvpReader* reader = new (memory) AvpReader();
    reader->fromMemory = fromMemory;
    InitBlankPacket(&reader->packet);
    reader->deadline.SetTimeout(settings.timeoutMs);
    reader->maxPixels = settings.maxPixels;
    reader->maxPacketBytes = settings.maxPacketBytes;
    reader->startAtKeyframe = settings.startAtKeyframe;

    int32_t result = PrepareInput(reader, block, size);
    if (result == FB_READER_OK) result = OpenInput(reader, path, settings);
    if (result != FB_READER_OK) {
        Close(reader);
        return result;
    }
    *out = reader;
    return FB_READER_OK;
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
    if (deadline.Aborted()) {
        av_packet_unref(&packet);
        packetPending = false;
        return AVERROR_EXIT;
    }
    if (positionLost) return AVERROR_EOF;
    if (packetPending) {
        packetPending = false;
    } else {
        // One deadline for the whole call: a source trickling bytes cannot
        // hold a read past it.
        deadline.ArmWhole();
        int result;
        do {
            result = ReadVideoPacket();
        } while (result >= 0 && startAtKeyframe && !seenKeyframe &&
                 !(packet.flags & AV_PKT_FLAG_KEY));
        // A packet that came in after the deadline fired is one FFmpeg had
        // buffered before it gave up: the call failed, whatever it holds.
        if (result >= 0 && deadline.Fired()) result = AVERROR_EXIT;
        if (result < 0) {
            av_packet_unref(&packet);
            return result;
        }
        // A packet over the host's byte limit is refused as damaged data.
        if (maxPacketBytes > 0 && packet.size > maxPacketBytes) {
            av_packet_unref(&packet);
            return AVERROR_INVALIDDATA;
        }
    }
    handedOutKeyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    if (handedOutKeyframe) seenKeyframe = true;
    resumePoint = ResumePoint{packet.pts, packet.dts, packet.pos, packet.size, false};
    hasResumePoint = true;
    return 0;
}

int32_t AvpReader::ReadNextVideoFrame(const uint8_t** data, int32_t* size, double* timeMs) {
    if (AdvanceToNextPacket() < 0) return FB_READER_READ_FAILED;
    *data = packet.data;
    *size = packet.size;
    *timeMs = PacketTimeMs(packet.dts, VideoStream()->time_base);
    return FB_READER_OK;
}

namespace {

int64_t KnownTime(int64_t time) { return time == AV_NOPTS_VALUE ? FB_NO_TIME : time; }

double KnownTimeMs(int64_t time, AVRational timeBase) {
    return time == AV_NOPTS_VALUE ? NAN : PacketTimeMs(time, timeBase);
}

}  // namespace

int32_t AvpReader::ReadFailure(int result) const {
    // Demuxers report a source that failed part-way as the end of the file
    // as often as not; the I/O context keeps the real error. The deadline
    // (or an abort) is the only thing that interrupts FFmpeg, and may have
    // done so while probing read ahead: the error then surfaces only once
    // the packets read before it are used up.
    const AVIOContext* io = formatContext->pb;
    if (deadline.Fired() || result == AVERROR_EXIT || (io && io->error == AVERROR_EXIT))
        return FB_READER_DEADLINE;
    if (result != AVERROR_EOF || (io && io->error < 0 && io->error != AVERROR_EOF))
        return FB_READER_READ_ERROR;
    return FB_READER_READ_FAILED;
}

int32_t AvpReader::ReadNextVideoPacket(AvpPacket* out) {
    const int result = AdvanceToNextPacket();
    if (result < 0) return ReadFailure(result);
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
    // RTSP gives the wall-clock time of pts 0 from the sender reports.
    const int64_t wallClockStart = formatContext->start_time_realtime;
    filled.wallClockUs = wallClockStart != AV_NOPTS_VALUE && wallClockStart > 0 &&
                                 packet.pts != AV_NOPTS_VALUE
                             ? wallClockStart + av_rescale_q(packet.pts, timeBase, AVRational{1, 1000000})
                             : FB_NO_TIME;
    *out = filled;
    return FB_READER_OK;
}

}  // namespace Decoder
