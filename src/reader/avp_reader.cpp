#include "reader/avp_reader.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

#include "blank_packet.h"
#include "log/log_router.h"
#include "platform/platform.h"
#include "platform/source_file.h"
#include "reader/format_flags.h"
#include "reader/nal_units.h"
#include "reader/open_options.h"
#include "reader/picture_scout.h"
#include "reader/reader_time.h"
#include "reader/unit_assembler.h"

namespace framebridge {

namespace {

// Probing that ended without a picture size or a decoder for the stream
// (a camera that completes its handshake and sends nothing, an index that
// cannot be reached) leaves a stream nothing can be decoded from.
bool HasUsableParameters(const AVCodecParameters* parameters) {
    return avcodec_find_decoder(parameters->codec_id) && parameters->width > 0 &&
           parameters->height > 0;
}

// Where the bytes come from decides how the open is bounded: a memory block
// or a regular file is probed under the process lock and kept to local
// formats; a pipe or device keeps to local formats too, but can stall like a
// network source and so is probed without the lock.
// The host's callbacks are local in what they may open, and may stall like a
// pipe.
enum class SourceKind { Memory, LocalFile, LocalStream, Callbacks, Network };

bool IsLocal(SourceKind kind) { return kind != SourceKind::Network; }

// Only H.264 gains from the depacketiser's own pieces: its decoder finishes
// a picture with the last slice. Other codecs keep the parser, and so does
// a session that did not give the parameter sets (an SDP file without
// them): the probe learns the picture size only from parsed packets.
bool GainsFromUnparsedPieces(const AVFormatContext* context) {
    const std::optional<int> stream = FirstVideoStream(context);
    if (!stream) return false;
    const AVCodecParameters* parameters = context->streams[*stream]->codecpar;
    return parameters->codec_id == AV_CODEC_ID_H264 && parameters->extradata_size > 0;
}

// The demuxer runs a session of its own over the network (RTSP): once the
// open has set it up, a deadline that passes while probing means the source
// sent no usable video, not that it did not answer.
bool RunsSession(const AVFormatContext* context, SourceKind kind) {
    return kind == SourceKind::Network && context->iformat &&
           (context->iformat->flags & AVFMT_NOFILE);
}

// A packet above the limit has its own code; a picture above it (and a
// source the scout could not open) cannot be opened.
int32_t ReaderResultOf(LimitVerdict verdict) {
    return verdict == LimitVerdict::PacketTooLarge ? FB_READER_PACKET_TOO_LARGE
                                                   : FB_READER_CANNOT_OPEN;
}

}  // namespace

// The steps of Open that fill in the record.
struct AvpReader::Opening {
    // FFmpeg's interrupt callback: the reader's deadline.
    static int InterruptRequested(void* opaque);
    static int32_t OpenFailure(const AvpReader* reader, int error, bool local);
    static int32_t ClassifySource(const AvpReader* reader, const char* path,
                                  const ReaderSettings& settings, SourceKind* kind);
    static int Probe(AvpReader* reader);
    static int32_t PrepareInput(AvpReader* reader, const char* path, const uint8_t* block,
                                int64_t size, SourceKind kind, FormatContextPtr* prepared);
    static int32_t OpenInput(AvpReader* reader, const char* path, const ReaderSettings& settings,
                             SourceKind kind, FormatContextPtr prepared);
};

int AvpReader::Opening::InterruptRequested(void* opaque) {
    return static_cast<AvpReader*>(opaque)->deadline_.Expired() ? 1 : 0;
}

// Why avformat_open_input failed, in the reader's terms.
int32_t AvpReader::Opening::OpenFailure(const AvpReader* reader, int error, bool local) {
    if (reader->deadline_.Fired() || error == AVERROR_EXIT) return FB_READER_DEADLINE;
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
        case AVERROR(EADDRNOTAVAIL): return FB_READER_UNREACHABLE;
        case AVERROR_INVALIDDATA: return FB_READER_NOT_MEDIA;
        default:
            // FFmpeg reports a host name it cannot resolve as an I/O error.
            return !local && error == AVERROR(EIO) ? FB_READER_UNREACHABLE : FB_READER_CANNOT_OPEN;
    }
}

