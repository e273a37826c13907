/*
 * Runs one decode job by two routes, through the library's calls and through FFmpeg directly, and
 * reports frames, packets, wall time and CPU time for each. Both routes open a file or a memory
 * block, send each video packet, take out the pictures that are ready after it, and drain the rest
 * at the end of the stream. Delivered pictures overwrite one buffer owned by the caller, so only
 * the counts outlast a run. A second pair of functions times packet reading alone, with opening
 * left out. Two process-wide globals affect runs: the hook serves both routes, the packet switch
 * only the FFmpeg one.
 */
#include "pipelines.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "framebridge.h"

// When set, it is called by both routes with the zero-based index of each picture, before the
// count goes up. Its own time falls inside the measured time.
FrameHook g_frameHook = nullptr;
// Read once while the program starts, so changing the environment later has no effect. Only
// presence counts: even a value of "0" turns it on.
bool g_rawSendsBarePackets = std::getenv("FB_BENCH_RAW_BARE_PACKETS") != nullptr;

// The monotonic clock is not moved by changes to the system time, and its starting point is
// arbitrary, so only differences between two readings mean anything.
double NowSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Works on its own copy, so the caller's order survives. An even count averages the two middle
// values: {1, 2, 4, 10} gives 3. An empty list gives NaN, which makes any ordering comparison
// false.
double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// Sums the time of all threads, so it can exceed wall time: four threads busy for one second add
// up to about four seconds.
double ProcessCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The second field of statm is the resident size in pages, and the factor takes a page as 4 KiB:
// 2560 pages give 10240. If the file cannot be opened or parsed, the result is 0.
long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * 4;
}

// Linux gives this figure in KiB. It is a high-water mark for the whole process and never falls,
// so a run includes the peak of whatever ran before it.
long PeakResidentKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A file that cannot be opened gives an empty vector, not an error, so callers have to check the
// size.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int PixelFormatOfCode(int32_t code) {
    switch (code) {
        case FB_PIXEL_CODE_BGR24: return AV_PIX_FMT_BGR24;
        case FB_PIXEL_CODE_RGB24: return AV_PIX_FMT_RGB24;
        case FB_PIXEL_CODE_RGBA: return AV_PIX_FMT_RGBA;
        case FB_PIXEL_CODE_BGRA: return AV_PIX_FMT_BGRA;
        case FB_PIXEL_CODE_YUV420P: return AV_PIX_FMT_YUV420P;
        // A code not listed above is treated as BGR24 and not reported.
        default: return AV_PIX_FMT_BGR24;
    }
}

// ---------------------------------------------------------------------------
// Through the library.
// ---------------------------------------------------------------------------

namespace {

// Empties the decoder, each picture overwriting the last one in buffer. Needing more input and
// reaching the end are the two normal ways to stop; any other status, or a failed delivery,
// returns false with the pictures so far still counted.
bool LibDeliverAll(void** decoder, uint8_t* buffer, DecodeResult& result) {
    int32_t status;
    while ((status = ReceiveFrame(decoder)) == FB_DECODE_OK) {
        if (FillOutBuffer(decoder, buffer) != FB_OUTPUT_OK) return false;
        if (g_frameHook) g_frameHook(result.frames);
        ++result.frames;
    }
    return status == FB_DECODE_AGAIN || status == FB_DECODE_END_OF_STREAM;
}

}  // namespace

