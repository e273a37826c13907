/*
 * Turns pictures in memory into files, as PNG or as raw bytes. WriteImage chooses by format: YUV
 * goes straight to WriteBytes, the rest through PngWriter::Write, which puts the channels in PNG
 * order if needed, has libavcodec encode one frame into one packet and passes that packet to
 * WriteBytes. The writer keeps its encoder and its reordering buffer between calls, and opens a
 * new encoder when the size or pixel layout changes or after an encoding failure. Failures these
 * functions detect come back as false with the reason in `error`.
 */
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

// FFmpeg's free functions take the address of a pointer and set it to null. The address passed
// here is that of the parameter, which is enough because unique_ptr drops its own copy. The two
// structs below work alike.
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

bool WriteBytes(const std::string& path, const uint8_t* bytes, size_t size, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    // Buffered data may reach the disk only on closing, so a full disk can show up here first. The
    // file is closed before either result is tested, so a short write does not leak it.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write the file";
        return false;
    }
    return true;
}

// The open encoder and the frame and packet it is fed through; the context
// goes last.
struct PngWriter::Encoder {
    std::unique_ptr<AVCodecContext, CodecContextFree> context;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<AVPacket, PacketFree> packet;

    // An open encoder is bound to the size and pixel format it was opened with, so a difference in
    // any of the three calls for a new one.
    bool Fits(int32_t width, int32_t height, AVPixelFormat format) const {
        return context->width == width && context->height == height && context->pix_fmt == format;
    }
};

// Defined here and not in the header, because destroying the unique_ptr needs the complete Encoder
// type.
PngWriter::PngWriter() = default;
PngWriter::~PngWriter() = default;

bool PngWriter::Write(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                      int32_t stride, const OutputFormat& format, std::string& error) {
    // PNG stores R, G, B (and A) in that order; other byte orders are
    // rearranged row by row into a packed copy.
    const int channels = ChannelsOf(format);
    // order[c] is the position in the source pixel of PNG channel c. Pixels stored as B, G, R have
    // order {2, 1, 0}, so red is taken from byte 2. Gray has nothing to reorder.
    const bool reorder = channels > 1 &&
                         !(format.order[0] == 0 && format.order[1] == 1 && format.order[2] == 2 &&
                           (channels == 3 || format.order[3] == 3));
    const uint8_t* image = pixels;
    int32_t lineSize = stride;
    if (reorder) {
        // The cast comes first so that the product is computed in size_t and not in 32 bits. The
        // vector keeps its capacity from picture to picture.
        packed_.resize(static_cast<size_t>(width) * height * channels);
        for (int32_t y = 0; y < height; ++y) {
            // Input rows are stride bytes apart and may be padded; output rows are packed without
            // gaps, which is why lineSize changes below.
            const uint8_t* in = pixels + static_cast<size_t>(y) * stride;
            uint8_t* out = packed_.data() + static_cast<size_t>(y) * width * channels;
            for (int32_t x = 0; x < width; ++x, in += channels, out += channels)
                for (int c = 0; c < channels; ++c) out[c] = in[format.order[c]];
        }
        image = packed_.data();
        lineSize = width * channels;
    }

    const AVPixelFormat pixelFormat = channels == 3   ? AV_PIX_FMT_RGB24
                                      : channels == 4 ? AV_PIX_FMT_RGBA
                                                      : AV_PIX_FMT_GRAY8;
    if (!encoder_ || !encoder_->Fits(width, height, pixelFormat)) {
        // Dropped before the new one is built, so if opening fails the writer is left empty and
        // the next call starts afresh.
        encoder_.reset();
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (!codec) {
            error = "this FFmpeg has no PNG encoder";
            return false;
        }
        // Built in a local and moved into encoder_ only once it is open: an early return frees the
        // half-made parts, and encoder_ never holds an unopened context.
        auto encoder = std::make_unique<Encoder>();
        encoder->context.reset(avcodec_alloc_context3(codec));
        encoder->frame.reset(av_frame_alloc());
        encoder->packet.reset(av_packet_alloc());
        if (!encoder->context || !encoder->frame || !encoder->packet) {
            error = "out of memory";
            return false;
        }
        encoder->context->width = width;
        encoder->context->height = height;
        encoder->context->pix_fmt = pixelFormat;
        // libavcodec expects a time base from a video encoder; it has no effect on a still
        // picture.
        encoder->context->time_base = AVRational{1, 25};
        const int opened = avcodec_open2(encoder->context.get(), codec, nullptr);
        if (opened < 0) {
            error = FfmpegError("PNG encoding failed", opened);
            return false;
        }
        encoder_ = std::move(encoder);
    }

    // The frame is reused, and after a call it still points at that call's pixels, so data and
    // linesize must be set anew before each send.
    AVFrame* frame = encoder_->frame.get();
    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // Borrowed, not reference-counted: the encoder copies what it keeps.
    frame->data[0] = const_cast<uint8_t*>(image);
    frame->linesize[0] = lineSize;
    AVPacket* packet = encoder_->packet.get();
    // One picture in gives one packet out. No flush is sent, as that would end the encoder's
    // stream and prevent its reuse.
    int result = avcodec_send_frame(encoder_->context.get(), frame);
    if (result >= 0) result = avcodec_receive_packet(encoder_->context.get(), packet);
    if (result < 0) {
        // An encoder that failed part-way is not used again.
        encoder_.reset();
        error = FfmpegError("PNG encoding failed", result);
        return false;
    }
    // The result is kept until the packet has been released. A failed file write leaves the
    // encoder open for the next picture.
    const bool written = WriteBytes(path, packet->data, static_cast<size_t>(packet->size), error);
    av_packet_unref(packet);
    return written;
}

bool WritePng(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
              int32_t stride, const OutputFormat& format, std::string& error) {
    PngWriter writer;
    return writer.Write(path, pixels, width, height, stride, format, error);
}

// Any kind other than Rgb and Rgba gives 1, YUV included, so the value means bytes per pixel only
// once YUV has been ruled out, as WriteImage does first.
int32_t ChannelsOf(const OutputFormat& format) {
    return format.kind == ImageKind::Rgb ? 3 : format.kind == ImageKind::Rgba ? 4 : 1;
}

const char* ImageExtension(const OutputFormat& format) {
    return format.kind == ImageKind::Yuv ? "yuv" : "png";
}

bool WriteImage(PngWriter& png, const std::string& path, const uint8_t* image, size_t imageBytes,
                int32_t width, int32_t height, const OutputFormat& format, std::string& error) {
    if (format.kind == ImageKind::Yuv) return WriteBytes(path, image, imageBytes, error);
    // Rows are taken to be packed: 640 RGB pixels make a stride of 1920 bytes. imageBytes is not
    // consulted here, so the image must hold height such rows.
    return png.Write(path, image, width, height, width * ChannelsOf(format), format, error);
}
