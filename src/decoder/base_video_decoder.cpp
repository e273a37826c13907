#include "decoder/base_video_decoder.h"

#include <climits>
#include <cstring>
#include <new>

#include "blank_packet.h"
#include "decoder/codec_table.h"
#include "decoder/color_tags.h"
#include "log/log_router.h"

namespace Decoder {

int32_t MapSendResult(int ffmpegResult) {
    if (ffmpegResult >= 0) return FB_DECODE_OK;
    if (ffmpegResult == AVERROR_EOF) return FB_DECODE_END_OF_STREAM;
    if (ffmpegResult == AVERROR(EINVAL)) return FB_DECODE_INVALID;
    if (ffmpegResult == AVERROR(EAGAIN)) return FB_DECODE_AGAIN;
    if (ffmpegResult == AVERROR_INVALIDDATA) return FB_DECODE_INVALID_DATA;
    return FB_DECODE_ERROR;
}

int32_t MapReceiveResult(int ffmpegResult) {
    if (ffmpegResult >= 0) return FB_DECODE_OK;
    if (ffmpegResult == AVERROR_EOF) return FB_DECODE_END_OF_STREAM;
    if (ffmpegResult == AVERROR(EINVAL)) return FB_DECODE_INVALID;
    if (ffmpegResult == AVERROR(EAGAIN)) return FB_DECODE_AGAIN;
    return FB_DECODE_ERROR;
}

void ReleaseCodecContext(AVCodecContext** context) {
    if (!*context) return;
    (*context)->extradata = nullptr;
    (*context)->extradata_size = 0;
    avcodec_free_context(context);
}

BaseVideoDecoder::BaseVideoDecoder(AVCodecID id) : codecId(id) {
    Log::EnsureErrorLogLevel();
    frame = av_frame_alloc();
}

BaseVideoDecoder::~BaseVideoDecoder() {
    // The guard borrows the set-up bytes: it goes first.
    delete sizeGuard;
    sizeGuard = nullptr;
    av_frame_free(&frame);
    delete packetBuffer;
    packetBuffer = nullptr;
    if (extradataBuffer) {
        if (codecContext) {
            codecContext->extradata = nullptr;
            codecContext->extradata_size = 0;
        }
        delete extradataBuffer;
        extradataBuffer = nullptr;
    }
    avcodec_free_context(&codecContext);
}

int32_t BaseVideoDecoder::CopyPacketData(const uint8_t* bytes, int32_t size) {
    if (!packetBuffer) {
        packetBuffer = new (std::nothrow) PaddedBuffer(bytes, size);
        if (!packetBuffer) return -1;
    } else {
        packetBuffer->Refill(bytes, size);
    }
    return packetBuffer->IsValid() ? 0 : -1;
}

int32_t BaseVideoDecoder::GetFrameInfo(AVFrame** outFrame, int32_t* outPixelFormat,
                                       int32_t* outWidth, int32_t* outHeight) const {
    *outFrame = frame;
    *outPixelFormat = pixelFormat;
    *outWidth = width;
    *outHeight = height;
    return HasValidFrameInfo() ? 0 : -1;
}

void BaseVideoDecoder::SetFrameInfo(int32_t newWidth, int32_t newHeight, int32_t newPixelFormat) {
    width = newWidth;
    height = newHeight;
    pixelFormat = newPixelFormat;
}

int32_t BaseVideoDecoder::SetLimits(int64_t newMaxPixels, int32_t newMaxPacketBytes) {
    PictureSizeGuard* guard = nullptr;
    if (newMaxPixels > 0 && !sizeGuard) {
        guard = new (std::nothrow) PictureSizeGuard(codecId);
        const bool ready = guard && (extradataBuffer ? guard->Reset(extradataBuffer->data,
                                                                   extradataBuffer->size)
                                                     : guard->Reset(nullptr, 0));
        if (!ready) {
            delete guard;
            return -1;
        }
        sizeGuard = guard;
    } else if (newMaxPixels == 0) {
        delete sizeGuard;
        sizeGuard = nullptr;
    }
    maxPixels = newMaxPixels;
    maxPacketBytes = newMaxPacketBytes;
    // The codec's own check stays as a second net.
    if (codecContext) codecContext->max_pixels = maxPixels > 0 ? maxPixels : INT_MAX;
    return 0;
}

int32_t BaseVideoDecoder::Send(const uint8_t* bytes, int32_t size, const PacketTimes& times) {
    if (!codecContext) return FB_DECODE_INVALID;
    if (maxPacketBytes > 0 && size > maxPacketBytes) return FB_DECODE_INVALID;
    if (CopyPacketData(bytes, size) != 0) return FB_DECODE_ERROR;
    if (sizeGuard && sizeGuard->Exceeds(packetBuffer->data, packetBuffer->size, maxPixels))
        return FB_DECODE_INVALID_DATA;

    // No reference-counted buffer: FFmpeg copies the bytes during the call.
    // Of the host's flags only those that describe the picture reach the
    // codec; "trusted" would let a host vouch for bytes it did not check.
    constexpr int kPictureFlags =
        AV_PKT_FLAG_KEY | AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_DISPOSABLE;
    AVPacket packet;
    InitBlankPacket(&packet);
    packet.data = packetBuffer->data;
    packet.size = packetBuffer->size;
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
    info.pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp
                                                                : FB_NO_TIME;
    info.duration = decoded->pkt_duration != 0 ? decoded->pkt_duration : FB_NO_TIME;
    info.isKeyframe = decoded->key_frame ? 1 : 0;
    const char type = av_get_picture_type_char(decoded->pict_type);
    info.pictureType = type == '?' ? 0 : type;
    info.interlaced = decoded->interlaced_frame ? 1 : 0;
    info.topFieldFirst = decoded->top_field_first ? 1 : 0;
    const bool sarKnown = decoded->sample_aspect_ratio.num > 0 && decoded->sample_aspect_ratio.den > 0;
    info.sarNum = sarKnown ? decoded->sample_aspect_ratio.num : 0;
    info.sarDen = sarKnown ? decoded->sample_aspect_ratio.den : 1;
    info.colorRange = NormalizeYuvjFormat(decoded->format) != decoded->format
                          ? AVCOL_RANGE_JPEG
                          : KnownColorRange(RawTag(decoded->color_range));
    info.colorSpace = KnownColorSpace(RawTag(decoded->colorspace));
    info.colorPrimaries = KnownColorPrimaries(RawTag(decoded->color_primaries));
    info.colorTransfer = KnownColorTransfer(RawTag(decoded->color_trc));
    info.isCorrupt = (decoded->flags & AV_FRAME_FLAG_CORRUPT) || decoded->decode_error_flags ? 1 : 0;
    return info;
}

}  // namespace

