#include "png_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace {

std::string FfmpegError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// Encodes one frame; the packet receives the whole PNG file.
bool Encode(const AVFrame* frame, AVPacket* packet, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        error = "this FFmpeg has no PNG encoder";
        return false;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) {
        error = "out of memory";
        return false;
    }
    context->width = frame->width;
    context->height = frame->height;
    context->pix_fmt = static_cast<AVPixelFormat>(frame->format);
    context->time_base = AVRational{1, 25};
    int result = avcodec_open2(context, codec, nullptr);
    if (result >= 0) result = avcodec_send_frame(context, frame);
    if (result >= 0) result = avcodec_receive_packet(context, packet);
    avcodec_free_context(&context);
    if (result < 0) {
        error = FfmpegError("PNG encoding failed", result);
        return false;
    }
    return true;
}

}  // namespace

bool WriteBytes(const std::string& path, const uint8_t* bytes, size_t size, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write the file";
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
              int32_t stride, const OutputFormat& format, std::string& error) {
    // PNG stores R, G, B (and A) in that order; other byte orders are
    // rearranged row by row into a packed copy.
    const int channels = ChannelsOf(format);
    const bool reorder = channels > 1 &&
                         !(format.order[0] == 0 && format.order[1] == 1 && format.order[2] == 2 &&
                           (channels == 3 || format.order[3] == 3));
    std::vector<uint8_t> packed;
    const uint8_t* image = pixels;
    int32_t lineSize = stride;
    if (reorder) {
        packed.resize(static_cast<size_t>(width) * height * channels);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* in = pixels + static_cast<size_t>(y) * stride;
            uint8_t* out = packed.data() + static_cast<size_t>(y) * width * channels;
            for (int32_t x = 0; x < width; ++x, in += channels, out += channels)
                for (int c = 0; c < channels; ++c) out[c] = in[format.order[c]];
        }
        image = packed.data();
        lineSize = width * channels;
    }

    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = frame && packet;
    if (!ok) error = "out of memory";
    if (ok) {
        frame->format = channels == 3   ? AV_PIX_FMT_RGB24
                        : channels == 4 ? AV_PIX_FMT_RGBA
                                        : AV_PIX_FMT_GRAY8;
        frame->width = width;
        frame->height = height;
        // Borrowed, not reference-counted: the encoder copies what it keeps.
        frame->data[0] = const_cast<uint8_t*>(image);
        frame->linesize[0] = lineSize;
        ok = Encode(frame, packet, error) && WriteBytes(path, packet->data, packet->size, error);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    return ok;
}

int32_t ChannelsOf(const OutputFormat& format) {
    return format.kind == ImageKind::Rgb ? 3 : format.kind == ImageKind::Rgba ? 4 : 1;
}

const char* ImageExtension(const OutputFormat& format) {
    return format.kind == ImageKind::Yuv ? "yuv" : "png";
}

bool WriteImage(const std::string& path, const uint8_t* image, size_t imageBytes, int32_t width,
                int32_t height, const OutputFormat& format, std::string& error) {
    if (format.kind == ImageKind::Yuv) return WriteBytes(path, image, imageBytes, error);
    return WritePng(path, image, width, height, width * ChannelsOf(format), format, error);
}
