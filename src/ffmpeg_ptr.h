// One owner for every FFmpeg object: std::unique_ptr types whose deleters are
// FFmpeg's own release functions. A member declared later is released
// earlier, so a class lists what it owns in the order its objects depend on
// each other (a graph after the device its frames live on); where a release
// order cannot follow from member order, the destructor says so with
// explicit reset() calls.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace framebridge {

namespace FfmpegRelease {

// FFmpeg's release functions come in two shapes: those that take the
// object's address and clear it (av_frame_free), and those that take the
// object (sws_freeContext). Both fit one deleter, named by the function
// alone.
template <auto Release>
struct ThroughAddress {
    template <typename T>
    void operator()(T* object) const {
        Release(&object);
    }
};

template <auto Release>
struct Direct {
    template <typename T>
    void operator()(T* object) const {
        Release(object);
    }
};

// av_free takes a void*, and a typed block needs its own deleter.
struct Memory {
    void operator()(void* block) const { av_free(block); }
};

// A context whose extradata is borrowed (from a PaddedBuffer or the host):
// the bytes are detached first so avcodec_free_context leaves them alone.
struct ContextWithBorrowedExtradata {
    void operator()(AVCodecContext* context) const {
        context->extradata = nullptr;
        context->extradata_size = 0;
        avcodec_free_context(&context);
    }
};

// A custom I/O context: its current buffer (FFmpeg may have replaced the one
// it was given) goes with it.
struct IoContext {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// An input avformat_open_input has opened: closed, then freed.
struct OpenedInput {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

}  // namespace FfmpegRelease

using FramePtr = std::unique_ptr<AVFrame, FfmpegRelease::ThroughAddress<av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, FfmpegRelease::ThroughAddress<av_packet_free>>;
using CodecContextPtr =
    std::unique_ptr<AVCodecContext, FfmpegRelease::ThroughAddress<avcodec_free_context>>;
using BorrowedExtradataContextPtr =
    std::unique_ptr<AVCodecContext, FfmpegRelease::ContextWithBorrowedExtradata>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, FfmpegRelease::Direct<av_parser_close>>;
using SwsContextPtr = std::unique_ptr<SwsContext, FfmpegRelease::Direct<sws_freeContext>>;
using FilterGraphPtr =
    std::unique_ptr<AVFilterGraph, FfmpegRelease::ThroughAddress<avfilter_graph_free>>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, FfmpegRelease::ThroughAddress<av_buffer_unref>>;
using DictionaryPtr = std::unique_ptr<AVDictionary, FfmpegRelease::ThroughAddress<av_dict_free>>;
// A context avformat_alloc_context made and no open has taken over yet.
using FormatContextPtr =
    std::unique_ptr<AVFormatContext, FfmpegRelease::Direct<avformat_free_context>>;
using OpenedInputPtr = std::unique_ptr<AVFormatContext, FfmpegRelease::OpenedInput>;
using IoContextPtr = std::unique_ptr<AVIOContext, FfmpegRelease::IoContext>;
template <typename T>
using AvMemoryPtr = std::unique_ptr<T, FfmpegRelease::Memory>;

// A list of a filter graph's open ends, as avfilter_graph_parse_ptr takes
// and leaves it.
using FilterInOutPtr =
    std::unique_ptr<AVFilterInOut, FfmpegRelease::ThroughAddress<avfilter_inout_free>>;

// For FFmpeg functions that take the address of a pointer and may replace or
// free what it points to (av_dict_set, the options of avformat_open_input):
// lends the owned pointer for one call and takes back whatever FFmpeg left.
//     av_dict_set(InOut(options), key, value, 0);
template <typename Owner>
class InOut {
public:
    explicit InOut(Owner& owner) : owner_(owner), raw_(owner.release()) {}
    ~InOut() { owner_.reset(raw_); }
    InOut(const InOut&) = delete;
    InOut& operator=(const InOut&) = delete;
    operator typename Owner::pointer *() { return &raw_; }

private:
    Owner& owner_;
    typename Owner::pointer raw_;
};

}  // namespace framebridge