bool BaseVideoDecoder::DescribeLastFrame(FbFrameInfo* info) const {
    if (!hasLastFrameInfo) return false;
    *info = lastFrameInfo;
    return true;
}

int32_t BaseVideoDecoder::SendToCodec(const AVPacket* packet) {
    codecContext->skip_frame = AVDISCARD_NONE;
    return MapSendResult(avcodec_send_packet(codecContext, packet));
}

int32_t BaseVideoDecoder::ReceiveFromCodec() {
    if (!codecContext) return FB_DECODE_INVALID;
    const int result = avcodec_receive_frame(codecContext, frame);
    if (result < 0) return MapReceiveResult(result);
    UpdateFrameInfo(codecContext, frame);
    lastFrameInfo = DescribeFrame(frame, width, height, pixelFormat);
    hasLastFrameInfo = true;
    return FB_DECODE_OK;
}

int32_t BaseVideoDecoder::SendEndOfStream() {
    if (!codecContext) return FB_DECODE_INVALID;
    return SendToCodec(nullptr);
}

int32_t BaseVideoDecoder::Flush() {
    if (!codecContext) return FB_DECODE_INVALID;
    avcodec_flush_buffers(codecContext);
    return FB_DECODE_OK;
}

int32_t BaseVideoDecoder::OpenContext(AVCodecContext* context, const AVCodec* decoder,
                                      const uint8_t* extradata, int32_t size) {
    if (maxPacketBytes > 0 && size > maxPacketBytes) {
        ReleaseCodecContext(&context);
        return -1;
    }
    auto* newExtradata = new (std::nothrow) PaddedBuffer(extradata, size);
    if (!newExtradata || !newExtradata->IsValid()) {
        delete newExtradata;
        ReleaseCodecContext(&context);
        return -1;
    }
    context->extradata = newExtradata->data;
    context->extradata_size = newExtradata->size;

    // A limit the open could not keep fails it like any other failure.
    PictureSizeGuard* newGuard = nullptr;
    if (maxPixels > 0) {
        context->max_pixels = maxPixels;
        newGuard = new (std::nothrow) PictureSizeGuard(codecId);
        if (!newGuard || !newGuard->Reset(newExtradata->data, newExtradata->size)) {
            delete newGuard;
            ReleaseCodecContext(&context);
            delete newExtradata;
            return -1;
        }
    }

    if (avcodec_open2(context, decoder, nullptr) != 0) {
        delete newGuard;
        ReleaseCodecContext(&context);
        delete newExtradata;
        return -1;
    }

    // The earlier guard and context still point into the earlier bytes:
    // release them (bytes detached) before the bytes themselves.
    delete sizeGuard;
    sizeGuard = newGuard;
    ReleaseCodecContext(&codecContext);
    delete extradataBuffer;
    codecContext = context;
    extradataBuffer = newExtradata;
    codec = decoder;
    return 0;
}

}  // namespace Decoder