extern "C" __attribute__((noinline)) DecodeResult RunLibDecode(const DecodeJob& job) {
    DecodeResult result;
    // The clocks start before opening and stop after closing, so probing, decoder set-up and
    // teardown are part of the figures, as in RunRawDecode.
    const double start = NowSeconds();
    const double cpuStart = ProcessCpuSeconds();
    void* reader = nullptr;
    const int32_t opened =
        job.block ? avpOpenMemory(job.block->data(), static_cast<int32_t>(job.block->size()), &reader)
                  : avpOpen(job.path.c_str(), &reader);
    if (opened != FB_READER_OK) return result;
    AvpStreamInfo stream{};
    stream.structSize = sizeof stream;
    avpGetStreamInfo(reader, &stream);
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = 0;
    avpGetExtradata(reader, &extradata, &extradataSize);

    void* decoder = nullptr;
    bool ok = CreateEX(&decoder, stream.codecCode) == 0;
    // A negative count leaves the decoder's own default in place, while 0 is passed on as a
    // request.
    if (ok && job.threads >= 0) ok = SetDecoderThreadCount(&decoder, job.threads) == 0;
    if (ok && job.outputThreads != 1) ok = SetOutputThreadCount(&decoder, job.outputThreads) == 0;
    ok = ok && SetExtradataBuffer(&decoder, extradata, extradataSize) == 0;
    ok = ok && SetOutFrameFormat(&decoder, 0, job.output.code, job.output.width,
                                 job.output.height) == 0;
    const uint8_t* data;
    int32_t size;
    double timeMs;
    while (ok && avpReadNextVideoFrame(reader, &data, &size, &timeMs) == FB_READER_OK) {
        ++result.packets;
        int32_t sent;
        // This status means the packet was not taken: pictures have to come out first, then the
        // same bytes are offered again.
        while ((sent = SendPacket(&decoder, data, size)) == FB_DECODE_AGAIN)
            ok = LibDeliverAll(&decoder, job.buffer, result);
        // A damaged packet is skipped but still counted, and does not fail the run. RunRawDecode
        // does the same, which keeps the two sides' counts comparable.
        if (sent == FB_DECODE_INVALID_DATA) continue;
        ok = ok && sent == FB_DECODE_OK && LibDeliverAll(&decoder, job.buffer, result);
    }
    // Pictures held back for reordering or by frame threads come out only after the end is
    // signalled; without this step the last ones would be missing from the count.
    if (ok) ok = SendEndOfStream(&decoder) == 0 && LibDeliverAll(&decoder, job.buffer, result);
    FreeDecoder(&decoder);
    avpClose(reader);
    result.seconds = NowSeconds() - start;
    result.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    result.ok = ok;
    return result;
}

// ---------------------------------------------------------------------------
// Directly against FFmpeg.
// ---------------------------------------------------------------------------

namespace {

// A view of the caller's block, which must outlive it. position stays between 0 and size.
struct MemoryInput {
    const uint8_t* data;
    int64_t position;
    int64_t size;
};

// FFmpeg's read callback. With requests of 4096 bytes, a block of 10000 yields 4096, 4096 and
// 1808, then AVERROR_EOF; FFmpeg expects that code at the end and not a count of 0.
int MemoryRead(void* opaque, uint8_t* buffer, int requested) {
    auto* input = static_cast<MemoryInput*>(opaque);
    const int64_t remaining = input->size - input->position;
    if (remaining <= 0) return AVERROR_EOF;
    const int count = remaining < requested ? static_cast<int>(remaining) : requested;
    std::memcpy(buffer, input->data + input->position, static_cast<size_t>(count));
    input->position += count;
    return count;
}

int64_t MemorySeek(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<MemoryInput*>(opaque);
    // With this flag FFmpeg is asking for the total size, so the position must not move.
    if (whence & AVSEEK_SIZE) return input->size;
    int64_t base = 0;
    // AVSEEK_FORCE is a hint added to whence, so it is masked off before the comparison.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = input->position; break;
        case SEEK_END: base = input->size; break;
        default: return AVERROR(EINVAL);
    }
    // Checks the offset against the room on either side before adding it. With size 100 and
    // position 40, SEEK_CUR accepts -40 to 60. Landing exactly on 100 is allowed, and the next
    // read then reports the end.
    if (offset < -base || offset > input->size - base) return AVERROR(EINVAL);
    input->position = base + offset;
    return input->position;
}

