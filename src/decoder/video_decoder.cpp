#include "decoder/video_decoder.h"

#include "decoder/codec_table.h"

namespace Decoder {

int32_t VideoDecoder::Open(const uint8_t* extradata, int32_t size) {
    const AVCodec* decoder = avcodec_find_decoder(codecId);
    // Bound to the codec of the previous successful open (none at first);
    // avcodec_open2 binds it to `decoder`.
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return -1;
    if (threadCount >= 0) context->thread_count = threadCount;
    return OpenContext(context, decoder, extradata, size);
}

int32_t VideoDecoder::Receive() {
    if (!codecContext) return kDecodeInvalid;
    const int result = avcodec_receive_frame(codecContext, frame);
    if (result < 0) return MapReceiveResult(result);
    UpdateFrameInfo(codecContext, frame);
    return kDecodeOk;
}

void VideoDecoder::UpdateFrameInfo(AVCodecContext* context, AVFrame* decoded) {
    if (context->width == width && context->height == height &&
        NormalizeYuvjFormat(context->pix_fmt) == pixelFormat)
        return;
    SetFrameInfo(context->width, context->height, NormalizeYuvjFormat(decoded->format));
}

}  // namespace Decoder