// FB_READER_OK with *kind set, or FB_READER_NOT_A_FILE for a local path that
// names nothing to read (a directory, a socket). A pipe is read through the
// library's own I/O only where the host's protocol list lets a local file be
// opened; otherwise FFmpeg's open refuses it, as it would a file.
int32_t AvpReader::Opening::ClassifySource(const AvpReader* reader, const char* path,
                                           const ReaderSettings& settings, SourceKind* kind) {
    if (reader->fromMemory_) {
        *kind = SourceKind::Memory;
        return FB_READER_OK;
    }
    if (reader->callbacks_) {
        *kind = SourceKind::Callbacks;
        return FB_READER_OK;
    }
    const char* protocol = avio_find_protocol_name(path);
    if (!protocol || std::strcmp(protocol, "file") != 0) {
        *kind = SourceKind::Network;
        return FB_READER_OK;
    }
    switch (Platform::ClassifyPath(path)) {
        case Platform::PathKind::NotAFile: return FB_READER_NOT_A_FILE;
        case Platform::PathKind::Stream:
            *kind = !settings.protocolWhitelist ||
                            av_match_list("file", settings.protocolWhitelist, ',') > 0
                        ? SourceKind::LocalStream
                        : SourceKind::LocalFile;
            break;
        // A missing path is left to FFmpeg's open, which says why.
        default: *kind = SourceKind::LocalFile; break;
    }
    return FB_READER_OK;
}

int AvpReader::Opening::Probe(AvpReader* reader) {
    ProbeOptions options(reader->formatContext_->nb_streams, reader->maxPixels_);
    if (options.Failed()) return AVERROR(ENOMEM);
    return avformat_find_stream_info(reader->formatContext_.get(), options.Get());
}

// Prepares what the demuxer needs before avformat_open_input: the format
// context with the deadline installed and, for a block or a pipe, its custom
// I/O (kept by the reader).
int32_t AvpReader::Opening::PrepareInput(AvpReader* reader, const char* path, const uint8_t* block,
                                         int64_t size, SourceKind kind,
                                         FormatContextPtr* prepared) {
    FormatContextPtr context(avformat_alloc_context());
    if (!context) return FB_READER_NO_MEMORY;
    context->interrupt_callback.callback = Opening::InterruptRequested;
    context->interrupt_callback.opaque = reader;
    if (kind == SourceKind::Memory) {
        reader->source_ = MemorySource{block, 0, size};
        reader->memoryIo_ = MemorySourceIo(&reader->source_);
        if (!reader->memoryIo_) return FB_READER_NO_MEMORY;
        context->pb = reader->memoryIo_.get();
    } else if (kind == SourceKind::Callbacks) {
        reader->memoryIo_ = reader->callbacks_->MakeIo();
        if (!reader->memoryIo_) return FB_READER_NO_MEMORY;
        context->pb = reader->memoryIo_.get();
    } else if (kind == SourceKind::LocalStream) {
        int error = 0;
        if (!reader->stream_.file.Open(path, &error))
            return error == ENOENT   ? FB_READER_NOT_FOUND
                   : error == EACCES ? FB_READER_UNAUTHORIZED
                                     : FB_READER_CANNOT_OPEN;
        reader->stream_.deadline = &reader->deadline_;
        reader->memoryIo_ = StreamSourceIo(&reader->stream_);
        if (!reader->memoryIo_) return FB_READER_NO_MEMORY;
        context->pb = reader->memoryIo_.get();
    }
    *prepared = std::move(context);
    return FB_READER_OK;
}