// A demuxer over a file or a memory block, as a direct FFmpeg program opens it.
struct RawInput {
    AVFormatContext* format = nullptr;
    // Stays null for a file path, which is how the destructor knows whether there is custom I/O to
    // free.
    AVIOContext* io = nullptr;
    // FFmpeg keeps a pointer to this member for its callbacks, so the object must stay where it is
    // once Open has run on a block.
    MemoryInput memory{nullptr, 0, 0};
    int stream = -1;

    bool Open(const std::string& path, const std::vector<uint8_t>* block) {
        // Allocated by hand because pb has to be set before avformat_open_input, which then reads
        // through it and opens no file.
        format = avformat_alloc_context();
        if (block) {
            memory = MemoryInput{block->data(), 0, static_cast<int64_t>(block->size())};
            auto* ioBuffer = static_cast<uint8_t*>(av_malloc(4096));
            io = avio_alloc_context(ioBuffer, 4096, 0, &memory, MemoryRead, nullptr, MemorySeek);
            format->pb = io;
        }
        // On failure FFmpeg frees the context and sets format to null, which avformat_close_input
        // in the destructor accepts.
        if (avformat_open_input(&format, block ? "" : path.c_str(), nullptr, nullptr) < 0)
            return false;
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        for (unsigned index = 0; index < format->nb_streams; ++index)
            if (format->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                stream = static_cast<int>(index);
                break;
            }
        return stream >= 0;
    }
    // The demuxer goes first because it may still use io. FFmpeg leaves custom I/O to its creator,
    // and the buffer is freed through io->buffer because FFmpeg may have replaced the one first
    // handed over.
    ~RawInput() {
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// The YUVJ formats have the same memory layout as their plain YUV names and differ only in stating
// full-range samples.
bool IsFullRangeName(int format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
           format == AV_PIX_FMT_YUVJ411P;
}

int PlainName(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: return format;
    }
}

// Reverses PlainName for the five formats listed. Others pass through, so an RGB destination such
// as BGR24 keeps its name.
int FullRangeName(int format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P: return AV_PIX_FMT_YUVJ420P;
        case AV_PIX_FMT_YUV422P: return AV_PIX_FMT_YUVJ422P;
        case AV_PIX_FMT_YUV444P: return AV_PIX_FMT_YUVJ444P;
        case AV_PIX_FMT_YUV440P: return AV_PIX_FMT_YUVJ440P;
        case AV_PIX_FMT_YUV411P: return AV_PIX_FMT_YUVJ411P;
        default: return format;
    }
}

int SwsMatrixOf(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        // Also covers streams that state no matrix; FFmpeg gives this constant the same value as
        // its ITU-601 one.
        default: return SWS_CS_DEFAULT;
    }
}

// The scaler a careful FFmpeg program builds for this frame: full-range
// sources named by their YUVJ format, the source's matrix on both sides, and
// accurate rounding for a pure format change at a size that is not a
// multiple of 8 (fast bilinear alone is visibly off there).
SwsContext* MakeScaler(const AVFrame* frame, int outFormat, int outWidth, int outHeight) {
    const int plain = PlainName(frame->format);
    const bool full = IsFullRangeName(frame->format) || frame->color_range == AVCOL_RANGE_JPEG;
    // Compared with the plain name, so YUVJ420P to YUV420P at the same size is not a format
    // change. For one that is, 1920x1080 needs no extra flag, since 1080 = 135 * 8, while 854x480
    // gets it, since 854 leaves 6.
    const bool pure = outWidth == frame->width && outHeight == frame->height && outFormat != plain;
    int flags = SWS_FAST_BILINEAR;
    if (pure && (frame->width % 8 != 0 || frame->height % 8 != 0)) flags |= SWS_ACCURATE_RND;
    const int source = full ? FullRangeName(plain) : plain;
    const int destination = full ? FullRangeName(outFormat) : outFormat;
    SwsContext* context = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(source),
                                         outWidth, outHeight, static_cast<AVPixelFormat>(destination),
                                         flags, nullptr, nullptr, nullptr);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(plain));
    // RGB sources and those with fewer than three components have no YUV matrix to set, so the
    // scaler is returned as built. A null context also leaves here, for the caller to test.
    if (!context || !descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) ||
        descriptor->nb_components < 3)
        return context;
    int *inverse, *table, sourceFull, destinationFull, brightness, contrast, saturation;
    // The current settings are read first so that only the matrices change; ranges, brightness,
    // contrast and saturation are written back as they were.
    if (sws_getColorspaceDetails(context, &inverse, &sourceFull, &table, &destinationFull,
                                 &brightness, &contrast, &saturation) >= 0) {
        const int* matrix = sws_getCoefficients(SwsMatrixOf(frame->colorspace));
        sws_setColorspaceDetails(context, matrix, sourceFull, matrix, destinationFull, brightness,
                                 contrast, saturation);
    }
    return context;
}

