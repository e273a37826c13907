#include "decoder/video_decoder.h"

#include <utility>

#include "convert/conversion_state.h"
#include "convert/threaded_scale.h"
#include "decoder/codec_table.h"

namespace framebridge {

int32_t VideoDecoder::Open(const uint8_t* extradata, int32_t size) {
    const AVCodec* decoder = avcodec_find_decoder(codecId);
    // Bound to the codec of the previous successful open (none at first);
    // avcodec_open2 binds it to `decoder`.
    BorrowedExtradataContextPtr context(avcodec_alloc_context3(OpenedCodec()));
    if (!context) return FB_DECODE_ERROR;
    // Automatic decoding threads leave cores to the output's own threads.
    if (ThreadCount() > 0) context->thread_count = ThreadCount();
    if (ThreadCount() == 0) context->thread_count = DecodingThreadsBeside(Conversion().threadCount);
    context->thread_type = ThreadType();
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