int32_t AvpReader::Opening::OpenInput(AvpReader* reader, const char* path,
                                      const ReaderSettings& settings, SourceKind kind,
                                      FormatContextPtr prepared) {
    const bool local = IsLocal(kind);
    DictionaryPtr options;
    if (FfmpegOpenOptions(local, settings, &options) != FB_READER_OK) return FB_READER_NO_MEMORY;
    // One deadline for opening and probing together: a source that drips
    // bytes must not stretch the open.
    reader->deadline_.Arm();
    const bool limited = reader->maxPixels_ > 0 || reader->maxPacketBytes_ > 0;
    // A pipe cannot be read twice: its limits are checked as it is probed
    // and read.
    if ((kind == SourceKind::Memory || kind == SourceKind::LocalFile) && limited) {
        const LimitVerdict verdict = ScoutWithinLimits(
            path, reader->fromMemory_ ? &reader->source_ : nullptr, options.get(),
            prepared->interrupt_callback, reader->maxPixels_, reader->maxPacketBytes_);
        if (verdict != LimitVerdict::Within) return ReaderResultOf(verdict);
    }
    // With fflags and avioflags out of the options, no option FFmpeg applies
    // while it opens can take the custom I/O's mark away, so a failing
    // option leaves our I/O to us.
    if (const int refused = ApplyFormatFlags(InOut(options), prepared.get()))
        return refused == AVERROR(ENOMEM) ? FB_READER_NO_MEMORY
                                          : OpenFailure(reader, refused, local);
    // On failure FFmpeg frees the context it was given and clears the
    // pointer; the custom I/O stays ours.
    AVFormatContext* opening = prepared.release();
    const int opened = avformat_open_input(&opening, reader->fromMemory_ || !path ? "" : path,
                                           nullptr, InOut(options));
    if (opened < 0) return OpenFailure(reader, opened, local);
    reader->formatContext_.reset(opening);
    // Parsers are made at the first read, so the flag set now still counts.
    if (settings.lowLatency && DepacketisesRtp(opening->iformat) &&
        GainsFromUnparsedPieces(opening))
        opening->flags |= AVFMT_FLAG_NOPARSE;
    // What FFmpeg left in the dictionary, no protocol or demuxer took.
    if (const AVDictionaryEntry* unconsumed =
            av_dict_get(options.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        Platform::WriteDiagnostic(
            "framebridge: unknown option '%s' (neither the library nor "
            "FFmpeg takes it)\n",
            unconsumed->key);
        return FB_READER_UNKNOWN_OPTION;
    }

    // Without buffering, the packets the probe reads are dropped: a source
    // that can seek would lose its first packets for nothing (and the exact
    // index its first pictures). Only a live source gains from it.
    if (reader->IsSeekable()) reader->formatContext_->flags &= ~AVFMT_FLAG_NOBUFFER;

    int probed;
    if (kind == SourceKind::Memory || kind == SourceKind::LocalFile) {
        // Local probes take turns under the process lock. The wait for the
        // lock is not the source's fault, so the deadline restarts once this
        // reader holds it.
        Platform::ProcessLockGuard guard;
        reader->deadline_.Arm();
        probed = Probe(reader);
    } else {
        // A network source (or a pipe) can stall for its whole deadline: it
        // is probed without the lock (FFmpeg probes separate contexts safely and locks
        // the codecs that need it itself), so it never holds up other opens.
        probed = Probe(reader);
    }
    const int32_t late = RunsSession(reader->formatContext_.get(), kind) ? FB_READER_NO_VIDEO_DATA
                                                                         : FB_READER_DEADLINE;
    const std::optional<int> stream =
        VideoStreamAt(reader->formatContext_.get(), settings.videoStream);
    if (!stream && probed >= 0 && CountVideoStreams(reader->formatContext_.get()) > 0)
        return FB_READER_NO_SUCH_STREAM;
    if (probed < 0) {
        if (!reader->deadline_.Fired()) return FB_READER_NOT_MEDIA;
        return stream && !HasUsableParameters(reader->formatContext_->streams[*stream]->codecpar)
                   ? late
                   : FB_READER_DEADLINE;
    }
    if (!stream) return FB_READER_NO_VIDEO;
    const AVCodecParameters* parameters = reader->formatContext_->streams[*stream]->codecpar;
    const LimitVerdict declared =
        ParametersWithinLimits(parameters, reader->maxPixels_, reader->maxPacketBytes_);
    if (declared != LimitVerdict::Within) return ReaderResultOf(declared);
    if (!HasUsableParameters(parameters))
        return reader->deadline_.Fired() ? late : FB_READER_NO_VIDEO;
    reader->videoStreamIndex_ = *stream;
    reader->PrepareUnparsedReading();
    return FB_READER_OK;
}

bool DepacketisesRtp(const AVInputFormat* format) {
    return format &&
           (std::strcmp(format->name, "rtsp") == 0 || std::strcmp(format->name, "sdp") == 0 ||
            std::strcmp(format->name, "rtp") == 0);
}

std::optional<int> FirstVideoStream(const AVFormatContext* context) {
    return VideoStreamAt(context, 0);
}

std::optional<int> VideoStreamAt(const AVFormatContext* context, int videoIndex) {
    int seen = 0;
    for (unsigned index = 0; index < context->nb_streams; ++index)
        if (context->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            seen++ == videoIndex)
            return static_cast<int>(index);
    return std::nullopt;
}

int CountVideoStreams(const AVFormatContext* context) {
    int count = 0;
    for (unsigned index = 0; index < context->nb_streams; ++index)
        if (context->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++count;
    return count;
}

AvpReader::AvpReader() { InitBlankPacket(&packet_); }

AvpReader::~AvpReader() {
    // Its log lines count for nobody once it goes.
    if (formatContext_) LiveStatsRegistry::Detach(formatContext_.get());
    // Close's order: the demuxer before the custom I/O it reads through,
    // then the held packet.
    formatContext_.reset();
    memoryIo_.reset();
    callbacks_.reset();
    av_packet_unref(&packet_);
}

int32_t AvpReader::Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                        const ReaderSettings& settings, AvpReader** out) {
    *out = nullptr;
    Log::RouteFfmpeg();
    if (fromMemory ? (!block || size < 0) : !path) return FB_READER_CANNOT_OPEN;
    if (settings.timeoutMs < 0 || settings.maxPixels < 0 || settings.maxPacketBytes < 0)
        return FB_READER_CANNOT_OPEN;

    std::unique_ptr<AvpReader> reader(new (std::nothrow) AvpReader());
    if (!reader) return FB_READER_NO_MEMORY;
    reader->fromMemory_ = fromMemory;
    return OpenMade(std::move(reader), path, block, size, settings, out);
}

int32_t AvpReader::OpenCallbacks(const FbIoCallbacks& io, const ReaderSettings& settings,
                                 AvpReader** out) {
    *out = nullptr;
    Log::RouteFfmpeg();
    if (settings.timeoutMs < 0 || settings.maxPixels < 0 || settings.maxPacketBytes < 0)
        return FB_READER_CANNOT_OPEN;
    std::unique_ptr<AvpReader> reader(new (std::nothrow) AvpReader());
    if (!reader) return FB_READER_NO_MEMORY;
    reader->callbacks_.reset(new (std::nothrow) CallbackSource(io, &reader->deadline_));
    if (!reader->callbacks_) return FB_READER_NO_MEMORY;
    const int32_t result = OpenMade(std::move(reader), nullptr, nullptr, 0, settings, out);
    return result;
}

int32_t AvpReader::OpenMade(std::unique_ptr<AvpReader> reader, const char* path,
                            const uint8_t* block, int64_t size, const ReaderSettings& settings,
                            AvpReader** out) {
    reader->deadline_.SetTimeout(settings.timeoutMs);
    reader->maxPixels_ = settings.maxPixels;
    reader->maxPacketBytes_ = settings.maxPacketBytes;
    reader->startAtKeyframe_ = settings.startAtKeyframe;
    reader->deadline_.Follow(settings.abandon);

    SourceKind kind = SourceKind::Memory;
    int32_t result = Opening::ClassifySource(reader.get(), path, settings, &kind);
    FormatContextPtr prepared;
    if (result == FB_READER_OK)
        result = Opening::PrepareInput(reader.get(), path, block, size, kind, &prepared);
    if (result == FB_READER_OK)
        result = Opening::OpenInput(reader.get(), path, settings, kind, std::move(prepared));
    if (result != FB_READER_OK && reader->callbacks_) {
        // The host keeps its data when no handle came of it; a read that
        // failed is the source's fault, whatever the demuxer made of it.
        reader->callbacks_->KeepOpaqueWithHost();
        if (reader->callbacks_->HostFailed() && result != FB_READER_DEADLINE)
            result = FB_READER_READ_ERROR;
    }
    if (result != FB_READER_OK) return result;
    reader->ownStats_.reset(new (std::nothrow) LiveStats());
    if (!reader->ownStats_) return FB_READER_NO_MEMORY;
    reader->CountInto(reader->ownStats_.get());
    *out = reader.release();
    return FB_READER_OK;
}

void AvpReader::CountInto(LiveStats* stats) {
    stats_ = stats;
    countsArrivals_ = !IsSeekable();
    const AVCodecParameters* parameters = VideoStream()->codecpar;
    stats_->NoteStreamSize(parameters->width, parameters->height);
    LiveStatsRegistry::Attach(formatContext_.get(), stats_);
}

void AvpReader::Close(AvpReader* reader) { std::unique_ptr<AvpReader> closed(reader); }

void AvpReader::GetFileInfo(AvpFileInfo* info) const {
    const AVCodecParameters* parameters = VideoStream()->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    info->codecId = decoder ? decoder->id : parameters->codec_id;
    info->durationMs = DurationMs(formatContext_->duration);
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

void AvpReader::PrepareUnparsedReading() {
    AVFormatContext* context = formatContext_.get();
    // Without the demuxer's parser nothing marks where a decoder can start.
    flagRandomAccess_ = (context->flags & AVFMT_FLAG_NOPARSE) != 0;
    if (!flagRandomAccess_ || !DepacketisesRtp(context->iformat)) return;
    // An RTP camera's packets are NAL units or fragments of one: H.264 goes
    // on unit by unit (a decoder in chunk mode finishes each picture with its
    // last slice), HEVC access unit by access unit (its decoder ends a
    // picture at the end of every packet).
    const AVCodecID codec = VideoStream()->codecpar->codec_id;
    if (codec == AV_CODEC_ID_H264)
        assembler_ = std::make_unique<UnitAssembler>(UnitAssembler::Unit::NalUnits, 1);
    else if (codec == AV_CODEC_ID_HEVC)
        assembler_ = std::make_unique<UnitAssembler>(UnitAssembler::Unit::AccessUnits, 2);
}

int AvpReader::ReadAssembledPacket() {
    for (;;) {
        if (assembler_->HasUnit()) {
            const int taken = assembler_->TakeUnit(&packet_);
            if (taken < 0) return taken;
            packet_.stream_index = videoStreamIndex_;
            return 0;
        }
        if (assemblerEnded_) return AVERROR_EOF;
        av_packet_unref(&packet_);
        const int result = av_read_frame(formatContext_.get(), &packet_);
        if (result == AVERROR_EOF) {
            assembler_->Finish();
            assemblerEnded_ = true;
            continue;
        }
        if (result < 0) return result;
        if (packet_.stream_index != videoStreamIndex_) continue;
        if (!assembler_->Add(packet_)) return AVERROR(ENOMEM);
    }
}

int AvpReader::ReadVideoPacket() {
    if (assembler_) {
        const int assembled = ReadAssembledPacket();
        if (assembled == 0 && !(packet_.flags & AV_PKT_FLAG_KEY) &&
            StartsRandomAccess(VideoStream()->codecpar->codec_id, packet_.data, packet_.size))
            packet_.flags |= AV_PKT_FLAG_KEY;
        return assembled;
    }
    for (;;) {
        av_packet_unref(&packet_);
        const int result = av_read_frame(formatContext_.get(), &packet_);
        if (result < 0) return result;
        if (packet_.stream_index != videoStreamIndex_) continue;
        if (flagRandomAccess_ && !(packet_.flags & AV_PKT_FLAG_KEY) &&
            StartsRandomAccess(VideoStream()->codecpar->codec_id, packet_.data, packet_.size))
            packet_.flags |= AV_PKT_FLAG_KEY;
        return 0;
    }
}

int AvpReader::AdvanceToNextPacket() {
    handedOutKeyframe_ = false;
    if (deadline_.Aborted()) {
        av_packet_unref(&packet_);
        packetPending_ = false;
        return AVERROR_EXIT;
    }
    if (positionLost_) return AVERROR_EOF;
    if (packetPending_) {
        packetPending_ = false;
    } else {
        // One deadline for the whole call: a source trickling bytes cannot
        // hold a read past it.
        deadline_.Arm();
        int result;
        do {
            result = ReadVideoPacket();
        } while (result >= 0 && startAtKeyframe_ && !seenKeyframe_ &&
                 !(packet_.flags & AV_PKT_FLAG_KEY));
        // A packet that came in after the deadline fired is one FFmpeg had
        // buffered before it gave up: the call failed, whatever it holds.
        if (result >= 0 && deadline_.Fired()) result = AVERROR_EXIT;
        if (result < 0) {
            av_packet_unref(&packet_);
            return result;
        }
        NoteReceived();
        // A packet over the host's byte limit is refused with its own code.
        if (maxPacketBytes_ > 0 && packet_.size > maxPacketBytes_) {
            av_packet_unref(&packet_);
            return kPacketAboveLimit;
        }
    }
    handedOutKeyframe_ = (packet_.flags & AV_PKT_FLAG_KEY) != 0;
    if (handedOutKeyframe_) seenKeyframe_ = true;
    resumePoint_ = ResumePoint{IdOf(packet_), false};
    hasResumePoint_ = true;
    ++packetsRead_;
    return 0;
}

void AvpReader::NoteReceived() {
    if (!stats_) return;
    stats_->CountPacket(packet_.size);
    if (!countsArrivals_) return;
    stats_->NoteArrival(packet_.size, (packet_.flags & AV_PKT_FLAG_CORRUPT) != 0, packet_.pts,
                        LiveStats::SteadyNowUs());
    const int64_t wallClock = WallClockOf(packet_);
    if (wallClock != FB_NO_TIME) stats_->NoteSenderReport(wallClock);
}

int64_t AvpReader::WallClockOf(const AVPacket& packet) const {
    // RTSP gives the wall-clock time of pts 0 from the sender reports.
    const int64_t wallClockStart = formatContext_->start_time_realtime;
    return wallClockStart != AV_NOPTS_VALUE && wallClockStart > 0 && packet.pts != AV_NOPTS_VALUE
               ? wallClockStart +
                     av_rescale_q(packet.pts, VideoStream()->time_base, AVRational{1, 1000000})
               : FB_NO_TIME;
}

int32_t AvpReader::ReadNextVideoFrame(const uint8_t** data, int32_t* size, double* timeMs) {
    if (AdvanceToNextPacket() < 0) return FB_READER_READ_FAILED;
    *data = packet_.data;
    *size = packet_.size;
    *timeMs = PacketTimeMs(packet_.dts, VideoStream()->time_base);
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
    if (result == kPacketAboveLimit) return FB_READER_PACKET_TOO_LARGE;
    const AVIOContext* io = formatContext_->pb;
    if (deadline_.Fired() || result == AVERROR_EXIT || (io && io->error == AVERROR_EXIT))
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
    filled.size = packet_.size;
    filled.data = packet_.data;
    filled.pts = KnownTime(packet_.pts);
    filled.dts = KnownTime(packet_.dts);
    // FFmpeg marks an unknown duration with 0.
    filled.duration = packet_.duration != 0 ? packet_.duration : FB_NO_TIME;
    filled.ptsMs = KnownTimeMs(packet_.pts, timeBase);
    filled.dtsMs = KnownTimeMs(packet_.dts, timeBase);
    filled.isKeyframe = (packet_.flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    filled.isCorrupt = (packet_.flags & AV_PKT_FLAG_CORRUPT) ? 1 : 0;
    filled.flags = packet_.flags;
    filled.position = packet_.pos >= 0 ? packet_.pos : -1;
    filled.wallClockUs = WallClockOf(packet_);
    *out = filled;
    return FB_READER_OK;
}

}  // namespace framebridge
