/* Asks the win64 FFmpeg, running under Wine, for what the library and the
 * camera hosts on Windows rely on: the decoders, parsers, demuxers and
 * protocols, the filters (scale_cuda included), the NVDEC configurations of
 * the decoders, and a CUDA device request that fails cleanly without a GPU.
 * Prints one line per missing piece; exits 0 only when nothing is missing. */
#include <stdio.h>
#include <string.h>

#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>

static int missing;

static void need(int present, const char* kind, const char* name) {
    if (!present) {
        printf("missing %s: %s\n", kind, name);
        ++missing;
    }
}

static int has_protocol(const char* name) {
    void* opaque = NULL;
    const char* p;
    while ((p = avio_enum_protocols(&opaque, 0)) != NULL)
        if (strcmp(p, name) == 0) return 1;
    return 0;
}

static int has_cuda_config(const AVCodec* codec) {
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (!config) return 0;
        if (config->device_type == AV_HWDEVICE_TYPE_CUDA &&
            (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
            return 1;
    }
}

int main(void) {
    static const char* const decoders[] = {"h264", "hevc", "mpeg4", "mjpeg", "mxpeg"};
    static const char* const cuda_decoders[] = {"h264", "hevc", "mpeg4", "mjpeg"};
    static const char* const parsers[] = {"h264", "hevc", "mpeg4video", "mjpeg"};
    static const char* const demuxers[] = {"mov", "matroska", "avi", "mpegts", "h264", "hevc", "m4v",
                                           "mjpeg", "mxg", "wav", "rtsp", "rtp", "sdp"};
    static const char* const protocols[] = {"file", "tcp", "udp", "rtp", "http"};
    static const char* const filters[] = {"buffer", "buffersink", "split", "format",
                                          "scale", "hwdownload", "scale_cuda"};
    size_t i;

    for (i = 0; i < sizeof decoders / sizeof *decoders; ++i)
        need(avcodec_find_decoder_by_name(decoders[i]) != NULL, "decoder", decoders[i]);
    for (i = 0; i < sizeof cuda_decoders / sizeof *cuda_decoders; ++i) {
        const AVCodec* codec = avcodec_find_decoder_by_name(cuda_decoders[i]);
        need(codec && has_cuda_config(codec), "NVDEC configuration", cuda_decoders[i]);
    }
    for (i = 0; i < sizeof parsers / sizeof *parsers; ++i) {
        int found = 0;
        void* opaque = NULL;
        const AVCodecParser* parser;
        const AVCodec* codec = avcodec_find_decoder_by_name(strcmp(parsers[i], "mpeg4video") ? parsers[i] : "mpeg4");
        while (codec && (parser = av_parser_iterate(&opaque)) != NULL)
            for (int k = 0; k < 7; ++k)
                if (parser->codec_ids[k] == (int)codec->id) found = 1;
        need(found, "parser", parsers[i]);
    }
    for (i = 0; i < sizeof demuxers / sizeof *demuxers; ++i)
        need(av_find_input_format(demuxers[i]) != NULL, "demuxer", demuxers[i]);
    for (i = 0; i < sizeof protocols / sizeof *protocols; ++i)
        need(has_protocol(protocols[i]), "protocol", protocols[i]);
    for (i = 0; i < sizeof filters / sizeof *filters; ++i)
        need(avfilter_get_by_name(filters[i]) != NULL, "filter", filters[i]);

    /* An rtsp:// URL must reach the network: against a closed loopback port
     * the open fails on the connection, not for want of a demuxer or protocol. */
    {
        AVFormatContext* context = NULL;
        AVDictionary* options = NULL;
        av_dict_set(&options, "timeout", "2000000", 0);
        av_log_set_level(AV_LOG_QUIET);
        int opened = avformat_open_input(&context, "rtsp://127.0.0.1:1/stream", NULL, &options);
        av_dict_free(&options);
        if (opened >= 0) {
            avformat_close_input(&context);
            need(0, "failed rtsp open", "rtsp://127.0.0.1:1 opened");
        } else {
            need(opened != AVERROR_PROTOCOL_NOT_FOUND && opened != AVERROR_DEMUXER_NOT_FOUND,
                 "rtsp path", av_err2str(opened));
            printf("rtsp to a closed port: %s\n", av_err2str(opened));
        }
    }

    /* No GPU here: the request must fail with an error, not crash or hang. */
    AVBufferRef* device = NULL;
    av_log_set_level(AV_LOG_QUIET);
    int err = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, "0", NULL, 0);
    if (err >= 0) {
        printf("note: a CUDA device opened\n");
        av_buffer_unref(&device);
    } else {
        need(device == NULL, "clean CUDA failure", "device reference left behind");
        printf("CUDA device request without a GPU: %s\n", av_err2str(err));
    }

    printf("%d missing\n", missing);
    return missing == 0 ? 0 : 1;
}
