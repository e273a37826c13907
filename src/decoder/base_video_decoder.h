#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "decoder/padded_buffer.h"
#include "decoder/picture_size_guard.h"
#include "framebridge.h"

namespace Decoder {

struct ConversionState;

// The times and flags a host sends with a packet (SendPacketWithTime), in
// FFmpeg's terms: AV_NOPTS_VALUE unknown, duration 0 unknown.
struct PacketTimes {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t duration = 0;
    int flags = 0;
};

// Maps FFmpeg's answer to avcodec_send_packet / avcodec_receive_frame.
int32_t MapSendResult(int ffmpegResult);
int32_t MapReceiveResult(int ffmpegResult);

// What every decoder keeps: the codec context, the frame last received and
// its description, and owned copies of the last packet and of the set-up
// bytes the open context points into.
class BaseVideoDecoder {
public:
    explicit BaseVideoDecoder(AVCodecID id);
    virtual ~BaseVideoDecoder();
    BaseVideoDecoder(const BaseVideoDecoder&) = delete;
    BaseVideoDecoder& operator=(const BaseVideoDecoder&) = delete;

    virtual int32_t Open(const uint8_t* extradata, int32_t size) = 0;
    // True for a decoder whose pictures stay in GPU memory (CUDA frames).
    virtual bool IsCuda() const { return false; }
    virtual int32_t Send(const uint8_t* bytes, int32_t size, const PacketTimes& times);
    virtual int32_t Receive() = 0;
    virtual void UpdateFrameInfo(AVCodecContext* context, AVFrame* decoded) = 0;
    // Puts the codec into draining mode (a null packet).
    virtual int32_t SendEndOfStream();
    // Drops everything the codec holds; the frame information stays.
    virtual int32_t Flush();

    int32_t CopyPacketData(const uint8_t* bytes, int32_t size);
    int32_t GetFrameInfo(AVFrame** outFrame, int32_t* outPixelFormat, int32_t* outWidth,
                         int32_t* outHeight) const;
    void SetFrameInfo(int32_t newWidth, int32_t newHeight, int32_t newPixelFormat);
    bool HasValidFrameInfo() const { return width > 0 && height > 0 && pixelFormat != -1; }
    // The description of the frame last received; false before the first.
    bool DescribeLastFrame(FbFrameInfo* info) const;

    ConversionState* conversionState = nullptr;
    const AVCodecID codecId;
    const AVCodec* codec = nullptr;
    AVCodecContext* codecContext = nullptr;
    int32_t pixelFormat = -1;
    AVFrame* frame = nullptr;
    int32_t width = -1;
    int32_t height = -1;
    PaddedBuffer* packetBuffer = nullptr;
    PaddedBuffer* extradataBuffer = nullptr;
    // Decoding threads for the next open; -1 keeps FFmpeg's default.
    int32_t threadCount = -1;
    // Taken from each frame as it is received: the frame itself is emptied
    // by the next receive, its description must outlive it.
    FbFrameInfo lastFrameInfo{};
    bool hasLastFrameInfo = false;

    // The host's bounds, 0 = none: pictures above maxPixels are refused
    // before the codec sees their packet; packets and set-up bytes above
    // maxPacketBytes are refused before anything is copied. Returns 0, or -1
    // when no memory was left for the guard (the limits are then unchanged).
    int32_t SetLimits(int64_t newMaxPixels, int32_t newMaxPacketBytes);
    int64_t maxPixels = 0;
    int32_t maxPacketBytes = 0;
    // Present while maxPixels is set; follows every open.
    PictureSizeGuard* sizeGuard = nullptr;

protected:
    // Hands a freshly allocated context the set-up bytes, opens it, and only
    // then retires the context and bytes of an earlier open: a failed open
    // leaves the decoder exactly as it was. Returns 0 or -1.
    int32_t OpenContext(AVCodecContext* context, const AVCodec* decoder, const uint8_t* extradata,
                        int32_t size);
    int32_t SendToCodec(const AVPacket* packet);
    // avcodec_receive_frame into `frame`, the result mapped; on a frame,
    // this decoder's UpdateFrameInfo.
    int32_t ReceiveFromCodec();
};

// Releases a context whose extradata belongs to a PaddedBuffer: the bytes
// are detached first so avcodec_free_context leaves them alone.
void ReleaseCodecContext(AVCodecContext** context);

}  // namespace Decoder