// The first picture fixes the scaler, the output size and the plane pointers into buffer, and
// later calls reuse them. One object therefore serves a single stream, request and buffer.
struct RawDelivery {
    SwsContext* scaler = nullptr;
    int outFormat;
    int outWidth = 0, outHeight = 0;
    uint8_t* planes[4] = {};
    int lines[4] = {};

    bool Deliver(const AVFrame* frame, const OutputRequest& request, uint8_t* buffer) {
        if (!scaler) {
            outFormat = PixelFormatOfCode(request.code);
            // A size counts only when both sides are positive; 1280x0 falls back to the picture's
            // own size.
            const bool stated = request.width > 0 && request.height > 0;
            outWidth = stated ? request.width : frame->width;
            outHeight = stated ? request.height : frame->height;
            scaler = MakeScaler(frame, outFormat, outWidth, outHeight);
            if (!scaler) return false;
            av_image_fill_arrays(planes, lines, buffer, static_cast<AVPixelFormat>(outFormat),
                                 outWidth, outHeight, 1);
        }
        return sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, lines) > 0;
    }
    // sws_freeContext accepts null, so a run that delivered nothing needs no special case.
    ~RawDelivery() { sws_freeContext(scaler); }
};

// The counterpart of LibDeliverAll, with the same normal endings. decodeOnly skips only the
// conversion; the hook and the count still run. One frame serves throughout because
// avcodec_receive_frame releases its old contents first.
bool RawDeliverAll(AVCodecContext* codec, AVFrame* frame, RawDelivery& delivery,
                   const DecodeJob& job, DecodeResult& result) {
    int status;
    while ((status = avcodec_receive_frame(codec, frame)) >= 0) {
        if (!job.decodeOnly && !delivery.Deliver(frame, job.output, job.buffer)) return false;
        if (g_frameHook) g_frameHook(result.frames);
        ++result.frames;
    }
    return status == AVERROR(EAGAIN) || status == AVERROR_EOF;
}

}  // namespace

