#include "decoder/video_decoder.h"

#include <utility>

#include "decoder/codec_table.h"

namespace framebridge {

int32_t VideoDecoder::Open(const uint8_t* extradata, int32_t size) {
    const AVCodec* decoder = avcodec_find_decoder(codecId);
    // Bound to the codec of the previous successful open (none at first);
    // avcodec_open2 binds it to `decoder`.
    BorrowedExtradataContextPtr context(avcodec_alloc_context3(OpenedCodec()));
    if (!context) return FB_DECODE_ERROR;
    if (ThreadCount() >= 0) context->thread_count = ThreadCount();
    ApplyInputMode(context.get());
    return OpenContext(std::move(context), decoder, extradata, size);
}

int32_t VideoDecoder::Receive() { return ReceiveFromCodec(); }

void VideoDecoder::RecordPicture(const AVFrame* decoded) {
    // The frame's own size, not the context's: after a size change the codec
    // still hands out pictures of the old size that the context no longer
    // describes, and a larger size would make delivery read past the planes.
    SetPicture(decoded->width, decoded->height, NormalizeYuvjFormat(decoded->format));
}

}  // namespace framebridge
