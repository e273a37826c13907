#include "decoder/mpeg4_picture_size.h"

#include "decoder/padded_buffer.h"
#include "ffmpeg_ptr.h"

namespace framebridge {

void ApplyMpeg4PictureSize(AVCodecContext* context, const uint8_t* extradata, int32_t size) {
    if (!extradata || size <= 0) return;
    PaddedBuffer bytes(extradata, size);  // parsers read past the payload
    if (!bytes.IsValid()) return;
    const ParserPtr parser(av_parser_init(AV_CODEC_ID_MPEG4));
    if (!parser) return;
    // The set-up bytes are one whole unit: parse them at once instead of
    // waiting for the start of a next picture.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    const CodecContextPtr scratch(avcodec_alloc_context3(nullptr));
    if (!scratch) return;
    uint8_t* out = nullptr;
    int outSize = 0;
    // FFmpeg's own MPEG-4 parser reads the VOL header and reports the
    // picture size on the scratch context.
    av_parser_parse2(parser.get(), scratch.get(), &out, &outSize, bytes.data, bytes.size,
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (scratch->width > 0 && scratch->height > 0) {
        context->width = scratch->width;
        context->height = scratch->height;
    }
}

}  // namespace framebridge
