#include "decoder/base_video_decoder.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "blank_packet.h"
#include "color_tags.h"
#include "convert/conversion_state.h"
#include "decoder/codec_table.h"
#include "log/log_router.h"
#include "platform/platform.h"

namespace framebridge {

// FB_DECODE_AGAIN here means the codec took nothing: pictures must be received before the same
// packet is sent again.
int32_t MapSendResult(int ffmpegResult) {
    if (ffmpegResult >= 0) return FB_DECODE_OK;
    if (ffmpegResult == AVERROR_EOF) return FB_DECODE_END_OF_STREAM;
    if (ffmpegResult == AVERROR(EINVAL)) return FB_DECODE_INVALID;
    if (ffmpegResult == AVERROR(EAGAIN)) return FB_DECODE_AGAIN;
    if (ffmpegResult == AVERROR_INVALIDDATA) return FB_DECODE_INVALID_DATA;
    return FB_DECODE_ERROR;
}

// Here FB_DECODE_AGAIN means the codec needs more input. AVERROR_INVALIDDATA has no case of its
// own, unlike in MapSendResult, and becomes FB_DECODE_ERROR.
int32_t MapReceiveResult(int ffmpegResult) {
    if (ffmpegResult >= 0) return FB_DECODE_OK;
    if (ffmpegResult == AVERROR_EOF) return FB_DECODE_END_OF_STREAM;
    if (ffmpegResult == AVERROR(EINVAL)) return FB_DECODE_INVALID;
    if (ffmpegResult == AVERROR(EAGAIN)) return FB_DECODE_AGAIN;
    return FB_DECODE_ERROR;
}

BaseVideoDecoder::BaseVideoDecoder(AVCodecID id) : codecId(id) {
    Log::EnsureErrorLogLevel();
    frame_.reset(av_frame_alloc());
}

BaseVideoDecoder::~BaseVideoDecoder() {
    // The ConversionState's converter may hold the codec's pictures, and the
    // guard and the codec context borrow the set-up bytes: each goes before
    // what it uses. The two padded buffers follow as members.
    conversionState_.reset();
    sizeGuard_.reset();
    frame_.reset();
    codecContext_.reset();
}

// The buffer is made on the first packet and refilled for later ones, so the previous packet's
// bytes are gone after this call.
int32_t BaseVideoDecoder::CopyPacketData(const uint8_t* bytes, int32_t size) {
    if (!packetBuffer_) {
        packetBuffer_.reset(new (std::nothrow) PaddedBuffer(bytes, size));
        if (!packetBuffer_) return FB_DECODE_ERROR;
    } else {
        packetBuffer_->Refill(bytes, size);
    }
    return packetBuffer_->IsValid() ? FB_DECODE_OK : FB_DECODE_ERROR;
}

int32_t BaseVideoDecoder::PrepareConversion() {
    if (!frame_) return FB_DECODE_ERROR;
    conversionState_.reset(new (std::nothrow) ConversionState());
    return conversionState_ && conversionState_->IsComplete() ? FB_DECODE_OK : FB_DECODE_ERROR;
}

void BaseVideoDecoder::ReleaseConversion() { conversionState_.reset(); }

DecodedPicture BaseVideoDecoder::Picture() const {
    DecodedPicture picture;
    picture.pixelFormat = pixelFormat_;
    picture.width = width_;
    picture.height = height_;
    picture.frame = frame_.get();
    return picture;
}

int32_t BaseVideoDecoder::ExposeFramePlanes(uint8_t* planes[8], int32_t lineSizes[8],
                                            int32_t* outPixelFormat, int32_t* outWidth,
                                            int32_t* outHeight) const {
    if (!planes || !lineSizes || !outPixelFormat || !outWidth || !outHeight)
        return FB_PLANES_NO_FRAME;
    if (IsCuda()) {
        Platform::WriteDiagnostic("ERROR: GetDecoderBackBufferUnsafe called for GPU decoder\n");
        return FB_PLANES_IN_GPU_MEMORY;
    }
    // The outputs are written even when there is no picture yet.
    const DecodedPicture current = BaseVideoDecoder::Picture();
    *outPixelFormat = current.pixelFormat;
    *outWidth = current.width;
    *outHeight = current.height;
    if (!HasPicture()) return FB_PLANES_NO_FRAME;
    for (int plane = 0; plane < 8; ++plane) {
        planes[plane] = current.frame->data[plane];
        lineSizes[plane] = current.frame->linesize[plane];
    }
    return FB_PLANES_OK;
}

void BaseVideoDecoder::SetPicture(int32_t width, int32_t height, int32_t pixelFormat) {
    width_ = width;
    height_ = height;
    pixelFormat_ = pixelFormat;
}

namespace {

// A guard that starts from the set-up bytes (none for a null buffer); null
// when no memory was left for it. SetLimits and every open make it alike.
std::unique_ptr<PictureSizeGuard> MakeSizeGuard(AVCodecID codecId, const PaddedBuffer* extradata) {
    std::unique_ptr<PictureSizeGuard> guard(new (std::nothrow) PictureSizeGuard(codecId));
    const bool ready = guard && (extradata ? guard->Reset(extradata->data, extradata->size)
                                           : guard->Reset(nullptr, 0));
    return ready ? std::move(guard) : nullptr;
}

}  // namespace

void BaseVideoDecoder::ApplyInputMode(AVCodecContext* context) const {
    // With chunks the H.264 decoder ends a picture once its last macroblock
    // is decoded, not at the end of every packet.
    if (!sliceInput_ || codecId != AV_CODEC_ID_H264) return;
    context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    // FFmpeg's single-threaded path runs error concealment after every
    // packet of a picture in chunk mode, flagging (and re-drawing) the area
    // whose slices are still to come; its slice threads finish a picture
    // once. Two slice threads are the least that take that path.
    if (context->thread_count == 1) {
        context->thread_count = 2;
        context->thread_type = FF_THREAD_SLICE;
    }
}

int32_t BaseVideoDecoder::SetLimits(int64_t newMaxPixels, int32_t newMaxPacketBytes) {
    if (newMaxPixels > 0 && !sizeGuard_) {
        sizeGuard_ = MakeSizeGuard(codecId, extradataBuffer_.get());
        if (!sizeGuard_) return FB_DECODE_ERROR;
    } else if (newMaxPixels == 0) {
        sizeGuard_.reset();
    }
    maxPixels_ = newMaxPixels;
    maxPacketBytes_ = newMaxPacketBytes;
    // The codec's own check stays as a second net.
    if (codecContext_) codecContext_->max_pixels = maxPixels_ > 0 ? maxPixels_ : INT_MAX;
    return FB_DECODE_OK;
}

int32_t BaseVideoDecoder::Send(const uint8_t* bytes, int32_t size, const PacketTimes& times) {
    if (!codecContext_) return FB_DECODE_INVALID;
    if (maxPacketBytes_ > 0 && size > maxPacketBytes_) return FB_DECODE_INVALID;
    if (CopyPacketData(bytes, size) != FB_DECODE_OK) return FB_DECODE_ERROR;
    if (sizeGuard_ && sizeGuard_->Exceeds(packetBuffer_->data, packetBuffer_->size, maxPixels_))
        return FB_DECODE_INVALID_DATA;

    // No reference-counted buffer: FFmpeg copies the bytes during the call.
    // Of the host's flags only those that describe the picture reach the
    // codec; "trusted" would let a host vouch for bytes it did not check.
    constexpr int kPictureFlags = AV_PKT_FLAG_KEY | AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD |
                                  AV_PKT_FLAG_DISPOSABLE;
    AVPacket packet;
    InitBlankPacket(&packet);
    packet.data = packetBuffer_->data;
    packet.size = packetBuffer_->size;
    packet.pts = times.pts;
    packet.dts = times.dts;
    packet.duration = times.duration;
    packet.flags = times.flags & kPictureFlags;
    return SendToCodec(&packet);
}

namespace {

FbFrameInfo DescribeFrame(const AVFrame* decoded, int32_t width, int32_t height,
                          int32_t pixelFormat) {
    FbFrameInfo info{};
    info.width = width;
    info.height = height;
    info.pixelFormat = pixelFormat;
    // FFmpeg's best-effort time is used rather than the frame's raw pts, which may be missing.
    info.pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp
                                                                : FB_NO_TIME;
    // FFmpeg writes 0 for an unknown duration.
    info.duration = decoded->pkt_duration != 0 ? decoded->pkt_duration : FB_NO_TIME;
    info.isKeyframe = decoded->key_frame ? 1 : 0;
    const char type = av_get_picture_type_char(decoded->pict_type);
    info.pictureType = type == '?' ? 0 : type;
    info.interlaced = decoded->interlaced_frame ? 1 : 0;
    info.topFieldFirst = decoded->top_field_first ? 1 : 0;
    // Both terms must be positive: 16:11 passes through, while 0:1 or 5:0 is reported as 0:1,
    // FFmpeg's form for unknown.
    const bool sarKnown = decoded->sample_aspect_ratio.num > 0 &&
                          decoded->sample_aspect_ratio.den > 0;
    info.sarNum = sarKnown ? decoded->sample_aspect_ratio.num : 0;
    info.sarDen = sarKnown ? decoded->sample_aspect_ratio.den : 1;
    // A YUVJ format is full range by definition, so it overrides whatever range the frame is
    // tagged with.
    info.colorRange = NormalizeYuvjFormat(decoded->format) != decoded->format
                          ? AVCOL_RANGE_JPEG
                          : KnownColorRange(RawTag(decoded->color_range));
    info.colorSpace = KnownColorSpace(RawTag(decoded->colorspace));
    info.colorPrimaries = KnownColorPrimaries(RawTag(decoded->color_primaries));
    info.colorTransfer = KnownColorTransfer(RawTag(decoded->color_trc));
    info.isCorrupt = (decoded->flags & AV_FRAME_FLAG_CORRUPT) || decoded->decode_error_flags ? 1
                                                                                             : 0;
    return info;
}

}  // namespace

int32_t BaseVideoDecoder::SendDiscarding(const uint8_t* bytes, int32_t size,
                                         const PacketTimes& times, AVDiscard level) {
    discard_ = level;
    const int32_t sent = Send(bytes, size, times);
    discard_ = AVDISCARD_NONE;
    return sent;
}

int32_t BaseVideoDecoder::SendToCodec(const AVPacket* packet) {
    // The codec reads the level as it takes the packet (frame threads copy
    // it to the thread the packet goes to), so it holds for this one.
    codecContext_->skip_frame = packet ? discard_ : AVDISCARD_NONE;
    return MapSendResult(avcodec_send_packet(codecContext_.get(), packet));
}

int32_t BaseVideoDecoder::ReceiveFromCodec() {
    if (!codecContext_) return FB_DECODE_INVALID;
    const int result = avcodec_receive_frame(codecContext_.get(), frame_.get());
    if (result < 0) return MapReceiveResult(result);
    RecordPicture(frame_.get());
    lastFrameInfo_ = DescribeFrame(frame_.get(), width_, height_, pixelFormat_);
    hasLastFrameInfo_ = true;
    return FB_DECODE_OK;
}

int32_t BaseVideoDecoder::SendEndOfStream() {
    if (!codecContext_) return FB_DECODE_INVALID;
    return SendToCodec(nullptr);
}

int32_t BaseVideoDecoder::Flush() {
    if (!codecContext_) return FB_DECODE_INVALID;
    avcodec_flush_buffers(codecContext_.get());
    return FB_DECODE_OK;
}

int32_t BaseVideoDecoder::OpenContext(BorrowedExtradataContextPtr context, const AVCodec* decoder,
                                      const uint8_t* extradata, int32_t size) {
    if (maxPacketBytes_ > 0 && size > maxPacketBytes_) return FB_DECODE_ERROR;
    std::unique_ptr<PaddedBuffer> newExtradata(new (std::nothrow) PaddedBuffer(extradata, size));
    if (!newExtradata || !newExtradata->IsValid()) return FB_DECODE_ERROR;
    context->extradata = newExtradata->data;
    context->extradata_size = newExtradata->size;

    // A limit the open could not keep fails it like any other failure.
    std::unique_ptr<PictureSizeGuard> newGuard;
    if (maxPixels_ > 0) {
        context->max_pixels = maxPixels_;
        newGuard = MakeSizeGuard(codecId, newExtradata.get());
        if (!newGuard) return FB_DECODE_ERROR;
    }

    if (avcodec_open2(context.get(), decoder, nullptr) != 0) return FB_DECODE_ERROR;

    // The earlier guard and context still point into the earlier bytes:
    // they go (bytes detached) before the bytes themselves.
    sizeGuard_ = std::move(newGuard);
    codecContext_ = std::move(context);
    extradataBuffer_ = std::move(newExtradata);
    openedCodec_ = decoder;
    return FB_DECODE_OK;
}

}  // namespace framebridge