extern "C" __attribute__((noinline)) DecodeResult RunRawDecode(const DecodeJob& job) {
    DecodeResult result;
    const double start = NowSeconds();
    const double cpuStart = ProcessCpuSeconds();
    {
        // The inner block destroys the scaler and the demuxer before the clocks are read below, so
        // their teardown is timed too.
        RawInput input;
        if (!input.Open(job.path, job.block)) return result;
        const AVCodecParameters* parameters = input.format->streams[input.stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext* codec = avcodec_alloc_context3(decoder);
        // The library hands the decoder the set-up bytes and nothing else
        // from the container: so does this program.
        if (parameters->extradata_size > 0) {
            // The codec context frees this memory itself, so it needs its own av_malloc copy. The
            // zeroed padding is required because FFmpeg's bitstream readers may read past the end
            // of the data.
            codec->extradata = static_cast<uint8_t*>(
                av_mallocz(static_cast<size_t>(parameters->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(codec->extradata, parameters->extradata,
                        static_cast<size_t>(parameters->extradata_size));
            codec->extradata_size = parameters->extradata_size;
        }
        if (job.threads >= 0) codec->thread_count = job.threads;
        bool ok = avcodec_open2(codec, decoder, nullptr) == 0;
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        RawDelivery delivery;
        while (ok && av_read_frame(input.format, packet) >= 0) {
            if (packet->stream_index != input.stream) {
                av_packet_unref(packet);
                continue;
            }
            ++result.packets;
            // bare borrows the bytes without holding a reference, so packet has to stay alive
            // until the send is over. FFmpeg copies data that is not reference-counted, and that
            // copy is then part of this route's time.
            AVPacket bare;
            AVPacket* toSend = packet;
            if (g_rawSendsBarePackets) {
                // The packet as the library hands it over: bytes only.
                std::memset(&bare, 0, sizeof bare);
                // Zero would be a real timestamp, so the fields cleared by memset have to be
                // marked as unset.
                bare.pts = bare.dts = AV_NOPTS_VALUE;
                bare.pos = -1;
                bare.data = packet->data;
                bare.size = packet->size;
                toSend = &bare;
            }
            int sent;
            while ((sent = avcodec_send_packet(codec, toSend)) == AVERROR(EAGAIN))
                ok = RawDeliverAll(codec, frame, delivery, job, result);
            // Released only after the retries, because toSend points to this packet or to its
            // bytes.
            av_packet_unref(packet);
            if (sent == AVERROR_INVALIDDATA) continue;
            ok = ok && sent >= 0 && RawDeliverAll(codec, frame, delivery, job, result);
        }
        // A null packet is FFmpeg's signal for the end of the stream and starts the draining of
        // delayed pictures.
        if (ok) ok = avcodec_send_packet(codec, nullptr) == 0 && RawDeliverAll(codec, frame, delivery, job, result);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        result.ok = ok;
    }
    result.seconds = NowSeconds() - start;
    result.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    return result;
}

extern "C" __attribute__((noinline)) long LibReadPackets(void* reader) {
    const uint8_t* data;
    int32_t size;
    double timeMs;
    long packets = 0;
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == FB_READER_OK) ++packets;
    return packets;
}

extern "C" __attribute__((noinline)) long RawReadPackets(AVFormatContext* format, int stream,
                                                         AVPacket* packet) {
    long packets = 0;
    while (av_read_frame(format, packet) >= 0) {
        // FFmpeg returns packets of every stream, audio included, so only those of the chosen one
        // are counted, though the reading of all of them is timed.
        if (packet->stream_index == stream) ++packets;
        av_packet_unref(packet);
    }
    return packets;
}

DecodeResult LibReadAll(const std::string& path, const std::vector<uint8_t>* block) {
    DecodeResult result;
    void* reader = nullptr;
    const int32_t opened =
        block ? avpOpenMemory(block->data(), static_cast<int32_t>(block->size()), &reader)
              : avpOpen(path.c_str(), &reader);
    if (opened != FB_READER_OK) return result;
    // Unlike RunLibDecode, the clock starts after opening, so only the reading loop is measured.
    // cpuSeconds is not filled in here.
    const double start = NowSeconds();
    result.packets = LibReadPackets(reader);
    result.seconds = NowSeconds() - start;
    avpClose(reader);
    result.ok = result.packets > 0;
    return result;
}

DecodeResult RawReadAll(const std::string& path, const std::vector<uint8_t>* block) {
    DecodeResult result;
    RawInput input;
    if (!input.Open(path, block)) return result;
    AVPacket* packet = av_packet_alloc();
    const double start = NowSeconds();
    result.packets = RawReadPackets(input.format, input.stream, packet);
    result.seconds = NowSeconds() - start;
    av_packet_free(&packet);
    // A read error ends the loop just as the end of the file does, so success means only that at
    // least one packet was read.
    result.ok = result.packets > 0;
    return result;
}
